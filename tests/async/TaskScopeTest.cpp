#include "AsyncTestSupport.h"
#include "async/ManualExecutor.h"
#include "async/OneShot.h"
#include "async/Settle.h"
#include "async/Sleep.h"
#include "async/Task.h"
#include "async/TaskScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane::async {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// A local of a task: logs when the task's frame lets go of it, however the task ended.
struct EndMark {
    Log* log;
    std::string name;
    EndMark(Log* into, std::string what) : log(into), name(std::move(what)) {}
    EndMark(const EndMark&) = delete;
    EndMark& operator=(const EndMark&) = delete;
    ~EndMark() { log->push_back(name + " ended"); }
};

// Stopped together, tasks wake in no promised order.
Log sorted(Log log)
{
    std::sort(log.begin(), log.end());
    return log;
}

// Work that belongs to nobody's scope.
Task<void> independentWork(Log* log, std::chrono::seconds delay, bool fails)
{
    co_await sleepFor(delay);
    if (fails) {
        throw std::runtime_error("disk full");
    }
    log->push_back("independent work finished");
}

// Where a task of the owner waits when the owner goes.
enum class Parking { sleep, oneShotHeldByOwner, oneShotHeldOutside, yield, memberChild, independentTask };

struct ParkingCase {
    const char* name;
    Parking parking;
    // The owner goes before the task's first wake-up has run.
    bool destroyBeforeRunning;
};

// An object whose member coroutines use `this` after every suspension, as the app's state objects
// do. Every step goes through `note`, which writes into the object: a resumption into a destroyed
// owner shows in the log and, under ASan, as a use after free.
class ScopedOwner {
public:
    ScopedOwner(Executor& executor, Log* log) : executor_(executor), log_(log), scope_(executor) {}

    Task<void> startParked(Parking parking)
    {
        return scope_.start([this, parking] { return park(parking, false); });
    }
    Task<void> startFailingParked() { return scope_.start([this] { return park(Parking::independentTask, true); }); }
    std::stop_source spawnNap(std::string name, std::chrono::seconds delay)
    {
        return scope_.spawn([this, name, delay] { return nap(name, delay); });
    }
    Task<std::string> startGuarded() { return scope_.start([this] { return guarded(); }); }
    Task<void> startParentOfChildren() { return scope_.start([this] { return parentOfChildren(); }); }
    Task<void> startReleasing(std::unique_ptr<ScopedOwner>* holder, bool continueAfter)
    {
        return scope_.start([this, holder, continueAfter] { return releaseSelf(holder, log_, continueAfter); });
    }
    void keepReleasing(std::unique_ptr<ScopedOwner>* holder, bool continueAfter)
    {
        kept_ = startReleasing(holder, continueAfter);
    }
    Task<void> startStoppingAll() { return scope_.start([this] { return stopAllFromInside(); }); }
    Task<void> startCatchingAll(Log* log) { return scope_.start([log] { return catchAllAndRethrow(log); }); }

    // For other objects' tasks to await: a child of the caller that belongs to this scope.
    Task<int> answer(std::chrono::seconds delay)
    {
        return scope_.call([this, delay] { return answerAfter(delay); });
    }

    void stopAll() { scope_.stopAll(); }
    bool hasRunningTasks() const { return scope_.hasRunningTasks(); }
    std::optional<OneShot<int>>& outsideShot() { return outsideShot_; }

private:
    void note(const std::string& step)
    {
        steps_.push_back(step);
        log_->push_back(step);
    }

    Task<void> park(Parking parking, bool failing)
    {
        const EndMark mark(log_, "parked task");
        note("parked");
        switch (parking) {
        case Parking::sleep:
            co_await sleepFor(1h);
            break;
        case Parking::oneShotHeldByOwner: {
            auto keep = [this](OneShot<int> shot) { ownShot_ = std::move(shot); };
            const int value = co_await awaitOneShot<int>(keep);
            note("got " + std::to_string(value));
            break;
        }
        case Parking::oneShotHeldOutside: {
            auto hand = [this](OneShot<int> shot) { outsideShot_ = std::move(shot); };
            const int value = co_await awaitOneShot<int>(hand);
            note("got " + std::to_string(value));
            break;
        }
        case Parking::yield:
            co_await yieldNow();
            break;
        case Parking::memberChild: {
            auto napping = nap("child", 1h);
            co_await napping;
            break;
        }
        case Parking::independentTask: {
            // Started with async::start, it is not the owner's: it runs on when the owner goes.
            auto work = async::start(executor_, [log = log_, failing] { return independentWork(log, 5s, failing); });
            co_await work;
            break;
        }
        }
        note("resumed");
    }

