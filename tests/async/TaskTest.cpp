/*
 * Drives coroutine tasks on an executor whose clock moves only when a test advances it, so an
 * hour-long sleep costs no real time. Small coroutines sleep, return, throw or log, and the tests
 * hand them to start() or spawn(), then move the clock with advance() or drain ready work with
 * runUntilIdle(). Logs and flags are passed to the coroutines by pointer and are declared before
 * the tasks, so they outlive the frames that write to them. Results are read only once isReady()
 * holds, and result() either returns the value or throws what ended the task.
 */
#include "AsyncTestSupport.h"
#include "async/ManualExecutor.h"
#include "async/Sleep.h"
#include "async/Task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane::async {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// The name is taken by value so that the coroutine frame owns a copy. A reference to the caller's
// temporary would dangle once the sleep suspends.
Task<int> sleepThenReturn(Log* log, std::string name, std::chrono::seconds delay, int value)
{
    log->push_back(name + " start");
    co_await sleepFor(delay);
    log->push_back(name + " woke");
    co_return value;
}

Task<int> readyValue(int value)
{
    co_return value;
}

Task<void> fail(std::chrono::seconds delay)
{
    // Sleeping first means the exception is raised after a resumption, not during the call that
    // starts the task.
    co_await sleepFor(delay);
    throw std::runtime_error("disk full");
}

Task<int> sumOfChildren(Log* log)
{
    // The children run one after the other: readyValue is not even called until the sleep is over.
    // With 40 from the first and 2 from the second the sum is 42, ready at 2 s.
    const int a = co_await sleepThenReturn(log, "a", 2s, 40);
    const int b = co_await readyValue(2);
    co_return a + b;
}

Task<std::string> catchChildFailure()
{
    try {
        co_await fail(1s);
    } catch (const std::runtime_error& error) {
        // co_return is allowed inside a handler, while co_await is not, so a recovery that has to
        // wait must do so after the catch block.
        co_return std::string("caught ") + error.what();
    }
    co_return "not thrown";
}

TEST(TaskTest, RunsEagerlyUpToTheFirstSuspensionAndFinishesOnTheExecutor)
{
    ManualExecutor executor;
    Log log;
    // start() calls the lambda itself, which lets the coroutine be created inside a task. The body
    // has already run up to its sleep when start() returns, so the log is not empty on the next
    // line.
    auto task = start(executor, [&] { return sleepThenReturn(&log, "t", 5s, 7); });
    EXPECT_EQ(log, Log{"t start"});
    EXPECT_FALSE(task.isReady());

    executor.advance(4s);
    EXPECT_FALSE(task.isReady());
    executor.advance(1s);
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(task.result(), 7);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(log, (Log{"t start", "t woke"}));
}

TEST(TaskTest, AwaitedChildrenReturnValuesAndPropagateExceptions)
{
    ManualExecutor executor;
    Log log;
    auto sum = start(executor, [&] { return sumOfChildren(&log); });
    auto caught = start(executor, [] { return catchChildFailure(); });
    // Both tasks began at time zero, so one step covers them: the failure is thrown and caught at
    // 1 s, the sum is complete at 2 s.
    executor.advance(2s);
    ASSERT_TRUE(sum.isReady());
    EXPECT_EQ(sum.result(), 42);
    ASSERT_TRUE(caught.isReady());
    EXPECT_EQ(caught.result(), "caught disk full");

    auto failing = start(executor, [] { return fail(1s); });
    executor.advance(1s);
    ASSERT_TRUE(failing.isReady());
    // The exception is kept in the finished task and thrown only when the result is asked for.
    EXPECT_THROW(failing.result(), std::runtime_error);
}

TEST(TaskTest, TasksInterleaveByTheirTimersAndPostsRunInOrder)
{
    ManualExecutor executor;
    Log log;
    auto slow = start(executor, [&] { return sleepThenReturn(&log, "slow", 3s, 0); });
    auto fast = start(executor, [&] { return sleepThenReturn(&log, "fast", 1s, 0); });
    // Due at the same moment as "slow" but scheduled later, which is why it must wake second.
    auto same = start(executor, [&] { return sleepThenReturn(&log, "same", 3s, 0); });
    executor.post([&] { log.push_back("post 1"); });
    executor.post([&] { log.push_back("post 2"); });
    // Runs the two posted jobs without moving the clock, so both entries come before the first
    // wake-up at 1 s.
    executor.runUntilIdle();
    executor.advance(1s);
    log.push_back("at 1s");
    executor.advance(10s);
    EXPECT_EQ(log, (Log{"slow start", "fast start", "same start", "post 1", "post 2", "fast woke", "at 1s",
                        "slow woke", "same woke"}));
}

// A chain of suspended tasks, each awaiting the next, unwinds through symmetric transfer.
Task<int> chain(int depth)
{
    // Only the innermost call sleeps, so every frame is suspended at once before the values travel
    // back. Each level adds one: chain(2) gives 1 + (1 + 0) = 2.
    if (depth == 0) {
        co_await sleepFor(1s);
        co_return 0;
    }
    co_return 1 + co_await chain(depth - 1);
}

