#include "async/LoopExecutor.h"
#include "async/ManualExecutor.h"
#include "support/ExecutorContract.h"

#include <thread>

namespace tolvane::test {

template <>
struct ExecutorDriver<async::LoopExecutor> {
  static std::unique_ptr<async::LoopExecutor> make() { return std::make_unique<async::LoopExecutor>(); }
  static bool runUntil(async::LoopExecutor& executor, const std::function<bool()>& done,
                       std::chrono::milliseconds limit) {
    // A guard timer keeps the loop from ending early (it stops when idle) and bounds the wait.
    bool timedOut = false;
    const auto guard = executor.schedule(limit, [&] { timedOut = true; });
    executor.runUntil([&] { return done() || timedOut; });
    executor.cancel(guard);
    return done();
  }
};

template <>
struct ExecutorDriver<async::ManualExecutor> {
  static std::unique_ptr<async::ManualExecutor> make() { return std::make_unique<async::ManualExecutor>(); }
  // Virtual time moves only when nothing is ready; jobs from other threads are waited for in real time.
  static bool runUntil(async::ManualExecutor& executor, const std::function<bool()>& done,
                       std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      executor.runUntilIdle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!executor.advanceToNextTimer()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Loop, ExecutorContract, async::LoopExecutor);
INSTANTIATE_TYPED_TEST_SUITE_P(Manual, ExecutorContract, async::ManualExecutor);

}  // namespace tolvane::test
