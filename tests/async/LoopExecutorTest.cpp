/*
 * Runs LoopExecutor against real time and real threads. Coroutines sleep, hand work to another
 * thread and come back, while plain threads post jobs, stop the loop or cancel a task from
 * outside. The loop ends when its work is done, when stop() is called or when a runUntil condition
 * holds, and the tests cover each of these, as well as a task that nothing can wake.
 */
#include "async/LoopExecutor.h"
#include "async/OffMain.h"
#include "async/OneShot.h"
#include "async/RepeatingTimer.h"
#include "async/RunTask.h"
#include "async/Sleep.h"
#include "async/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::async {
namespace {

using namespace std::chrono_literals;

Task<std::string> command(std::vector<std::string>* log)
{
    log->push_back("start");
    co_await sleepFor(2ms);
    log->push_back("slept");
    const int value = co_await offMain([] { return 41; });
    log->push_back("worked");
    co_return std::to_string(value + 1);
}

TEST(LoopExecutorTest, RunsACommandToCompletion)
{
    LoopExecutor executor;
    std::vector<std::string> log;
    // The worker returns 41 and the coroutine adds 1 after resuming, so "42" shows that the value
    // made the round trip.
    EXPECT_EQ(runTask(executor, [&] { return command(&log); }), "42");
    EXPECT_EQ(log, (std::vector<std::string>{"start", "slept", "worked"}));
}

// Parks the continuation in the caller's variable, so the task sleeps until the test answers or
// drops it.
Task<void> waitFor(std::optional<OneShot<>>* held)
{
    co_await awaitOneShot([held](OneShot<> shot) { *held = std::move(shot); });
}

TEST(LoopExecutorTest, RunReturnsOnceItsWorkIsDone)
{
    LoopExecutor executor;
    std::vector<std::string> log;
    executor.schedule(3ms, [&] { log.push_back("timer"); });
    executor.post([&] { log.push_back("post"); });
    std::thread poster([&] { executor.post([&] { log.push_back("from thread"); }); });
    // Joining before run() fixes the queue order: "post" is already in, and "from thread" follows
    // it.
    poster.join();
    executor.run();
    EXPECT_EQ(log, (std::vector<std::string>{"post", "from thread", "timer"}));
}

TEST(LoopExecutorTest, StopEndsTheLoopFromAnotherThread)
{
    LoopExecutor executor;
    std::atomic<int> ticks{0};
    RepeatingTimer timer(executor, 1ms, [&] { ticks.fetch_add(1); });
    std::thread stopper([&] {
        while (ticks.load() < 3) {
            std::this_thread::yield();
        }
        executor.stop();
    });
    executor.run(); // a repeating timer alone would keep it going for ever
    stopper.join();
    // More ticks may land between the third one and the loop noticing the stop, so the count is a
    // lower bound.
    EXPECT_GE(ticks.load(), 3);
}

// Turns the cancellation into a return value, so the test can tell an early wake from a full
// sleep.
Task<std::string> sleepLong()
{
    try {
        co_await sleepFor(24h);
    } catch (const Cancelled&) {
        co_return "cancelled";
    }
    co_return "slept";
}

TEST(LoopExecutorTest, AStopFromAnotherThreadWakesASleepingTask)
{
    LoopExecutor executor;
    auto task = start(executor, [] { return sleepLong(); });
    // The canceller thread gets its own copy of the stop source and never touches the task object.
    const std::stop_source source = task.stopSource();
    std::thread canceller([source]() mutable { source.request_stop(); });
    EXPECT_TRUE(executor.runUntil([&] { return task.isReady(); }));
    canceller.join();
    EXPECT_EQ(task.result(), "cancelled");
    // Cancelling must also remove the 24-hour timer, or a later run() would have to wait for it.
    EXPECT_EQ(executor.pendingTimerCount(), 0U);
}

TEST(LoopExecutorTest, ATaskThatCanNeverFinishIsReported)
{
    LoopExecutor executor;
    std::optional<OneShot<>> held;
    // With no job, timer or worker left to wake the task, runTask throws instead of blocking for
    // ever.
    EXPECT_THROW(runTask(executor, [&] { return waitFor(&held); }), std::logic_error);
    // Dropping the continuation lets the abandoned task end (as cancelled) and free itself.
    held.reset();
    executor.run();
}

} // namespace
} // namespace tolvane::async
