#include "app/state/UnmountControllerSheetActions.h"

#include "app/state/UnmountVolumeController.h"

namespace tolvane::app {

UnmountControllerSheetActions::UnmountControllerSheetActions(std::shared_ptr<UnmountVolumeController> controller)
    : controller_(std::move(controller)) {}

void UnmountControllerSheetActions::quitHolder(const std::string& rowID) { controller_->quitHolder(rowID); }
void UnmountControllerSheetActions::forceQuitHolder(const std::string& rowID) { controller_->forceQuitHolder(rowID); }
void UnmountControllerSheetActions::ignoreHolder(const std::string& rowID) { controller_->ignoreHolder(rowID); }

void UnmountControllerSheetActions::requestIgnore(const UnmountIgnoreScope& scope) {
  controller_->requestIgnore(scope.holderRowID ? UnmountVolumeController::IgnoreScope::holder(*scope.holderRowID)
                                               : UnmountVolumeController::IgnoreScope::allOpenHolders());
}

void UnmountControllerSheetActions::confirmIgnore() { controller_->confirmIgnore(); }
void UnmountControllerSheetActions::cancelIgnore() { controller_->cancelIgnore(); }
void UnmountControllerSheetActions::cancel() { controller_->cancel(); }
void UnmountControllerSheetActions::reset(bool animated) { controller_->reset(animated); }

}  // namespace tolvane::app
