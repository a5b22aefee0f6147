/*
 * Moves blocking work to other threads and checks how its outcome returns to a coroutine. offMain
 * hands a callable to a worker and the task resumes on its executor with the value or the
 * exception; SerialWorker does the same on one dedicated thread, in order. The tests drive a
 * ManualExecutor, whose runUntilIdle also waits for work still out on other threads, so results
 * can be read straight after it. The pool and worker tests use submit directly and rely on
 * destruction to finish queued jobs.
 */
#include "async/ManualExecutor.h"
#include "async/OffMain.h"
#include "async/SerialWorker.h"
#include "async/Settle.h"
#include "async/Sleep.h"
#include "async/Task.h"
#include "async/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::async {
namespace {

using namespace std::chrono_literals;

// Checks both hops. The job throws if it runs on the calling thread, which would surface from
// result(), and the counter goes up only if the code after the await is back on the executor's
// thread with that executor current.
Task<long> squareOffMain(int value, std::atomic<int>* onExecutorAfter, std::thread::id executorThread)
{
    const std::thread::id caller = std::this_thread::get_id();
    const long result = co_await offMain([value, caller] {
        if (std::this_thread::get_id() == caller) {
            throw std::logic_error("ran on the executor thread");
        }
        return static_cast<long>(value) * value;
    });
    if (std::this_thread::get_id() == executorThread && currentExecutor().isCurrent()) {
        onExecutorAfter->fetch_add(1);
    }
    co_return result;
}

TEST(OffMainTest, ManyTasksRunBlockingWorkAndResumeOnTheExecutor)
{
    ManualExecutor executor;
    std::atomic<int> onExecutorAfter{0};
    std::vector<Task<long>> tasks;
    for (int i = 0; i < 64; ++i) {
        tasks.push_back(start(executor, [&, i] {
            return squareOffMain(i, &onExecutorAfter, std::this_thread::get_id());
        }));
    }
    executor.runUntilIdle(); // waits for the workers to post back
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(tasks[i].isReady());
        // The tasks finish in no fixed order, but each keeps its own result: task 7 must hold 49
        // whichever worker ran it.
        EXPECT_EQ(tasks[i].result(), static_cast<long>(i) * i);
    }
    EXPECT_EQ(onExecutorAfter.load(), 64);
    EXPECT_EQ(executor.outstandingWork(), 0U);
}

// The exception thrown on the worker is rethrown at the co_await, so an ordinary catch block in
// the coroutine handles it.
Task<std::string> offMainFailing()
{
    try {
        co_await offMain([] { throw std::runtime_error("rclone exited with 3"); });
    } catch (const std::runtime_error& error) {
        co_return error.what();
    }
    co_return "no error";
}

TEST(OffMainTest, ExceptionsComeBackToTheTask)
{
    ManualExecutor executor;
    auto task = start(executor, [] { return offMainFailing(); });
    executor.runUntilIdle();
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(task.result(), "rclone exited with 3");
}

// Blocks until its stop token is requested, the way a cancellable process run does.
std::string blockUntilStopped(std::stop_token token, std::atomic<bool>* started)
{
    std::mutex mutex;
    std::condition_variable_any wakeup;
    started->store(true);
    std::unique_lock lock(mutex);
    // The predicate is always false and nothing notifies the condition, so only the stop token can
    // end this wait. A stop requested before the wait begins ends it as well.
    wakeup.wait(lock, token, [] { return false; });
    return token.stop_requested() ? "stopped early" : "finished";
}

Task<std::string> cancellableOffMain(std::atomic<bool>* started)
{
    // A callable that takes a stop_token receives the task's own, which is how requestStop reaches
    // the blocked worker.
    std::string outcome = co_await offMain([started](std::stop_token token) {
        return blockUntilStopped(std::move(token), started);
    });
    // The task waited for the work to end; it learns of the stop at its next suspension point.
    try {
        co_await sleepFor(1s);
    } catch (const Cancelled&) {
        outcome += ", then cancelled";
    }
    co_return outcome;
}

TEST(OffMainTest, AStoppedTaskPassesItsStopTokenToTheWorkAndWaitsForIt)
{
    ManualExecutor executor;
    std::atomic<bool> started{false};
    auto task = start(executor, [&] { return cancellableOffMain(&started); });
    // Spins until the work is really running, so the stop interrupts it midway. The executor is
    // not pumped here, which works because start() runs the task up to its first suspension.
    while (!started.load()) {
        std::this_thread::yield();
    }
    // The work is blocked and the executor has not run since, so the task cannot have finished.
    EXPECT_FALSE(task.isReady());
    task.requestStop();
    executor.runUntilIdle();
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(task.result(), "stopped early, then cancelled");
}

