#pragma once

#include "async/Connection.h"
#include "async/Executor.h"

#include <chrono>
#include <memory>
#include <optional>

namespace tolvane::app {

class UnmountSheetActions;
class UnmountVolumeController;

// The quit sheet's own one timer: once the quit sequence has finished with every volume saved,
// it presses the sheet's Quit (UnmountSheetActions::quit) a second later, unless the finish is undone within that
// second or the sheet goes away first. It waits only while the sheet is shown. On the main
// executor.
class UnmountAutoQuit {
 public:
  static constexpr std::chrono::seconds kDelay{1};

  UnmountAutoQuit(async::Executor& executor, std::shared_ptr<UnmountVolumeController> controller,
                  std::shared_ptr<UnmountSheetActions> actions);
  UnmountAutoQuit(const UnmountAutoQuit&) = delete;
  UnmountAutoQuit& operator=(const UnmountAutoQuit&) = delete;
  ~UnmountAutoQuit();

  // The sheet came up (the wait starts when the finish is already there) or went away (a wait
  // under way is dropped).
  void setSheetShown(bool shown);
  [[nodiscard]] bool isWaiting() const { return timer_.has_value(); }

 private:
  [[nodiscard]] bool condition() const;
  void conditionMayHaveChanged();
  void restart();
  void stop();
  void fire();

  async::Executor& executor_;
  std::shared_ptr<UnmountVolumeController> controller_;
  std::shared_ptr<UnmountSheetActions> actions_;
  bool shown_ = false;
  bool condition_ = false;
  std::optional<async::Executor::TimerId> timer_;
  async::Connection phaseConnection_;
  async::Connection modeConnection_;
};

}  // namespace tolvane::app
