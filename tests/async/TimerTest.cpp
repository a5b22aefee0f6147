/*
 * Pins down how timers behave on the manually advanced executor, and how RepeatingTimer builds on
 * them. Callbacks append their name and the current second to a log or bump a counter, so the
 * order and the time of each run can be compared exactly. Time stands still between calls to
 * advance() or advanceToNextTimer(), and a pending count of zero shows that a stopped timer leaves
 * nothing behind.
 */
#include "async/ManualExecutor.h"
#include "async/RepeatingTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::async {
namespace {

using namespace std::chrono_literals;

// The cast truncates, so an event at 2.5 s is logged as second 2.
std::int64_t secondsOf(const ManualExecutor& executor)
{
    return std::chrono::duration_cast<std::chrono::seconds>(executor.now().time_since_epoch()).count();
}

TEST(ManualExecutorTest, TimersRunAtTheirDueTimeInDueThenSchedulingOrder)
{
    ManualExecutor executor;
    std::vector<std::string> log;
    const auto record = [&](std::string name) {
        // The name is copied into the returned callback, because the parameter is gone by the time
        // the timer fires.
        return [&, name] { log.push_back(name + "@" + std::to_string(secondsOf(executor))); };
    };
    executor.schedule(3s, record("c"));
    executor.schedule(1s, record("a"));
    executor.schedule(3s, record("d"));
    executor.schedule(2s, [&] {
        log.push_back("b@" + std::to_string(secondsOf(executor)));
        // Scheduled from a timer, due inside the span being advanced.
        executor.schedule(500ms, record("b+"));
    });
    executor.schedule(0s, record("now"));
    // A negative delay counts as due now. It runs after the 0 s timer because it was scheduled
    // later, not before it for being further in the past.
    executor.schedule(-5s, record("past"));

    executor.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"now@0", "past@0"}));
    executor.advance(10s);
    EXPECT_EQ(log, (std::vector<std::string>{"now@0", "past@0", "a@1", "b@2", "b+@2", "c@3", "d@3"}));
    EXPECT_EQ(secondsOf(executor), 10);
}

TEST(ManualExecutorTest, CancelDropsOnlyPendingTimers)
{
    ManualExecutor executor;
    int runs = 0;
    const auto first = executor.schedule(1s, [&] { ++runs; });
    const auto second = executor.schedule(2s, [&] { ++runs; });
    EXPECT_TRUE(executor.cancel(first));
    EXPECT_FALSE(executor.cancel(first));
    // An id that matches no timer is answered with false and is not an error.
    EXPECT_FALSE(executor.cancel(12345));
    executor.advance(2s);
    EXPECT_EQ(runs, 1);
    // The timer has already run, so there is nothing left to cancel.
    EXPECT_FALSE(executor.cancel(second));
    EXPECT_EQ(executor.pendingTimerCount(), 0U);
}

TEST(ManualExecutorTest, AdvanceToNextTimerJumpsToIt)
{
    ManualExecutor executor;
    int runs = 0;
    executor.schedule(7s, [&] { ++runs; });
    EXPECT_TRUE(executor.advanceToNextTimer());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(secondsOf(executor), 7);
    EXPECT_FALSE(executor.advanceToNextTimer());
}

TEST(RepeatingTimerTest, TwoTimersInterleaveInOrder)
{
    ManualExecutor executor;
    std::vector<std::string> log;
    RepeatingTimer every3(executor, 3s, [&] { log.push_back("3s@" + std::to_string(secondsOf(executor))); });
    RepeatingTimer every5(executor, 5s, [&] { log.push_back("5s@" + std::to_string(secondsOf(executor))); });
    executor.advance(15s);
    // At 15 s both are due; the 5 s timer was scheduled first (at 10 s, the other at 12 s).
    EXPECT_EQ(log, (std::vector<std::string>{"3s@3", "5s@5", "3s@6", "3s@9", "5s@10", "3s@12", "5s@15", "3s@15"}));
}

TEST(RepeatingTimerTest, StopsWhenStoppedOrDestroyed)
{
    ManualExecutor executor;
    int ticks = 0;
    {
        RepeatingTimer timer(executor, 1s, [&] { ++ticks; });
        executor.advance(2s);
        EXPECT_TRUE(timer.isActive());
    }
    // Leaving the block destroyed the timer after its ticks at 1 s and 2 s, so the tick due at 3 s
    // never comes.
    executor.advance(5s);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(executor.pendingTimerCount(), 0U);

    RepeatingTimer stopped(executor, 1s, [&] { ++ticks; });
    stopped.stop();
    EXPECT_FALSE(stopped.isActive());
    executor.advance(5s);
    EXPECT_EQ(ticks, 2);

    RepeatingTimer moved(executor, 1s, [&] { ++ticks; });
    RepeatingTimer target = std::move(moved);
    // The moved timer ticks once, taking the count from 2 to 3. Had the source kept ticking as
    // well, it would be 4.
    executor.advance(1s);
    EXPECT_EQ(ticks, 3);
    // Assigning an empty timer stops the one that was held.
    target = RepeatingTimer();
    executor.advance(5s);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(executor.pendingTimerCount(), 0U);

    // With no interval the next tick would be due at the instant of the last, so zero is refused.
    EXPECT_THROW(RepeatingTimer(executor, 0s, [] {}), std::invalid_argument);
}

TEST(RepeatingTimerTest, ATickMayDestroyItsOwnTimer)
{
    ManualExecutor executor;
    int ticks = 0;
    // Created empty and assigned afterwards, because the callback has to refer to the pointer that
    // owns its timer.
    auto timer = std::make_unique<RepeatingTimer>();
    *timer = RepeatingTimer(executor, 1s, [&] {
        if (++ticks == 3) {
            // Destroys the timer while its own callback is running. The timer must cope with being
            // gone when the call returns and must not schedule a fourth tick.
            timer.reset();
        }
    });
    executor.advance(10s);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(timer, nullptr);
    EXPECT_EQ(executor.pendingTimerCount(), 0U);
}

} // namespace
} // namespace tolvane::async
