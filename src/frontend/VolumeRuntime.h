#pragma once

#include "usecases/VolumeRuntimeStore.h"
#include "usecases/VolumeRuntimeStoring.h"

namespace tolvane::frontend {

// The runtime state of the volumes (mount state, save stage) as the use cases keep it and a front
// end reads it: the port, and the in-memory store every front end holds.
using ::tolvane::VolumeRuntimeStore;
using ::tolvane::VolumeRuntimeStoring;

}  // namespace tolvane::frontend