    Task<void> nap(std::string name, std::chrono::seconds delay)
    {
        const EndMark mark(log_, name);
        try {
            co_await sleepFor(delay);
        } catch (const Cancelled&) {
            note(name + " stopped");
            throw;
        }
        note(name + " woke");
    }

    // Handlers a member coroutine writes for its own errors and stops.
    Task<std::string> guarded()
    {
        std::string outcome;
        try {
            co_await sleepFor(1h);
            outcome = "slept";
        } catch (const Cancelled&) {
            note("Cancelled handler ran");
            outcome = "stopped";
        } catch (const std::exception&) {
            note("std::exception handler ran");
            outcome = "failed";
        }
        note("went on after the handlers");
        co_return outcome;
    }

    Task<void> parentOfChildren()
    {
        // Dropped at once: detached, but still a task of this scope.
        (void)nap("detached child", 2h);
        auto napping = nap("awaited child", 1h);
        co_await napping;
        note("parent went on");
    }

    // Ends by letting go of its own owner, the way a workflow's last step may release the object
    // that holds it. `log` is a parameter: once the owner is gone, nothing of it may be read.
    Task<void> releaseSelf(std::unique_ptr<ScopedOwner>* holder, Log* log, bool continueAfter)
    {
        co_await sleepFor(1s);
        note("releasing");
        holder->reset();
        log->push_back("released");
        if (continueAfter) {
            // A coroutine called now would start in a scope that is gone: not a line of it runs.
            co_await independentStep(log);
            log->push_back("went on after the release");
        }
    }

    static Task<void> independentStep(Log* log)
    {
        log->push_back("step started");
        co_return;
    }

    static Task<void> catchAllAndRethrow(Log* log)
    {
        try {
            co_await sleepFor(1h);
        } catch (...) {
            log->push_back("catch (...) saw it");
            throw;
        }
    }

    Task<void> stopAllFromInside()
    {
        scope_.stopAll();
        try {
            co_await sleepFor(1s);
            note("stopper slept");
        } catch (const Cancelled&) {
            note("stopper cancelled too");
        }
    }

    Task<int> answerAfter(std::chrono::seconds delay)
    {
        const EndMark mark(log_, "answer");
        try {
            co_await sleepFor(delay);
        } catch (const Cancelled&) {
            note("answer stopped");
            throw;
        }
        note("answer ready");
        co_return 42;
    }

    Executor& executor_;
    Log* log_;
    std::vector<std::string> steps_;
    std::optional<OneShot<int>> ownShot_;
    std::optional<OneShot<int>> outsideShot_;
    std::optional<Task<void>> kept_;
    // Last: goes first, while everything its tasks may touch is still whole.
    TaskScope scope_;
};

