/*
 * Turns the partial saves among ended unmounts into alerts shown one at a time. unmountEnded
 * builds the alert, offers its content to the unmount sheet first, and otherwise makes it current
 * or queues it behind the current one; dismiss moves the queue on. Alerts wait only while another
 * is current, which is why dismiss can clear the current one when the queue is empty.
 */
#include "app/state/UnmountOutcomeAlerts.h"

#include "app/state/AppSurfaces.h"
#include "app/state/UnmountVolumeController.h"
#include "frontend/ErrorQueries.h"

#include <utility>

namespace tolvane::app {

UnmountOutcomeAlerts::UnmountOutcomeAlerts(std::shared_ptr<UnmountVolumeController> sheet, AppSurfaces* surfaces)
    : sheet_(std::move(sheet)), surfaces_(surfaces) {}

std::optional<UnmountOutcomeAlerts::Alert> UnmountOutcomeAlerts::alertFor(const Volume& volume,
                                                                          const UnmountVolumeOutcome& outcome) {
  if (outcome.kind != UnmountVolumeOutcome::Case::partialSave) return std::nullopt;
  frontend::PartialUnmountReport said =
      frontend::partialUnmountReport(volume.name(), outcome.changing, outcome.folderBehind, outcome.notCopiedBack);
  return Alert{volume.id(), std::move(said.result), std::move(said.description)};
}

bool UnmountOutcomeAlerts::unmountEnded(const Volume& volume, const UnmountVolumeOutcome& outcome) {
  std::optional<Alert> alert = alertFor(volume, outcome);
  if (!alert) return false;
  // The busy eject's sheet already follows this save: said there, once.
  if (sheet_ &&
      sheet_->showPartialSaveInSheet(volume.id(), outcome.changing, outcome.folderBehind, outcome.notCopiedBack)) {
    // False means that no alert was posted, not that nothing was said.
    return false;
  }
  if (current()) {
    waiting_.push_back(std::move(*alert));
  } else {
    current_.set(std::move(alert));
  }
  if (surfaces_ != nullptr) surfaces_->raiseMainWindowForSheet();
  return true;
}

void UnmountOutcomeAlerts::dismiss() {
  if (waiting_.empty()) {
    current_.set(std::nullopt);
    return;
  }
  // Taken out before the pop destroys it; the current alert goes straight from one to the next
  // without being empty in between.
  Alert next = std::move(waiting_.front());
  waiting_.pop_front();
  // An alert equal to the one before is another alert all the same: its observers hear of it.
  current_.setNotifying(std::move(next));
}

}  // namespace tolvane::app
