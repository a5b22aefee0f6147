/*
 * Builds the Help menu's addresses and turns New and Delete into requests set on the shared
 * operations state. Enabling Delete and posting it both resolve the selection against the store's
 * volumes, so they agree on what counts as selected.
 */
#include "app/state/MainMenuCommands.h"

#include "app/state/HelpPages.h"
#include "app/state/WebLink.h"
#include "core/model/BuildSettings.h"

namespace tolvane::app {

MainMenuCommands::HelpLinks MainMenuCommands::HelpLinks::forThisBuild() {
  // The help centre falls back to the help page installed with the app, as every help link does.
  return {HelpPages::forThisInstall(HelpTopic::helpCenter).address, webLink(EnvironmentVariables::ANALYTICS_FEEDBACK_SURVEY_URL),
          webLink(EnvironmentVariables::GITHUB_NEW_QUESTION_URL), webLink(EnvironmentVariables::GITHUB_ISSUES_URL)};
}

PendingNewDiskRequest MainMenuCommands::newVolumeRequest() {
  PendingNewDiskRequest request;
  request.source = PendingNewDiskRequest::Source::toolbarButton;
  return request;
}

void MainMenuCommands::postNewVolume(VolumeOngoingOperations& operations) {
  operations.pendingNewDiskRequest.set(newVolumeRequest());
}

bool MainMenuCommands::canDelete(const VolumeStore& store, const VolumeSelectionState& selection) {
  return selection.selectedVolume(store.volumes()) != nullptr;
}

bool MainMenuCommands::postDelete(VolumeOngoingOperations& operations, const VolumeStore& store,
                                  const VolumeSelectionState& selection) {
  // The list is kept in a local because the selection answers with a pointer that is still read
  // after the call.
  const std::vector<Volume> volumes = store.volumes();
  const Volume* selected = selection.selectedVolume(volumes);
  if (selected == nullptr) return false;
  const Uuid id = selected->id();
  // With A still standing, setting A again would change nothing; this way the value goes A, none,
  // A.
  if (operations.pendingDeleteRequest.get() == id) operations.pendingDeleteRequest.set(std::nullopt);
  operations.pendingDeleteRequest.set(id);
  return true;
}

}  // namespace tolvane::app
