#include "app/system/QtExecutor.h"
#include "support/ExecutorContract.h"

#include <QCoreApplication>
#include <QEventLoop>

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

}  // namespace
}  // namespace tolvane::test
