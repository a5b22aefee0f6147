#include "usecases/ContentWorkflows.h"

#include "core/persistence/JSONFileStore.h"
#include "core/persistence/PendingSyncMarker.h"
#include "core/sync/PendingSyncs.h"
#include "core/rclone/RCloneArguments.h"

#include <memory>
#include <utility>

namespace tolvane {

ContentWorkflows ContentWorkflows::of(RemountWithRestoreWorkflow remount, SaveToStorageWorkflow save,
                                      RCloneRunner runner) {
  auto remountWorkflow = std::make_shared<const RemountWithRestoreWorkflow>(std::move(remount));
  auto saveWorkflow = std::make_shared<const SaveToStorageWorkflow>(std::move(save));
  auto rclone = std::make_shared<const RCloneRunner>(std::move(runner));
  ContentWorkflows workflows;
  workflows.restore = [remountWorkflow](const Volume& volume, const VolumeAction& remountAction,
                                        const VolumeAction& unmountAction,
                                        const std::function<void()>& onRestorePassStarted, std::stop_token stop,
                                        const RCloneProgressSink& progress) {
    remountWorkflow->execute(volume, remountAction, unmountAction, onRestorePassStarted, std::move(stop), progress);
  };
  workflows.save = [saveWorkflow](const Volume& volume, const VolumeAction& unmountAction,
                                  const std::function<void()>& onMirrorPassStarted, std::stop_token stop,
                                  const RCloneProgressSink& progress) {
    saveWorkflow->execute(volume, unmountAction, onMirrorPassStarted, std::move(stop), progress);
  };
  workflows.restoreFolderIfBehind = [remountWorkflow, rclone](const Volume& volume, std::stop_token stop) {
    const PendingSyncs pending(volume, JSONFileStore<PendingSyncMarker>{});
    if (!pending.restorePending()) return;
    // The same copy a save ends with: the saved content replaces the folder's older files.
    rclone->runSync(remountWorkflow->restoreSource(volume), StorageTarget::local(volume.mountPath()),
                    StorageTarget::SyncDirection::download, RCloneArguments::SyncOptions(volume.options),
                    RCloneRunner::TransferVerb::sync, std::move(stop));
    pending.restoreSucceeded();
  };
  workflows.completeFill = [remountWorkflow](const Volume& volume, std::stop_token stop,
                                             const RCloneProgressSink& progress) {
    remountWorkflow->completeFill(volume, std::move(stop), progress);
  };
  return workflows;
}

}  // namespace tolvane
