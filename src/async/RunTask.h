#pragma once

#include "async/LoopExecutor.h"
#include "async/Task.h"

#include <stdexcept>
#include <utility>

namespace tolvane::async {

// The tool's main: starts `makeTask()` as a root task on `executor`, runs the loop until it has
// finished and returns its value (or rethrows its exception). Throws std::logic_error when the loop
// stops or runs out of work first (the task waits for something that can never come).
template <class F>
auto runTask(LoopExecutor& executor, F&& makeTask) {
  auto task = start(executor, std::forward<F>(makeTask));
  executor.runUntil([&task] { return task.isReady(); });
  if (!task.isReady()) {
    throw std::logic_error("the executor stopped before the task finished");
  }
  return task.result();
}

}  // namespace tolvane::async
