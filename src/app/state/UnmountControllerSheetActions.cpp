/*
 * Passes the sheet's buttons on to whichever object owns the matter. Holder and ignore actions go
 * straight to the unmount controller, which is held strongly, while the answers to a quit go to a
 * workflow that is held weakly and locked anew for each call. Cancel is the one action whose
 * receiver depends on the controller's mode. No state of its own is kept here besides the two
 * pointers.
 */
#include "app/state/UnmountControllerSheetActions.h"

#include "app/state/QuitWorkflow.h"
#include "app/state/UnmountVolumeController.h"

#include <utility>

namespace tolvane::app {

UnmountControllerSheetActions::UnmountControllerSheetActions(std::shared_ptr<UnmountVolumeController> controller,
                                                             std::weak_ptr<QuitWorkflow> quitWorkflow)
    : controller_(std::move(controller)), quitWorkflow_(std::move(quitWorkflow)) {}

void UnmountControllerSheetActions::quitHolder(const std::string& rowID) { controller_->quitHolder(rowID); }
void UnmountControllerSheetActions::forceQuitHolder(const std::string& rowID) { controller_->forceQuitHolder(rowID); }
void UnmountControllerSheetActions::ignoreHolder(const std::string& rowID) { controller_->ignoreHolder(rowID); }

void UnmountControllerSheetActions::requestIgnore(const UnmountIgnoreScope& scope) {
  // A scope without a row id stands for every open holder, not for none.
  controller_->requestIgnore(scope.holderRowID ? UnmountVolumeController::IgnoreScope::holder(*scope.holderRowID)
                                               : UnmountVolumeController::IgnoreScope::allOpenHolders());
}

void UnmountControllerSheetActions::confirmIgnore() { controller_->confirmIgnore(); }
void UnmountControllerSheetActions::cancelIgnore() { controller_->cancelIgnore(); }

void UnmountControllerSheetActions::cancel() {
  if (controller_->mode.get() != UnmountVolumeMode::appTermination) {
    controller_->cancel();
    return;
  }
  // The quit workflow stops its saves, resets the sheet and refuses the quit.
  if (const auto workflow = quitWorkflow_.lock()) workflow->cancelFromSheet();
}

void UnmountControllerSheetActions::reset(bool animated) { controller_->reset(animated); }

void UnmountControllerSheetActions::quit() {
  if (const auto workflow = quitWorkflow_.lock()) workflow->quitAnyway();
}

void UnmountControllerSheetActions::stay() {
  if (const auto workflow = quitWorkflow_.lock()) workflow->stay();
  // Runs with or without a workflow, so Stay closes the sheet even when no quit is being handled.
  controller_->reset(true);
}

}  // namespace tolvane::app
