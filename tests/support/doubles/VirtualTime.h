#pragma once

#include "async/ManualExecutor.h"
#include "async/Task.h"

#include <utility>

namespace tolvane::test {

// Starts `makeTask()` as a root task on the manual executor and runs what is ready now, waiting
// for off-main work to come back; the test then advances virtual time as it needs.
template <class F>
auto startOn(async::ManualExecutor& executor, F&& makeTask) {
  auto task = async::start(executor, std::forward<F>(makeTask));
  executor.runUntilIdle();
  return task;
}

}  // namespace tolvane::test
