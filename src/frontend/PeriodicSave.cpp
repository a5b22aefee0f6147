#include "frontend/AppCompatibility.h"

#include "core/errors/SyncError.h"
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/LatestContentState.h"
#include "core/persistence/PendingSyncMarker.h"
#include "core/sync/MountPathReplacement.h"
#include "core/sync/SaveToStorageWorkflow.h"
#include "frontend/FrontEnd.h"
#include "observability/Log.h"

#include <memory>
#include <utility>

namespace tolvane::frontend {

PeriodicSave periodicSave(RCloneRunner runner, StorageTargetResolver storageTargets,
                          StorageTargetResolver::ContainerLocator containerDir) {
  // The copy back into the folder never runs here, so the mount-path recovery is never asked.
  auto workflow = std::make_shared<const SaveToStorageWorkflow>(
      std::move(runner), JSONFileStore<LatestContentState>{}, MountPathReplacement{},
      JSONFileStore<PendingSyncMarker>{}, std::move(storageTargets), std::move(containerDir));
  return [workflow](const Volume& volume, const RCloneProgressSink& progress, std::stop_token stop) {
    const auto uploaded = workflow->upload(volume, PendingSyncMarker::Trigger::periodic, std::move(stop), progress);
    // The volume stays mounted: the next save takes those files again.
    if (!uploaded.keptEarlierVersion.empty()) {
      Log::shared()
          ->tagged("PeriodicSave")
          ->warning("Periodic save of " + volume.mountPath() +
                        " was partial: " + SyncError::keptEarlierSummary(uploaded.keptEarlierVersion),
                    LogPrivacy::private_);
    }
  };
}

PeriodicSave periodicSave(const Services& services) {
  return periodicSave(services.rcloneRunner, services.storageTargets);
}

}  // namespace tolvane::frontend
