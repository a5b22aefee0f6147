/*
 * Turns a blocking periodic save into a task that shows its progress in the volume's runtime
 * store. The callable from `backgroundSyncWorkflow` starts a separate `runSave` for each call.
 */
#include "app/state/BackgroundSyncWorkflow.h"

#include "usecases/SaveProgressRunner.h"
#include "usecases/VolumeRuntimeStoring.h"

#include <utility>

namespace tolvane::app {

namespace {

async::Task<void> runSave(frontend::PeriodicSave save, std::shared_ptr<VolumeRuntimeStoring> runtimeStore,
                          Volume volume) {
  // Read first, because `volume` is moved into the operation below.
  const Uuid volumeId = volume.id();
  BlockingSaveOperation operation = [save = std::move(save), volume = std::move(volume)](
                                        SaveProgressAggregator&, const RCloneProgressSink& sink, std::stop_token stop) {
    save(volume, sink, std::move(stop));
  };
  auto saving = runBlockingWithSaveProgress(std::move(runtimeStore), volumeId, std::move(operation));
  (void)co_await saving;
}

}  // namespace

BackgroundSync backgroundSyncWorkflow(frontend::PeriodicSave save) {
  return [save = std::move(save)](std::shared_ptr<VolumeRuntimeStoring> runtimeStore, Volume volume) {
    // `save` is copied, not moved, so the callable can start further saves.
    return runSave(save, std::move(runtimeStore), std::move(volume));
  };
}

}  // namespace tolvane::app
