#pragma once

#include "async/Task.h"
#include "core/model/Volume.h"
#include "usecases/VolumeRuntimeStoring.h"

#include <functional>
#include <memory>
#include <stop_token>

namespace tolvane::frontend {

// One background save of one mounted volume that leaves it mounted: a task on the main executor
// that runs the blocking save off it and shows its progress in the volume's runtime, dropping every
// report that arrives after the save ended. Stopping the task cancels the save. Throws the save's
// error; OperationCancelled once the stop ended rclone.
using PeriodicSave = std::function<async::Task<void>(std::shared_ptr<VolumeRuntimeStoring> runtimeStore, Volume volume)>;

// A blocking save of `volume` that ends early once `stop` is requested.
using BlockingSave = std::function<void(const Volume& volume, std::stop_token stop)>;

// A periodic save that runs `save` as its blocking part (tests; FrontEnd::periodicSave is the real
// one).
[[nodiscard]] PeriodicSave periodicSaveRunning(BlockingSave save);

}  // namespace tolvane::frontend