TEST(TaskScopeTest, WhenTheOwnerGoesItsTasksStopAndNoneResumesIntoIt)
{
    const ParkingCase cases[] = {
        {"sleep", Parking::sleep, false},
        {"OneShot held by the owner", Parking::oneShotHeldByOwner, false},
        {"OneShot held outside", Parking::oneShotHeldOutside, false},
        {"yield", Parking::yield, true},
        {"awaited member child", Parking::memberChild, false},
        {"independent task", Parking::independentTask, false},
    };
    for (const ParkingCase& parkingCase : cases) {
        SCOPED_TRACE(parkingCase.name);
        test::CapturedUnhandled unhandled;
        ManualExecutor executor;
        Log log;
        auto owner = std::make_unique<ScopedOwner>(executor, &log);
        Task<void> task = owner->startParked(parkingCase.parking);
        if (!parkingCase.destroyBeforeRunning) {
            executor.runUntilIdle();
        }
        EXPECT_TRUE(owner->hasRunningTasks());
        std::optional<OneShot<int>> outside = owner->outsideShot();
        owner.reset();
        executor.runUntilIdle();

        if (parkingCase.parking == Parking::independentTask) {
            // The owner's task waits for work it does not own, which finishes; then it is refused.
            EXPECT_FALSE(task.isReady());
            executor.advance(5s);
            EXPECT_EQ(log.back(), "parked task ended");
            EXPECT_EQ(log[log.size() - 2], "independent work finished");
        } else {
            // At once: no time passes, the sleep's timer is dropped.
            EXPECT_EQ(executor.now(), Executor::TimePoint{});
            EXPECT_EQ(executor.pendingTimerCount(), 0U);
        }
        if (parkingCase.parking == Parking::memberChild) {
            EXPECT_NE(std::find(log.begin(), log.end(), "child ended"), log.end());
        }
        ASSERT_TRUE(task.isReady());
        EXPECT_THROW(task.result(), Cancelled);
        if (outside) {
            EXPECT_FALSE(outside->resume(7));
        }
        for (const std::string& entry : log) {
            EXPECT_EQ(entry.find("resumed"), std::string::npos) << entry;
            EXPECT_EQ(entry.find("woke"), std::string::npos) << entry;
            EXPECT_EQ(entry.find("got"), std::string::npos) << entry;
            EXPECT_EQ(entry.find("stopped"), std::string::npos) << entry;
        }
        EXPECT_NE(std::find(log.begin(), log.end(), "parked task ended"), log.end());
        EXPECT_EQ(executor.pendingTimerCount(), 0U);
        EXPECT_TRUE(unhandled.entries().empty());
    }
}

TEST(TaskScopeTest, AMemberCoroutinesHandlersRunWhenItIsStoppedButNotOnceItsOwnerIsGone)
{
    ManualExecutor executor;
    Log log;
    auto owner = std::make_unique<ScopedOwner>(executor, &log);
    Task<std::string> stopped = owner->startGuarded();
    owner->stopAll();
    executor.runUntilIdle();
    ASSERT_TRUE(stopped.isReady());
    EXPECT_EQ(stopped.result(), "stopped");
    EXPECT_EQ(log, (Log{"Cancelled handler ran", "went on after the handlers"}));

    log.clear();
    Task<std::string> orphaned = owner->startGuarded();
    Task<void> catchingAll = owner->startCatchingAll(&log);
    owner.reset();
    executor.runUntilIdle();
    ASSERT_TRUE(orphaned.isReady());
    EXPECT_THROW(orphaned.result(), Cancelled);
    ASSERT_TRUE(catchingAll.isReady());
    EXPECT_THROW(catchingAll.result(), Cancelled);
    // Only a catch (...) sees the refusal, and passes it on.
    EXPECT_EQ(log, Log{"catch (...) saw it"});
}

TEST(TaskScopeTest, ChildrenShareTheScopesCancellationAndRefusal)
{
    {
        // Stopped, the owner still there: the children unwind with Cancelled, and so does the parent.
        ManualExecutor executor;
        Log log;
        auto owner = std::make_unique<ScopedOwner>(executor, &log);
        Task<void> parent = owner->startParentOfChildren();
        executor.runUntilIdle();
        owner->stopAll();
        executor.runUntilIdle();
        ASSERT_TRUE(parent.isReady());
        EXPECT_THROW(parent.result(), Cancelled);
        EXPECT_EQ(sorted(log), (Log{"awaited child ended", "awaited child stopped", "detached child ended",
                                    "detached child stopped"}));
        EXPECT_FALSE(owner->hasRunningTasks());
        EXPECT_EQ(executor.pendingTimerCount(), 0U);
    }
    {
        // The owner gone: neither the children nor the parent go on.
        ManualExecutor executor;
        Log log;
        auto owner = std::make_unique<ScopedOwner>(executor, &log);
        Task<void> parent = owner->startParentOfChildren();
        executor.advance(30min);
        owner.reset();
        executor.runUntilIdle();
        ASSERT_TRUE(parent.isReady());
        EXPECT_THROW(parent.result(), Cancelled);
        EXPECT_EQ(sorted(log), (Log{"awaited child ended", "detached child ended"}));
        EXPECT_EQ(executor.pendingTimerCount(), 0U);
    }
}

