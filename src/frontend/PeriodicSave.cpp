/*
 * Builds periodic saves by wrapping a blocking save in a coroutine that reports its progress to
 * the runtime store. Both the real upload workflow and a plain BlockingSave are first adapted to
 * one progress-reporting signature, then go through periodicSaveOver to runPeriodicSave. The
 * volume travels by value along the whole path, so a running save works on the copy it was started
 * with.
 */
#include "frontend/PeriodicSave.h"

#include "core/errors/SyncError.h"
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/LatestContentState.h"
#include "core/persistence/PendingSyncMarker.h"
#include "core/sync/MountPathReplacement.h"
#include "core/sync/SaveToStorageWorkflow.h"
#include "frontend/FrontEndWiring.h"
#include "observability/Log.h"
#include "usecases/SaveProgressRunner.h"

#include <memory>
#include <utility>

namespace tolvane::frontend {
namespace {

async::Task<void> runPeriodicSave(ProgressReportingSave save, std::shared_ptr<VolumeRuntimeStoring> runtimeStore,
                                  Volume volume) {
  // Read before `volume` is moved into the closure below, since the moved-from object can no
  // longer be relied on for its id.
  const Uuid volumeId = volume.id();
  BlockingSaveOperation operation = [save = std::move(save), volume = std::move(volume)](
                                        SaveProgressAggregator&, const RCloneProgressSink& sink, std::stop_token stop) {
    save(volume, sink, std::move(stop));
  };
  auto saving = runBlockingWithSaveProgress(std::move(runtimeStore), volumeId, std::move(operation));
  (void)co_await saving;
}

}  // namespace

PeriodicSave periodicSaveOver(ProgressReportingSave save) {
  return [save = std::move(save)](std::shared_ptr<VolumeRuntimeStoring> runtimeStore, Volume volume) {
    // `save` is copied here, not moved, so the same PeriodicSave can be called again for the next
    // round.
    return runPeriodicSave(save, std::move(runtimeStore), std::move(volume));
  };
}

PeriodicSave periodicSaveRunning(BlockingSave save) {
  return periodicSaveOver(
      [save = std::move(save)](const Volume& volume, const RCloneProgressSink&, std::stop_token stop) {
        save(volume, std::move(stop));
      });
}

PeriodicSave periodicSave(RCloneRunner runner, StorageTargetResolver storageTargets,
                          StorageTargetResolver::ContainerLocator containerDir) {
  // The copy back into the folder never runs here, so the mount-path recovery is never asked.
  auto workflow = std::make_shared<const SaveToStorageWorkflow>(
      std::move(runner), JSONFileStore<LatestContentState>{}, MountPathReplacement{},
      JSONFileStore<PendingSyncMarker>{}, std::move(storageTargets), std::move(containerDir));
  // Captured as a shared pointer: repeated calls, and copies of the returned function, use one
  // workflow.
  return periodicSaveOver([workflow](const Volume& volume, const RCloneProgressSink& progress, std::stop_token stop) {
    const auto uploaded = workflow->upload(volume, PendingSyncMarker::Trigger::periodic, std::move(stop), progress);
    // The volume stays mounted: the next save takes those files again.
    if (!uploaded.changing.empty()) {
      // A partial upload is only logged, so the task still ends normally. The message names the
      // mount path, hence the private marking.
      Log::shared()
          ->tagged("PeriodicSave")
          ->warning("Periodic save of " + volume.mountPath() +
                        " was partial: " + SyncError::changingFilesSummary(uploaded.changing),
                    LogPrivacy::private_);
    }
  });
}

PeriodicSave periodicSave(const Services& services) {
  return periodicSave(services.rcloneRunner, services.storageTargets);
}

}  // namespace tolvane::frontend
