#pragma once

#include "app/state/UnmountSheetActions.h"

#include <memory>
#include <string>

namespace tolvane::app {

class UnmountVolumeController;

// The unmount and quit sheet's actions carried out by the app's unmount controller.
class UnmountControllerSheetActions final : public UnmountSheetActions {
 public:
  explicit UnmountControllerSheetActions(std::shared_ptr<UnmountVolumeController> controller);

  void quitHolder(const std::string& rowID) override;
  void forceQuitHolder(const std::string& rowID) override;
  void ignoreHolder(const std::string& rowID) override;
  void requestIgnore(const UnmountIgnoreScope& scope) override;
  void confirmIgnore() override;
  void cancelIgnore() override;
  void cancel() override;
  void reset(bool animated) override;

 private:
  std::shared_ptr<UnmountVolumeController> controller_;
};

}  // namespace tolvane::app
