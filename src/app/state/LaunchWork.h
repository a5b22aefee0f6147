#pragma once

#include "async/Task.h"

namespace tolvane::app {

// The work the app does once after it has finished launching (AppLaunchSequence).
class LaunchWork {
 public:
  virtual ~LaunchWork() = default;
  // Runs to its end; never fails. Started on the main executor.
  [[nodiscard]] virtual async::Task<void> run() = 0;

 protected:
  LaunchWork() = default;
  LaunchWork(const LaunchWork&) = default;
  LaunchWork& operator=(const LaunchWork&) = default;
};

}  // namespace tolvane::app
