#pragma once

#include "app/state/UnmountSheetActions.h"

#include <memory>
#include <string>

namespace tolvane::app {

class QuitWorkflow;
class UnmountVolumeController;

// The unmount and quit sheet's actions: the holders' and the unmount sheet's go to the app's unmount
// controller, the quit sheet's Quit, Stay and Cancel to the quit workflow (none: they only close the
// sheet). Made once, by the shell, for the sheet over the main window.
class UnmountControllerSheetActions final : public UnmountSheetActions {
 public:
  UnmountControllerSheetActions(std::shared_ptr<UnmountVolumeController> controller,
                                std::weak_ptr<QuitWorkflow> quitWorkflow = {});

  void quitHolder(const std::string& rowID) override;
  void forceQuitHolder(const std::string& rowID) override;
  void ignoreHolder(const std::string& rowID) override;
  void requestIgnore(const UnmountIgnoreScope& scope) override;
  void confirmIgnore() override;
  void cancel() override;
  void cancelIgnore() override;
  void reset(bool animated) override;
  void quit() override;
  void stay() override;

 private:
  std::shared_ptr<UnmountVolumeController> controller_;
  std::weak_ptr<QuitWorkflow> quitWorkflow_;
};

}  // namespace tolvane::app
