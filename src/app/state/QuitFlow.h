#pragma once

#include "core/model/Volume.h"

#include <vector>

namespace tolvane::app {

// The quit road as the app delegate starts it, once the launch has handed it over (QuitWorkflow).
// Main executor only.
class QuitFlow {
 public:
  virtual ~QuitFlow() = default;

  // The volumes a quit must save first (saving on, and mounting, mounted, saving or being
  // unmounted), in the store's order.
  [[nodiscard]] virtual std::vector<Volume> volumesNeedingSave() const = 0;
  // Nothing needs saving and the app ends now: the periodic saves stop.
  virtual void stopPeriodicSaves() = 0;
  // Shows the quit's progress, saves and unmounts `volumes`, then answers the deferred quit
  // request (QuitAnswering). Returns at once.
  virtual void startForTermination(std::vector<Volume> volumes) = 0;

 protected:
  QuitFlow() = default;
  QuitFlow(const QuitFlow&) = default;
  QuitFlow& operator=(const QuitFlow&) = default;
};

// The deferred quit request as the quit workflow answers it, exactly once per attempt; the shell
// carries it out (AppBootstrapper, through the quit gate).
class QuitAnswering {
 public:
  virtual ~QuitAnswering() = default;

  // The app ends.
  virtual void acceptQuit() = 0;
  // The app stays: the gate is told no, a window comes forward, and the app leaves its quitting
  // state (the taskbar presence follows the windows again).
  virtual void refuseQuit() = 0;

 protected:
  QuitAnswering() = default;
  QuitAnswering(const QuitAnswering&) = default;
  QuitAnswering& operator=(const QuitAnswering&) = default;
};

}  // namespace tolvane::app
