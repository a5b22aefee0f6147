#include "app/state/UnmountVolumeController.h"

#include <algorithm>

namespace tolvane::app {

UnmountVolumeController::UnmountVolumeController(VolumeHolderResolver holderResolver,
                                                 std::shared_ptr<frontend::VolumeRuntimeStoring> runtimeStore,
                                                 std::shared_ptr<BusyIgnoreWarningPreference> preferences, Timing timing)
    : holderResolver_(std::move(holderResolver)),
      runtimeStore_(std::move(runtimeStore)),
      preferences_(std::move(preferences)),
      timing_(timing) {}

UnmountVolumeController::~UnmountVolumeController() {
  // The background tasks hold the controller weakly; stopped here, they end at their next
  // suspension instead of polling for nobody.
  const auto stop = [](const async::Task<void>& task) {
    if (task.valid() && !task.isReady()) task.requestStop();
  };
  for (const auto& [id, task] : syncPollTasks_) stop(task);
  for (const auto& [id, task] : readyTasks_) stop(task);
  if (holderPollTask_) stop(*holderPollTask_);
}

std::shared_ptr<UnmountVolumeRow> UnmountVolumeController::row(const Uuid& volumeID) const {
  const auto& all = rows.get();
  const auto found = std::find_if(all.begin(), all.end(), [&](const auto& row) { return row && row->id == volumeID; });
  return found == all.end() ? nullptr : *found;
}

bool UnmountVolumeController::hasBackgroundTasks() const {
  const auto running = [](const async::Task<void>& task) { return task.valid() && !task.isReady(); };
  return (holderPollTask_ && running(*holderPollTask_)) ||
         std::any_of(syncPollTasks_.begin(), syncPollTasks_.end(), [&](const auto& entry) { return running(entry.second); }) ||
         std::any_of(readyTasks_.begin(), readyTasks_.end(), [&](const auto& entry) { return running(entry.second); });
}

}  // namespace tolvane::app
