#pragma once

#include "async/Task.h"
#include "core/model/Volume.h"
#include "frontend/PeriodicSave.h"
#include "frontend/VolumeRuntime.h"
#include "usecases/VolumeRuntimeStoring.h"

#include <functional>
#include <memory>

namespace tolvane::app {

// One background save of one mounted volume, its progress shown in the volume's runtime. A task on
// the main executor; stopping it cancels the save. Throws the save's error.
using BackgroundSync =
    std::function<async::Task<void>(std::shared_ptr<VolumeRuntimeStoring> runtimeStore, Volume volume)>;

// The real one: `save` runs off the main executor under the use cases' save-progress runner, which
// hands it the progress sink and the task's stop token and drops every report that arrives after
// the save ended.
[[nodiscard]] BackgroundSync backgroundSyncWorkflow(frontend::PeriodicSave save);

}  // namespace tolvane::app
