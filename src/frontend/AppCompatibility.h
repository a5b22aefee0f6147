#pragma once

// TEMPORARY, for the desktop app only: the core's types and calls the app still takes through the
// front-end library while it moves onto frontend's own (the tool uses none of this). Every name
// below goes with the app code that uses it; the header goes with the last. It compiles only where
// the core is linked (the app's temporary tolvane_frontend_app_compatibility target), so no other
// front end can lean on it.

#include "core/mounting/VolumeBackend.h"
#include "frontend/FrontEndWiring.h"

namespace tolvane::frontend {

// The volume backend the app's preview and test runs replace, and its privilege probe.
using ::tolvane::VolumeBackend;

}  // namespace tolvane::frontend
