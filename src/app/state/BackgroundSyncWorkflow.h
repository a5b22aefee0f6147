#pragma once

#include "frontend/PeriodicSave.h"

namespace tolvane::app {

// One background save of one mounted volume, its progress shown in the volume's runtime. A task on
// the main executor; stopping it cancels the save. Throws the save's error. The real one is the
// front end's periodic save (FrontEnd::periodicSave).
using BackgroundSync = frontend::PeriodicSave;

}  // namespace tolvane::app
