/*
 * Pits a task scope against other threads: pool work, stop requests and one-shot answers that
 * arrive while the scope's owner is being destroyed. ThreadedOwner holds the scope and runs member
 * coroutines that write to its own state after each wait, so resuming one too late would touch a
 * dead object. WorkGate holds pool work in place until a test releases or stops it, and FrameMark
 * logs the moment a frame is destroyed. The tests remove the owner at a chosen or racing moment,
 * drain the executor, and compare the log with the endings allowed.
 */
#include "async/ManualExecutor.h"
#include "async/OffMain.h"
#include "async/OneShot.h"
#include "async/Sleep.h"
#include "async/Task.h"
#include "async/TaskScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::async {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// Blocking work on a pool thread that the test lets go of.
class WorkGate {
public:
    // Returns when released, or when `token` is stopped if `honoursStop`.
    std::string block(const std::stop_token& token, bool honoursStop)
    {
        std::unique_lock lock(mutex_);
        started_ = true;
        // Wakes all waiters, because awaitStarted() and block() share one condition variable with
        // different predicates.
        wakeup_.notify_all();
        if (honoursStop) {
            // This overload also returns when the token is stopped, even with released_ still
            // false. It exists only on condition_variable_any.
            wakeup_.wait(lock, token, [this] { return released_; });
        } else {
            wakeup_.wait(lock, [this] { return released_; });
        }
        // Noted after the wait, so a stop that the work ignored while it was blocked still shows
        // up here.
        sawStop_ = token.stop_requested();
        return released_ ? "released" : "stopped";
    }
    void awaitStarted()
    {
        std::unique_lock lock(mutex_);
        // The predicate covers work that started before this call, whose notification has already
        // gone by.
        wakeup_.wait(lock, [this] { return started_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        wakeup_.notify_all();
    }
    bool sawStop()
    {
        std::lock_guard lock(mutex_);
        return sawStop_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any wakeup_;
    bool started_ = false;
    bool released_ = false;
    bool sawStop_ = false;
};

// Logs when the task's frame lets go of it.
struct FrameMark {
    Log* log;
    std::string name;
    FrameMark(Log* into, std::string what) : log(into), name(std::move(what)) {}
    // A copy would log a second ending for the same frame, so copying is ruled out.
    FrameMark(const FrameMark&) = delete;
    FrameMark& operator=(const FrameMark&) = delete;
    ~FrameMark() { log->push_back(name + " ended"); }
};

// An owner whose member coroutines use `this` after waiting on other threads. Its log is written on
// the executor's thread only.
class ThreadedOwner {
public:
    ThreadedOwner(Executor& executor, Log* log) : log_(log), scope_(executor) {}

    Task<void> startBlocking(WorkGate* gate, bool honoursStop)
    {
        // The lambda and the coroutine both hold a plain this, which keeps nothing alive. They
        // rely on the scope never to resume the task once the owner is gone.
        return scope_.start([this, gate, honoursStop] { return runBlocking(gate, honoursStop); });
    }
    // Hands the last reference to this owner to a pool thread, which drops it there.
    static Task<void> startHandingOver(std::shared_ptr<ThreadedOwner> owner)
    {
        // The reference is taken before the pointer is moved into the lambda, because the
        // parameter is empty from then on. The pointer then passes on into the coroutine, so no
        // reference remains behind in this function.
        ThreadedOwner& self = *owner;
        return self.scope_.start(
            [&self, owner = std::move(owner)]() mutable { return self.handOver(std::move(owner)); });
    }
    Task<void> startAwaitingShot(std::optional<OneShot<int>>* handed)
    {
        return scope_.start([this, handed] { return awaitShot(handed); });
    }
    std::stop_source spawnNap(std::string name) { return scope_.spawn([this, name] { return nap(name); }); }
    void stopAll() { scope_.stopAll(); }

private:
    void note(const std::string& step)
    {
        // Writing to a member as well as to the outside log makes any resumption after the owner's
        // end a use of its freed memory.
        steps_.push_back(step);
        log_->push_back(step);
    }

    Task<void> runBlocking(WorkGate* gate, bool honoursStop)
    {
        // Being the first local, the mark is destroyed last, so its entry comes after the other
        // locals are gone.
        const FrameMark mark(log_, "blocking task");
        auto work = [gate, honoursStop](std::stop_token token) { return gate->block(token, honoursStop); };
        const std::string outcome = co_await offMain(std::move(work));
        note("resumed with " + outcome);
    }

    Task<void> handOver(std::shared_ptr<ThreadedOwner> last)
    {
        const FrameMark mark(log_, "handing task");
        // The closure takes over the frame's only reference, so the reset on the pool thread
        // destroys the owner and its scope there, while this very task is still waiting.
        auto work = [held = std::move(last)]() mutable { held.reset(); };
        co_await offMain(std::move(work));
        note("resumed after the hand-over");
    }

    Task<void> awaitShot(std::optional<OneShot<int>>* handed)
    {
        const FrameMark mark(log_, "shot task");
        // Storing the handle keeps the one-shot open. If it were let go here, the last copy would
        // die unanswered and the await would be cancelled at once.
        auto hand = [handed](OneShot<int> shot) { *handed = std::move(shot); };
        const int value = co_await awaitOneShot<int>(hand);
        note("got " + std::to_string(value));
    }

    Task<void> nap(std::string name)
    {
        const FrameMark mark(log_, name);
        try {
            co_await sleepFor(1h);
        } catch (const Cancelled&) {
            // Uses the owner, so it may run only while the owner exists. An entry ending in
            // "stopped" therefore tells a plain stop from a stop caused by the owner going away.
            note(name + " stopped");
            throw;
        }
        note(name + " woke");
    }

    Log* log_;
    std::vector<std::string> steps_;
    // Declared last and so destroyed first: the scope deals with its tasks while log_ and steps_
    // still exist.
    TaskScope scope_;
};

bool mentions(const Log& log, const std::string& part)
{
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& entry) { return entry.find(part) != std::string::npos; });
}

TEST(ThreadedTaskScopeTest, OffMainWorkThatFinishesAfterTheOwnerIsGoneDoesNotResumeIntoIt)
{
    for (const bool honoursStop : {true, false}) {
        SCOPED_TRACE(honoursStop ? "the work ends at the stop" : "the work ignores the stop");
        ManualExecutor executor;
        Log log;
        WorkGate gate;
        auto owner = std::make_unique<ThreadedOwner>(executor, &log);
        Task<void> task = owner->startBlocking(&gate, honoursStop);
        // Makes sure the work is really blocked on the pool thread. Otherwise the owner could go
        // before the work had begun.
        gate.awaitStarted();
        owner.reset();
        std::thread releaser;
        if (!honoursStop) {
            // The stop was requested when the owner was reset, before this thread exists, so
            // block() sees it however early or late the release lands.
            releaser = std::thread([&gate] {
                std::this_thread::sleep_for(5ms);
                gate.release();
            });
        }
        executor.runUntilIdle(); // waits for the pool thread to post back
        if (releaser.joinable()) {
            releaser.join();
        }
        EXPECT_TRUE(gate.sawStop());
        ASSERT_TRUE(task.isReady());
        // The work may have returned "released" quite normally, yet the task must still end as
        // cancelled, since its continuation belongs to an owner that is gone.
        EXPECT_THROW(task.result(), Cancelled);
        EXPECT_EQ(log, Log{"blocking task ended"});
        EXPECT_EQ(executor.outstandingWork(), 0U);
    }
}

TEST(ThreadedTaskScopeTest, AnOwnerReleasedOnAPoolThreadRefusesItsTasksThere)
{
    ManualExecutor executor;
    Log log;
    auto owner = std::make_shared<ThreadedOwner>(executor, &log);
    (void)owner->spawnNap("sibling");
    // Moves the test's only reference away, which leaves the pool thread to drop the last one.
    Task<void> task = ThreadedOwner::startHandingOver(std::move(owner));
    executor.runUntilIdle();
    ASSERT_TRUE(task.isReady());
    EXPECT_THROW(task.result(), Cancelled);
    // The order in which the two frames end is not part of the check, so the log is sorted before
    // comparing.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (Log{"handing task ended", "sibling ended"}));
    EXPECT_EQ(executor.pendingTimerCount(), 0U);
}

TEST(ThreadedTaskScopeTest, StopRequestsFromOtherThreadsRaceTheOwnerGoing)
{
    constexpr int kTasks = 8;
    constexpr int kThreads = 4;
    for (int round = 0; round < 40; ++round) {
        const bool ownerGoes = round % 2 == 0;
        SCOPED_TRACE(std::string(ownerGoes ? "owner goes" : "scope stopped") + ", round " + std::to_string(round));
        ManualExecutor executor;
        Log log;
        auto owner = std::make_unique<ThreadedOwner>(executor, &log);
        std::vector<std::stop_source> sources;
        for (int i = 0; i < kTasks; ++i) {
            sources.push_back(owner->spawnNap("nap " + std::to_string(i)));
        }
        std::atomic<bool> go{false};
        std::vector<std::thread> stoppers;
        for (int t = 0; t < kThreads; ++t) {
            // The index is captured by value because the loop changes t while the threads are
            // running.
            stoppers.emplace_back([&, t] {
                // Holds the threads back until all are created, so that their requests overlap
                // with what the main thread does next.
                while (!go.load()) {
                    std::this_thread::yield();
                }
                // Strides share the tasks out without overlap: thread 1 stops tasks 1 and 5, and
                // the four threads together cover all eight.
                for (int i = t; i < kTasks; i += kThreads) {
                    sources[i].request_stop();
                }
            });
        }
        go.store(true);
        if (ownerGoes) {
            owner.reset();
        } else {
            // The owner survives in these rounds, so the tasks' own handlers are allowed to run
            // and log.
            owner->stopAll();
        }
        for (std::thread& stopper : stoppers) {
            stopper.join();
        }
        executor.runUntilIdle();
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& entry) { return entry.ends_with(" ended"); }),
                  kTasks);
        // Whichever stop came first, a task whose owner is gone runs no handler of its own.
        EXPECT_EQ(mentions(log, "stopped"), !ownerGoes);
        // The clock is never advanced, so an hour-long nap can end only by being stopped.
        EXPECT_FALSE(mentions(log, "woke"));
        EXPECT_EQ(executor.pendingTimerCount(), 0U);
    }
}

