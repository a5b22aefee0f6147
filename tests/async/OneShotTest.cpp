/*
 * Bridges callback-style code to coroutines and checks that a continuation settles exactly once.
 * awaitOneShot passes a OneShot to a start function and suspends the task; the first resume,
 * failure, drop of the last copy or stop request decides the outcome, and later answers return
 * false. Settling only queues the task, so the tests call runUntilIdle before they read a result.
 */
#include "async/ManualExecutor.h"
#include "async/OneShot.h"
#include "async/Task.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace tolvane::async {
namespace {

// Stands in for callback-style code that keeps the continuation until it chooses to answer.
struct PendingCallback {
    // Empty until the start function has run. Resetting it destroys this copy, which counts as
    // giving up if it was the last one.
    std::optional<OneShot<int>> held;
    // The returned function captures this, so the struct must stay in place while a task can still
    // call it.
    std::function<void(OneShot<int>)> keep()
    {
        return [this](OneShot<int> shot) { held = std::move(shot); };
    }
};

// Maps each way the await can end to a distinct text: the number, "cancelled", or "error " and the
// message. This lets the tests compare outcomes as plain strings.
Task<std::string> awaitValue(std::function<void(OneShot<int>)> startFn)
{
    try {
        const int value = co_await awaitOneShot<int>(std::move(startFn));
        co_return std::to_string(value);
    } catch (const Cancelled&) {
        co_return "cancelled";
    } catch (const std::exception& error) {
        co_return std::string("error ") + error.what();
    }
}

TEST(OneShotTest, ResumedTwiceResumesOnce)
{
    ManualExecutor executor;
    PendingCallback callback;
    auto task = start(executor, [&] { return awaitValue(callback.keep()); });
    // Filled before the executor has run anything, because start() carries the task into the start
    // function at once.
    ASSERT_TRUE(callback.held.has_value());
    EXPECT_FALSE(callback.held->isSettled());

    // Copies share one state: after resume(1) through the held one, resume(2) through this copy is
    // refused and the result stays "1".
    const OneShot<int> copy = *callback.held;
    EXPECT_TRUE(callback.held->resume(1));
    EXPECT_FALSE(copy.resume(2));
    EXPECT_FALSE(callback.held->fail(std::make_exception_ptr(std::runtime_error("late"))));
    EXPECT_FALSE(task.isReady()); // resumes through the executor, never inline
    executor.runUntilIdle();
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(task.result(), "1");
    callback.held.reset(); // destroying a settled continuation changes nothing
    executor.runUntilIdle();
}

TEST(OneShotTest, OutcomesOfOneContinuation)
{
    struct Case {
        const char* name;
        std::function<void(OneShot<int>)> startFn;
        std::string expected;
    };
    // The first two settle or drop the shot before the start function returns, so the await must
    // cope with an answer that comes before it has finished suspending.
    const Case cases[] = {
        {.name = "answered at once", .startFn = [](OneShot<int> shot) { shot.resume(5); }, .expected = "5"},
        {.name = "dropped unanswered", .startFn = [](OneShot<int>) {}, .expected = "cancelled"},
        {.name = "failed",
         .startFn = [](OneShot<int> shot) { shot.fail(std::make_exception_ptr(std::runtime_error("refused"))); },
         .expected = "error refused"},
        {.name = "start throws",
         .startFn = [](OneShot<int>) { throw std::runtime_error("no connection"); },
         .expected = "error no connection"},
        {.name = "answered then throws",
         .startFn =
             [](OneShot<int> shot) {
                 // The answer has already settled the continuation, so the exception that follows
                 // is dropped and the result is "9".
                 shot.resume(9);
                 throw std::runtime_error("after");
             },
         .expected = "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh executor per case keeps jobs left by one from running in the next.
        ManualExecutor executor;
        auto task = start(executor, [&] { return awaitValue(c.startFn); });
        executor.runUntilIdle();
        ASSERT_TRUE(task.isReady());
        EXPECT_EQ(task.result(), c.expected);
    }
}

TEST(OneShotTest, DestroyingTheLastCopyResumesWithCancelled)
{
    ManualExecutor executor;
    PendingCallback callback;
    auto task = start(executor, [&] { return awaitValue(callback.keep()); });
    executor.runUntilIdle();
    // An idle executor does not end the wait; the held copy keeps the task suspended.
    EXPECT_FALSE(task.isReady());
    callback.held.reset();
    executor.runUntilIdle();
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(task.result(), "cancelled");
}

TEST(OneShotTest, AStoppedTaskWakesAtOnceAndALateAnswerIsIgnored)
{
    ManualExecutor executor;
    PendingCallback callback;
    auto task = start(executor, [&] { return awaitValue(callback.keep()); });
    EXPECT_FALSE(callback.held->stopToken().stop_requested());
    task.requestStop();
    // The stop shows in the continuation's token before the executor runs, so callback code can
    // give up its work early.
    EXPECT_TRUE(callback.held->stopToken().stop_requested());
    executor.runUntilIdle();
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(task.result(), "cancelled");
    // The held copy outlives the cancelled wait; answering through it is harmless and reports
    // false.
    EXPECT_FALSE(callback.held->resume(3));
}

Task<void> awaitVoid(std::optional<OneShot<>>* held, bool* resumed)
{
    co_await awaitOneShot([held](OneShot<> shot) { *held = std::move(shot); });
    *resumed = true;
}

TEST(OneShotTest, AVoidContinuation)
{
    ManualExecutor executor;
    std::optional<OneShot<>> held;
    bool resumed = false;
    auto task = start(executor, [&] { return awaitVoid(&held, &resumed); });
    // The void form follows the same rule: the first resume() wins, and the flag is set only once
    // the executor runs the task.
    EXPECT_TRUE(held->resume());
    EXPECT_FALSE(held->resume());
    executor.runUntilIdle();
    EXPECT_TRUE(resumed);
    EXPECT_NO_THROW(task.result());
}

} // namespace
} // namespace tolvane::async