TEST(TaskScopeTest, ATaskMayReleaseItsOwnOwner)
{
    struct Case {
        bool continueAfter;
        bool keptByOwner;
        Log expected;
    };
    const Case cases[] = {
        {false, false, {"releasing", "released", "sibling ended"}},
        {false, true, {"releasing", "released", "sibling ended"}},
        // Nothing after the next suspension, nor in a coroutine it calls.
        {true, false, {"releasing", "released", "sibling ended"}},
        {true, true, {"releasing", "released", "sibling ended"}},
    };
    for (const Case& releaseCase : cases) {
        SCOPED_TRACE(std::string(releaseCase.continueAfter ? "goes on" : "ends") + " after the release, task " +
                     (releaseCase.keptByOwner ? "kept by the owner" : "kept outside"));
        test::CapturedUnhandled unhandled;
        ManualExecutor executor;
        Log log;
        auto owner = std::make_unique<ScopedOwner>(executor, &log);
        (void)owner->spawnNap("sibling", 1h);
        std::optional<Task<void>> outside;
        if (releaseCase.keptByOwner) {
            owner->keepReleasing(&owner, releaseCase.continueAfter);
        } else {
            outside = owner->startReleasing(&owner, releaseCase.continueAfter);
        }
        executor.advance(1s);
        EXPECT_EQ(owner, nullptr);
        EXPECT_EQ(log, releaseCase.expected);
        if (outside) {
            ASSERT_TRUE(outside->isReady());
            if (releaseCase.continueAfter) {
                EXPECT_THROW(outside->result(), Cancelled);
            } else {
                EXPECT_NO_THROW(outside->result());
            }
        }
        EXPECT_EQ(executor.pendingTimerCount(), 0U);
        EXPECT_TRUE(unhandled.entries().empty());
    }
}

// Another object's task: awaits the owner's answer (a child of this task that belongs to the
// owner's scope) and says how it ended. Reads `owner` only before its first suspension.
Task<std::string> answerSeenFromOutside(ScopedOwner* owner, bool settleIt)
{
    auto answering = owner->answer(1h);
    std::string outcome;
    if (settleIt) {
        const Settled<int> settled = co_await settle(answering);
        outcome = settled.is<Cancelled>() ? "cancelled" : std::to_string(settled.value());
    } else {
        try {
            const int value = co_await answering;
            outcome = std::to_string(value);
        } catch (const Cancelled&) {
            outcome = "cancelled";
        }
    }
    co_return outcome + (isCancellationRequested() ? ", caller stopped" : ", caller running");
}

TEST(TaskScopeTest, ATaskAwaitingTheScopesWorkFromOutsideSeesCancelled)
{
    enum class Ending { answered, ownerGone, scopeStopped, callerStopped };
    struct Case {
        const char* name;
        Ending ending;
        std::string expected;
        // The answer's own Cancelled handler ran: only while its owner is there.
        bool handlerRan;
    };
    const Case cases[] = {
        {"answered", Ending::answered, "42, caller running", false},
        {"owner gone", Ending::ownerGone, "cancelled, caller running", false},
        {"scope stopped", Ending::scopeStopped, "cancelled, caller running", true},
        {"caller stopped", Ending::callerStopped, "cancelled, caller stopped", true},
    };
    for (const Case& endingCase : cases) {
        for (const bool settleIt : {false, true}) {
            SCOPED_TRACE(std::string(endingCase.name) + (settleIt ? ", settled" : ", awaited"));
            ManualExecutor executor;
            Log log;
            auto owner = std::make_unique<ScopedOwner>(executor, &log);
            auto caller = start(executor, [&] { return answerSeenFromOutside(owner.get(), settleIt); });
            executor.runUntilIdle();
            switch (endingCase.ending) {
            case Ending::answered:
                executor.advance(1h);
                break;
            case Ending::ownerGone:
                owner.reset();
                break;
            case Ending::scopeStopped:
                owner->stopAll();
                break;
            case Ending::callerStopped:
                caller.requestStop();
                break;
            }
            executor.runUntilIdle();
            ASSERT_TRUE(caller.isReady());
            EXPECT_EQ(caller.result(), endingCase.expected);
            EXPECT_EQ(std::find(log.begin(), log.end(), "answer stopped") != log.end(), endingCase.handlerRan);
            EXPECT_EQ(log.back(), "answer ended");
        }
    }
}

