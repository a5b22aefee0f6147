#include "app/system/QtExecutor.h"
#include "async/Cancelled.h"
#include "support/ExecutorContract.h"
#include "usecases/OnExecutor.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <future>
#include <thread>

namespace tolvane::test {

template <>
struct ExecutorDriver<app::QtExecutor> {
  static std::unique_ptr<app::QtExecutor> make() { return std::make_unique<app::QtExecutor>(); }
  // Spins the Qt event loop (the test's own, standing in for the app's exec()).
  static bool runUntil(app::QtExecutor& executor, const std::function<bool()>& done,
                       std::chrono::milliseconds limit) {
    bool timedOut = false;
    const auto guard = executor.schedule(limit, [&] { timedOut = true; });
    while (!done() && !timedOut) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    executor.cancel(guard);
    return done();
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Qt, ExecutorContract, app::QtExecutor);

namespace {

TEST(QtExecutorTest, APendingTimerIsDroppedWithTheExecutor) {
  bool ran = false;
  {
    app::QtExecutor executor;
    executor.schedule(std::chrono::milliseconds(1), [&] { ran = true; });
    executor.post([&] { ran = true; });
    EXPECT_EQ(executor.pendingTimerCount(), 1u);
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

// A blocking workflow on a worker (outstanding work of the executor) calls back into the executor
// just as it ends, as an app torn down during a mount does: the end drops the call, queued or
// posted after, the worker is told so and ends its work, and neither waits for the other.
TEST(QtExecutorTest, AWorkerCallingBackWhileTheExecutorEndsIsToldTheCallWasDropped) {
  for (const bool callQueuedFirst : {true, false}) {
    SCOPED_TRACE(callQueuedFirst ? "call queued before the end" : "call posted during the end");
    auto executor = std::make_unique<app::QtExecutor>();
    app::QtExecutor* const ending = executor.get();
    ending->beginOutstandingWork();
    std::promise<void> started;
    std::atomic<bool> ran = false;
    std::atomic<bool> cancelled = false;
    std::thread worker([&] {
      started.set_value();
      if (!callQueuedFirst) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      try {
        OnExecutor::call(*ending, [&] { ran = true; });
      } catch (const async::Cancelled&) {
        cancelled = true;
      }
      ending->endOutstandingWork();
    });
    started.get_future().wait();
    // The event loop never runs here: a call the worker made is still queued when the end comes.
    if (callQueuedFirst) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    executor.reset();
    worker.join();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(cancelled);
  }
}

}  // namespace
}  // namespace tolvane::test