TEST(ThreadedTaskScopeTest, AOneShotAnsweredOnAnotherThreadAsTheOwnerGoesIsRefused)
{
    enum class Order { answerFirst, ownerFirst, racing };
    for (int round = 0; round < 30; ++round) {
        const auto order = static_cast<Order>(round % 3);
        SCOPED_TRACE("round " + std::to_string(round));
        ManualExecutor executor;
        Log log;
        std::optional<OneShot<int>> handed;
        auto owner = std::make_unique<ThreadedOwner>(executor, &log);
        Task<void> task = owner->startAwaitingShot(&handed);
        ASSERT_TRUE(handed.has_value());
        std::atomic<bool> go{false};
        std::atomic<bool> accepted{false};
        std::thread producer([&go, &accepted, shot = *handed] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            accepted.store(shot.resume(7));
        });
        // Drops the test's copy, leaving the producer's as the one that can still answer.
        handed.reset();
        if (order == Order::ownerFirst) {
            owner.reset();
        }
        go.store(true);
        if (order == Order::answerFirst) {
            // Joining here guarantees that the answer was accepted before the owner goes. The task
            // has still not resumed, because the executor has not been drained.
            producer.join();
            EXPECT_TRUE(accepted.load());
        }
        // Does nothing in the ownerFirst rounds, where the pointer is already empty.
        owner.reset();
        if (producer.joinable()) {
            producer.join();
        }
        // The racing rounds make no claim about acceptance, as either side may win.
        if (order == Order::ownerFirst) {
            EXPECT_FALSE(accepted.load());
        }
        executor.runUntilIdle();
        ASSERT_TRUE(task.isReady());
        // Holds in all three orders: even an accepted answer must not reach a task whose owner
        // went before it could resume.
        EXPECT_THROW(task.result(), Cancelled);
        EXPECT_EQ(log, Log{"shot task ended"});
    }
}

} // namespace
} // namespace tolvane::async