Task<bool> settlesAsCancelled(Task<void>* task)
{
    const Settled<void> settled = co_await settle(*task);
    co_return settled.is<Cancelled>();
}

TEST(TaskScopeTest, ARootTaskOfAGoneScopeSettlesAsCancelled)
{
    ManualExecutor executor;
    Log log;
    auto owner = std::make_unique<ScopedOwner>(executor, &log);
    Task<void> parked = owner->startParked(Parking::sleep);
    auto waiter = start(executor, [&] { return settlesAsCancelled(&parked); });
    owner.reset();
    executor.runUntilIdle();
    ASSERT_TRUE(waiter.isReady());
    EXPECT_TRUE(waiter.result());
}

TEST(TaskScopeTest, StopAllStopsTheRunningTasksAndLeavesTheScopeUsable)
{
    ManualExecutor executor;
    Log log;
    auto owner = std::make_unique<ScopedOwner>(executor, &log);
    EXPECT_FALSE(owner->hasRunningTasks());
    (void)owner->spawnNap("a", 1h);
    (void)owner->spawnNap("b", 1h);
    // Draining the executor leaves parked tasks parked.
    executor.runUntilIdle();
    EXPECT_TRUE(owner->hasRunningTasks());

    owner->stopAll();
    executor.runUntilIdle();
    EXPECT_FALSE(owner->hasRunningTasks());
    EXPECT_EQ(sorted(log), (Log{"a ended", "a stopped", "b ended", "b stopped"}));
    EXPECT_EQ(executor.pendingTimerCount(), 0U);

    // Tasks started afterwards are not stopped.
    log.clear();
    (void)owner->spawnNap("c", 1s);
    EXPECT_TRUE(owner->hasRunningTasks());
    executor.advance(1s);
    EXPECT_EQ(log, (Log{"c woke", "c ended"}));
    EXPECT_FALSE(owner->hasRunningTasks());

    // Called from one of the scope's tasks, it stops that task too.
    log.clear();
    (void)owner->spawnNap("d", 1h);
    Task<void> stopper = owner->startStoppingAll();
    executor.runUntilIdle();
    ASSERT_TRUE(stopper.isReady());
    EXPECT_EQ(sorted(log), (Log{"d ended", "d stopped", "stopper cancelled too"}));
    EXPECT_FALSE(owner->hasRunningTasks());

    // One task's own stop source stops that task alone.
    log.clear();
    const std::stop_source e = owner->spawnNap("e", 1h);
    (void)owner->spawnNap("f", 1s);
    std::stop_source(e).request_stop();
    executor.advance(1s);
    EXPECT_EQ(log, (Log{"e stopped", "e ended", "f woke", "f ended"}));
}

TEST(TaskScopeTest, ErrorsARefusalDropsReachTheUnhandledExceptionHandler)
{
    test::CapturedUnhandled unhandled;
    ManualExecutor executor;
    Log log;
    auto owner = std::make_unique<ScopedOwner>(executor, &log);
    Task<void> parked = owner->startFailingParked();
    executor.runUntilIdle();
    owner.reset();
    executor.advance(5s);
    ASSERT_TRUE(parked.isReady());
    EXPECT_THROW(parked.result(), Cancelled);
    // The work it awaited failed after its owner was gone: nobody else will read that.
    EXPECT_EQ(unhandled.entries(), std::vector<std::string>{"task whose owner is gone: disk full"});
}

} // namespace
} // namespace tolvane::async