TEST(TaskTest, DeepChainsOfAwaitedTasksComplete)
{
    ManualExecutor executor;
    auto task = start(executor, [] { return chain(2000); });
    // The whole chain holds a single timer, so one second completes all 2001 frames however deep
    // the nesting.
    executor.advance(1s);
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(task.result(), 2000);
}

TEST(TaskTest, ACoroutineCalledOutsideAnyTaskIsRefused)
{
    // The call itself throws. Nothing is awaited here, so the check cannot be left to the first
    // co_await.
    EXPECT_THROW((void)readyValue(1), std::logic_error);

    // An executor job is not a task either, even right after a task ran on the same thread.
    ManualExecutor executor;
    Log log;
    auto task = start(executor, [&] { return sleepThenReturn(&log, "t", 1s, 1); });
    bool refused = false;
    // The exception is caught inside the job and turned into a flag, because one that escaped
    // would go to the unhandled-exception handler and not to this test.
    executor.post([&] {
        try {
            (void)readyValue(1);
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    executor.advance(1s);
    EXPECT_TRUE(refused);
}

// ---- cancellation ----

Task<std::string> sleepReportingCancellation(std::chrono::seconds delay)
{
    // Turns the cancellation into an ordinary value, so that tests can tell the two endings apart
    // by reading result().
    try {
        co_await sleepFor(delay);
    } catch (const Cancelled&) {
        co_return "cancelled";
    }
    co_return "slept";
}

TEST(TaskTest, ACancelledSleepWakesAtOnceAndDropsItsTimer)
{
    ManualExecutor executor;
    auto task = start(executor, [] { return sleepReportingCancellation(1h); });
    // Nothing is due for an hour, so the task stays asleep with its one timer, and only the stop
    // below can finish it.
    executor.runUntilIdle();
    EXPECT_EQ(executor.pendingTimerCount(), 1U);

    task.requestStop();
    executor.runUntilIdle(); // no time passes
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(task.result(), "cancelled");
    // The timer has to be removed, not merely ignored, or it would stay pending for an hour after
    // its task ended.
    EXPECT_EQ(executor.pendingTimerCount(), 0U);
    EXPECT_EQ(executor.now(), Executor::TimePoint{});
}

Task<std::string> yieldThenSleep()
{
    // Suspends the task short of its sleep, which lets the test request the stop before the sleep
    // begins. The yield has to resume normally even then: the expected "cancelled" comes from the
    // handler around the sleep, and a throw from here would bypass it.
    co_await yieldNow();
    co_return co_await sleepReportingCancellation(1h);
}

TEST(TaskTest, ASleepInAStoppedTaskThrowsWithoutWaiting)
{
    ManualExecutor executor;
    auto task = start(executor, [] { return yieldThenSleep(); });
    task.requestStop();
    executor.runUntilIdle();
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(task.result(), "cancelled");
    EXPECT_EQ(executor.pendingTimerCount(), 0U);
}

Task<void> sleepLogging(Log* log, std::string name, std::chrono::seconds delay)
{
    try {
        co_await sleepFor(delay);
        log->push_back(name + " slept");
    } catch (const Cancelled&) {
        log->push_back(name + " cancelled");
        // Rethrowing keeps the cancellation going up to whoever awaits this task. If it were
        // swallowed, the child would seem to have finished and the parent would carry on.
        throw;
    }
}

Task<void> parentAwaitingChild(Log* log)
{
    co_await sleepLogging(log, "child", 1h);
    log->push_back("parent continued");
}

TEST(TaskTest, CancellingAParentCancelsTheChildItAwaits)
{
    ManualExecutor executor;
    Log log;
    auto parent = start(executor, [&] { return parentAwaitingChild(&log); });
    // Puts the child one minute into its hour, so the stop reaches a sleep that is well under way.
    executor.advance(1min);
    parent.requestStop();
    executor.runUntilIdle();
    ASSERT_TRUE(parent.isReady());
    EXPECT_THROW(parent.result(), Cancelled);
    EXPECT_EQ(log, Log{"child cancelled"});
    EXPECT_EQ(executor.pendingTimerCount(), 0U);
}

Task<std::string> parentSurvivingChildStop(std::stop_source* childSource)
{
    // The child is kept in a variable so that its stop source can be copied out before the await
    // consumes it.
    auto child = sleepReportingCancellation(1h);
    *childSource = child.stopSource();
    std::string outcome = co_await std::move(child);
    // The child's stop is the child's alone.
    outcome += isCancellationRequested() ? ", parent cancelled" : ", parent running";
    // A second suspension point shows that the parent is unaffected: in a stopped task this sleep
    // would throw and the outcome would never be returned.
    co_await sleepFor(1s);
    co_return outcome;
}

TEST(TaskTest, StoppingAChildLeavesItsParentRunning)
{
    ManualExecutor executor;
    std::stop_source childSource;
    auto parent = start(executor, [&] { return parentSurvivingChildStop(&childSource); });
    // The source is already filled in, because start() ran the parent as far as awaiting the
    // child.
    childSource.request_stop();
    executor.advance(1s);
    ASSERT_TRUE(parent.isReady());
    EXPECT_EQ(parent.result(), "cancelled, parent running");
}

// A poll: check every 250 ms until the condition holds, the way the quit workflow waits.
Task<int> pollUntil(const bool* condition, std::vector<std::int64_t>* checkedAtMs)
{
    int polls = 0;
    for (;;) {
        // The time is recorded before the condition is tested, so the check that succeeds is
        // listed too. The clock starts at its epoch, which makes the first entry 0.
        checkedAtMs->push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(currentExecutor().now().time_since_epoch()).count());
        ++polls;
        if (*condition) {
            co_return polls;
        }
        // This is also where a stop ends the otherwise endless loop, since the sleep throws
        // Cancelled.
        co_await sleepFor(250ms);
    }
}

TEST(TaskTest, APollChecksAtItsIntervalOnVirtualTimeAndStopsWhenCancelled)
{
    ManualExecutor executor;
    bool condition = false;
    std::vector<std::int64_t> checkedAtMs;
    auto poll = start(executor, [&] { return pollUntil(&condition, &checkedAtMs); });
    executor.advance(1s);
    EXPECT_EQ(checkedAtMs, (std::vector<std::int64_t>{0, 250, 500, 750, 1000}));
    // Five checks have seen false by now, the last at 1000 ms. The sixth, at 1250 ms, is the first
    // to see true, hence the result 6.
    condition = true;
    executor.advance(250ms);
    ASSERT_TRUE(poll.isReady());
    EXPECT_EQ(poll.result(), 6);

    bool never = false;
    std::vector<std::int64_t> cancelledChecks;
    auto endless = start(executor, [&] { return pollUntil(&never, &cancelledChecks); });
    // This poll starts at 1250 ms and checks 0, 250 and 500 ms later. The stop arrives during the
    // next wait, so the count stays at three.
    executor.advance(500ms);
    endless.requestStop();
    executor.runUntilIdle();
    ASSERT_TRUE(endless.isReady());
    EXPECT_THROW(endless.result(), Cancelled);
    EXPECT_EQ(cancelledChecks.size(), 3U);
}

// ---- detached tasks ----

Task<void> spawnSleeper(Log* log, std::stop_source* spawned)
{
    *spawned = spawn(currentExecutor(), [log] { return sleepLogging(log, "spawned", 10s); });
    co_await sleepLogging(log, "spawner", 1h);
}

TEST(TaskTest, ASpawnedTaskHasItsOwnCancellation)
{
    test::CapturedUnhandled unhandled;
    ManualExecutor executor;
    Log log;
    std::stop_source spawned;
    auto spawner = start(executor, [&] { return spawnSleeper(&log, &spawned); });
    // Stops only the task that called spawn(). The spawned one keeps its timer and wakes at 10 s
    // as if nothing had happened.
    spawner.requestStop();
    executor.runUntilIdle();
    EXPECT_EQ(log, Log{"spawner cancelled"});
    executor.advance(10s);
    EXPECT_EQ(log, (Log{"spawner cancelled", "spawned slept"}));

    Log second;
    // The returned stop source is the only handle on a spawned task: there is no Task object to
    // query or to read a result from.
    const std::stop_source source = spawn(executor, [&] { return sleepLogging(&second, "detached", 10s); });
    executor.advance(5s);
    source.request_stop();
    executor.runUntilIdle();
    EXPECT_EQ(second, Log{"detached cancelled"});
    // A cancelled detached task is no failure.
    EXPECT_TRUE(unhandled.entries().empty());
}

TEST(TaskTest, ErrorsNobodyReadsReachTheUnhandledExceptionHandler)
{
    test::CapturedUnhandled unhandled;
    ManualExecutor executor;
    spawn(executor, [] { return fail(1s); });
    {
        auto dropped = start(executor, [] { return fail(2s); }); // dropped unfinished: detached
    }
    // Kept alive but never read. Its error is held back as long as the Task exists, because a
    // reader could still come.
    auto finishedUnread = start(executor, [] { return fail(3s); });
    auto finishedRead = start(executor, [] { return fail(3s); });
    executor.advance(3s);
    EXPECT_THROW(finishedRead.result(), std::runtime_error);
    // Only the spawned and the dropped task have reported by 3 s. The two finished tasks still
    // have an owner and are silent.
    EXPECT_EQ(unhandled.entries(), (std::vector<std::string>{"detached task: disk full", "detached task: disk full"}));

    // Assigning an empty task destroys the finished one. The unread error is reported at that
    // moment under "task:", while the one already thrown by result() is not reported again.
    finishedUnread = Task<void>();
    finishedRead = Task<void>();
    executor.post([] { throw std::runtime_error("job failed"); });
    executor.runUntilIdle();
    EXPECT_EQ(unhandled.entries(), (std::vector<std::string>{"detached task: disk full", "detached task: disk full",
                                                             "task: disk full", "executor job: job failed"}));
}

} // namespace
} // namespace tolvane::async
