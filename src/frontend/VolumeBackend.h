#pragma once

#include "core/mounting/VolumeBackend.h"

namespace tolvane::frontend {

// How a front end mounts and unmounts volumes: the port the use cases call, which the app's test
// and preview runs fill with a backend of their own.
using ::tolvane::VolumeBackend;

}  // namespace tolvane::frontend
