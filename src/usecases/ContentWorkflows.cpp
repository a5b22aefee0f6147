/*
 * Bundles two workflows into one set of callables, so a caller can start a restore, save, folder
 * restore or fill without knowing the workflow types. Each callable forwards its arguments to its
 * workflow and runs it within the call, so errors thrown there reach the caller directly.
 */
#include "usecases/ContentWorkflows.h"

#include <memory>
#include <utility>

namespace tolvane {

ContentWorkflows ContentWorkflows::of(RemountWithRestoreWorkflow remount, SaveToStorageWorkflow save) {
  // Three of the callables need the same remount workflow. Shared ownership lets them use one
  // instance, keeps it alive as long as any of them exists, and makes copying a callable cheap;
  // const limits them to its const methods.
  auto remountWorkflow = std::make_shared<const RemountWithRestoreWorkflow>(std::move(remount));
  auto saveWorkflow = std::make_shared<const SaveToStorageWorkflow>(std::move(save));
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
  // The value restoreFolder returns is dropped, so a caller learns of a failure only through an
  // exception.
  workflows.restoreFolderIfBehind = [remountWorkflow](const Volume& volume, std::stop_token stop,
                                                      const RCloneProgressSink& progress) {
    (void)remountWorkflow->restoreFolder(volume, std::move(stop), progress);
  };
  workflows.completeFill = [remountWorkflow](const Volume& volume, std::stop_token stop,
                                             const RCloneProgressSink& progress) {
    remountWorkflow->completeFill(volume, std::move(stop), progress);
  };
  return workflows;
}

}  // namespace tolvane
