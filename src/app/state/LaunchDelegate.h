#pragma once

#include "app/state/QuitFlow.h"

#include <memory>

namespace tolvane::app {

// What the launch needs of the app delegate (AppDelegate). The delegate is made before everything
// else and may go first, so the launch holds it weakly.
class LaunchDelegate {
 public:
  virtual ~LaunchDelegate() = default;

  // The quit road, handed over once the launch has built the app's state; until then a quit finds
  // nothing to save and ends at once.
  virtual void adoptQuitFlow(std::weak_ptr<QuitFlow> flow) = 0;
  // A quit was asked for and waits for the saves.
  [[nodiscard]] virtual bool isQuitting() const = 0;

 protected:
  LaunchDelegate() = default;
  LaunchDelegate(const LaunchDelegate&) = default;
  LaunchDelegate& operator=(const LaunchDelegate&) = default;
};

}  // namespace tolvane::app