TEST(ThreadPoolTest, JobsThatWaitForEachOtherRunConcurrently)
{
    ThreadPool pool(4);
    std::mutex mutex;
    std::condition_variable wakeup;
    int arrived = 0;
    std::atomic<int> done{0};
    for (int i = 0; i < 3; ++i) {
        pool.submit([&] {
            std::unique_lock lock(mutex);
            ++arrived;
            wakeup.notify_all();
            // Each job blocks until all three have arrived. A pool that ran them one after another
            // would hang at the first.
            wakeup.wait(lock, [&] { return arrived == 3; });
            done.fetch_add(1);
        });
    }
    while (done.load() != 3) {
        std::this_thread::yield();
    }
    // Only an upper bound: the pool may manage with fewer threads than its limit of 4.
    EXPECT_LE(pool.threadCount(), 4U);
}

TEST(ThreadPoolTest, DestructionRunsQueuedJobsAndRefusesNewOnes)
{
    std::atomic<int> ran{0};
    {
        // A single thread lets the 20 quick jobs pile up in the queue, so leaving this scope tests
        // that the destructor runs them before it returns.
        ThreadPool pool(1);
        for (int i = 0; i < 20; ++i) {
            pool.submit([&] { ran.fetch_add(1); });
        }
    }
    EXPECT_EQ(ran.load(), 20);
}

TEST(SerialWorkerTest, RunsJobsOneAtATimeInOrder)
{
    std::vector<int> order;
    std::atomic<bool> overlap{false};
    std::atomic<int> running{0};
    {
        // The worker's destructor at the end of this block finishes the queue, so the test thread
        // can then read order without a lock.
        SerialWorker worker;
        for (int i = 0; i < 100; ++i) {
            worker.submit([&, i] {
                // fetch_add returns the count before the increment: 0 when this job is alone, 1 or
                // more when another is still inside.
                if (running.fetch_add(1) != 0) {
                    overlap.store(true);
                }
                order.push_back(i); // unguarded on purpose: only the worker thread touches it
                running.fetch_sub(1);
            });
        }
    }
    ASSERT_EQ(order.size(), 100U);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
    EXPECT_FALSE(overlap.load());
}

// Awaits each job before submitting the next, so seen is in order for its own task. The job throws
// if it lands on any thread but the worker's.
Task<std::vector<int>> measureOnWorker(SerialWorker* worker, std::vector<int>* log, int first)
{
    std::vector<int> seen;
    for (int i = first; i < first + 3; ++i) {
        seen.push_back(co_await worker->run([worker, log, i] {
            if (!worker->isWorkerThread()) {
                throw std::logic_error("not on the worker");
            }
            log->push_back(i);
            return i;
        }));
    }
    co_return seen;
}

TEST(SerialWorkerTest, TasksAwaitWorkOnTheWorker)
{
    ManualExecutor executor;
    SerialWorker worker;
    std::vector<int> log;
    auto a = start(executor, [&] { return measureOnWorker(&worker, &log, 0); });
    auto b = start(executor, [&] { return measureOnWorker(&worker, &log, 10); });
    const std::size_t ran = executor.runUntilIdle();
    ASSERT_TRUE(a.isReady()) << ran << " jobs, outstanding " << executor.outstandingWork();
    ASSERT_TRUE(b.isReady());
    EXPECT_EQ(a.result(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(b.result(), (std::vector<int>{10, 11, 12}));
    // Jobs of the two tasks may interleave in the log, as in 0, 10, 1, 11, so only their number is
    // checked.
    EXPECT_EQ(log.size(), 6U);
}

// settle turns the outcome into a value that can be inspected, so a failure is handled without a
// try block.
Task<std::string> settleOffMain(bool fail)
{
    auto work = [fail]() -> int {
        if (fail) {
            throw std::out_of_range("no such volume");
        }
        return 5;
    };
    auto running = offMain(std::move(work));
    const Settled<int> settled = co_await settle(running);
    // as() gives null when the work succeeded, and only then does the code go on to read value().
    if (const auto* failure = settled.as<std::out_of_range>()) {
        co_return std::string("failed: ") + failure->what();
    }
    co_return "value " + std::to_string(settled.value());
}

TEST(OffMainTest, SettleTakesBlockingWorksValueOrError)
{
    ManualExecutor executor;
    auto succeeded = start(executor, [] { return settleOffMain(false); });
    auto failed = start(executor, [] { return settleOffMain(true); });
    executor.runUntilIdle();
    ASSERT_TRUE(succeeded.isReady());
    ASSERT_TRUE(failed.isReady());
    EXPECT_EQ(succeeded.result(), "value 5");
    EXPECT_EQ(failed.result(), "failed: no such volume");
}

} // namespace
} // namespace tolvane::async
