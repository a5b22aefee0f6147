// The periodic saves on virtual time, with a save that runs until the test ends it: when timers
// are armed and fire, what a firing does in each state, one save per volume at a time, waiting and
// cancelling, the runtime after each end, the interval guard, late progress, and the claim of
// another process.
#include "app/state/PeriodicSyncScheduler.h"

#include "async/ManualExecutor.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "observability/Log.h"
#include "support/ParkedChild.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"
#include "support/doubles/FakeVolumeStore.h"
#include "support/doubles/RecordingRuntimeStore.h"
#include "support/doubles/VirtualTime.h"
#include "usecases/SaveProgressRunner.h"
#include "util/OperationCancelled.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A save that reports through the progress runner and runs until the test ends it (or its task is
// stopped, which ends it with Cancelled).
class FakeBackgroundSync {
 public:
  // One started save. The sink does nothing and end is empty until waitForEnd has run; from then
  // on the test can send progress and finish the save. It is shared between the list, the
  // operation and the test, so it stays valid after the save is over.
  struct Call {
    Volume volume;
    RCloneProgressSink sink;
    std::optional<async::OneShot<>> end;
  };

  // The returned function points back to this object, so the fake must outlive the scheduler that
  // holds it. The work is done in a static coroutine whose parameters are copied into its frame,
  // so a suspended save does not depend on the lambda object.
  BackgroundSync sync() {
    return [this](std::shared_ptr<VolumeRuntimeStoring> runtimeStore, Volume volume) {
      return run(this, std::move(runtimeStore), std::move(volume));
    };
  }

  [[nodiscard]] std::size_t count() const { return calls.size(); }
  // Needs at least one started save, since back on an empty vector is undefined. Tests therefore
  // assert the count first.
  Call& last() { return *calls.back(); }
  // Valid once the save is waiting, because end is empty before that. The scheduler's reaction
  // becomes visible after the executor has run again.
  void succeed() { last().end->resume(); }
  // Ends the newest save by having the error thrown where waitForEnd is suspended, so it travels
  // through the progress runner as a failing save's error would.
  template <class Error>
  void fail(Error error) {
    last().end->fail(std::make_exception_ptr(std::move(error)));
  }

  std::vector<std::shared_ptr<Call>> calls;

 private:
  static async::Task<void> run(FakeBackgroundSync* fake, std::shared_ptr<VolumeRuntimeStoring> runtimeStore,
                               Volume volume) {
    auto call = std::make_shared<Call>(Call{volume, RCloneProgressSink::noop(), std::nullopt});
    // Recorded before the progress runner starts, so count covers each save the scheduler asked
    // for, whatever happens to it afterwards.
    fake->calls.push_back(call);
    SaveOperation operation = [call](SaveProgress progress) { return waitForEnd(call, std::move(progress)); };
    auto running = runWithSaveProgress(std::move(runtimeStore), volume.id(), std::move(operation));
    (void)co_await running;
  }
  // Publishes the sink, then suspends and leaves the means of resuming in the call. The call is
  // held by value, which keeps it alive for as long as the coroutine is suspended.
  static async::Task<void> waitForEnd(std::shared_ptr<Call> call, SaveProgress progress) {
    call->sink = progress.sink;
    auto keep = [call](async::OneShot<> end) { call->end.emplace(end); };
    co_await async::awaitOneShot<void>(std::move(keep));
  }
};

VolumeOptions periodicOptions(std::int64_t minutes = 15) {
  VolumeOptions options;
  options.syncEnabled = true;
  options.periodicSyncEnabled = true;
  options.periodicSyncIntervalMinutes = minutes;
  return options;
}

// One mounted volume with a 15 minute interval, a scheduler and fakes around it. Member order
// matters: the scheduler is created last from the executor, the runtimes and the saves, and so is
// destroyed before them.
class PeriodicSyncSchedulerTest : public ::testing::Test {
 protected:
  // A firing starts a save only for a volume that is both in the store and mounted, so both are
  // set up here.
  void SetUp() override {
    store->list().push_back(volume);
    setState(MountState::mounted());
  }
  // A save still running is stopped with its scheduler; its task ends once the executor runs.
  void TearDown() override {
    scheduler.reset();
    executor.runUntilIdle();
  }

  void setState(MountState state, const Uuid& id) {
    runtimes->update(id, [state](VolumeRuntime& runtime) { runtime.mountState = state; });
  }
  void setState(MountState state) { setState(state, volume.id()); }
  [[nodiscard]] VolumeRuntime runtime() const { return runtimes->runtime(volume.id()); }

  // Runs one of the scheduler's operations that must finish without virtual time passing. The
  // readiness check comes first because the result of an unfinished task cannot be taken; taking
  // it rethrows an error of the operation.
  void run(async::Task<void> (PeriodicSyncScheduler::*operation)(Uuid), const Uuid& id) {
    auto task = test::startOn(executor, [&] { return ((*scheduler).*operation)(id); });
    ASSERT_TRUE(task.isReady());
    task.result();
  }
  void schedule(const Volume& scheduled) {
    auto task = test::startOn(executor, [&] { return scheduler->schedule(scheduled, store); });
    ASSERT_TRUE(task.isReady());
  }
  void schedule() { schedule(volume); }

  // The fields of a save in progress, a measured usage and a last save.
  void dirtyProgress() {
    // Each field gets a value unlike its default, so a reset shows, and so does a field wrongly
    // cleared along with the others.
    runtimes->update(volume.id(), [](VolumeRuntime& runtime) {
      runtime.syncProgressBytes = 7;
      runtime.syncOverallFraction = 0.5;
      runtime.syncStage = SaveSyncStage::saving;
      runtime.capacityUsedBytes = 99;
      runtime.isCapacityUsedBytesComputed = true;
      runtime.lastSaveByteCount = 1234;
      runtime.lastUnmountOutcome = UnmountOutcome::clean;
    });
  }
  // The save's progress goes; the last measured usage stays (the sidebar keeps showing it rather
  // than "----" until the next measurement), and so does what the last save reported.
  void expectResetKeepingTheLastSave(const VolumeRuntime& state) {
    EXPECT_EQ(state.syncProgressBytes, 0);
    EXPECT_EQ(state.syncOverallFraction, std::nullopt);
    EXPECT_EQ(state.syncStage, std::nullopt);
    EXPECT_EQ(state.capacityUsedBytes, 99);
    EXPECT_TRUE(state.isCapacityUsedBytesComputed);
    EXPECT_EQ(state.lastSaveByteCount, 1234);
    EXPECT_EQ(state.lastUnmountOutcome, UnmountOutcome::clean);
  }

  async::ManualExecutor executor;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<test::RecordingRuntimeStore> runtimes = std::make_shared<test::RecordingRuntimeStore>();
  Volume volume{Uuid::random(), VolumeSize{64, SizeUnit::MB}, "/tmp/periodic-Work", std::nullopt, periodicOptions()};
  std::shared_ptr<test::FakeVolumeStore> store = std::make_shared<test::FakeVolumeStore>();
  FakeBackgroundSync saves;
  std::shared_ptr<PeriodicSyncScheduler> scheduler =
      PeriodicSyncScheduler::create(executor, runtimes, saves.sync(), nullptr);
};

TEST_F(PeriodicSyncSchedulerTest, TheFirstSaveComesOneIntervalAfterSchedulingAndEndsMounted) {
  int changes = 0;
  const async::Connection observing = scheduler->observe([&changes] { ++changes; });
  dirtyProgress();
  schedule();
  // Arming the timer counts as one change for observers.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(scheduler->isScheduled(volume.id()));
  EXPECT_EQ(scheduler->scheduledInterval(volume.id()), std::chrono::minutes(15));

  // Stopping one second short and then adding that second pins the firing to exactly 15 minutes.
  executor.advance(15min - 1s);
  EXPECT_EQ(saves.count(), 0u);
  executor.advance(1s);
  ASSERT_EQ(saves.count(), 1u);
  EXPECT_EQ(saves.last().volume, volume);
  EXPECT_TRUE(scheduler->isSyncing(volume.id()));
  // The state holds -1 until the first progress report arrives.
  EXPECT_EQ(runtime().mountState, MountState::syncing(-1));
  expectResetKeepingTheLastSave(runtime());

  // Made dirty again so that the clearing at the end of the save is tested apart from the one at
  // its start.
  dirtyProgress();
  saves.succeed();
  executor.runUntilIdle();
  EXPECT_FALSE(scheduler->isSyncing(volume.id()));
  EXPECT_EQ(runtime().mountState, MountState::mounted());
  expectResetKeepingTheLastSave(runtime());
  // Armed, save started, save ended.
  EXPECT_EQ(changes, 3);

  // The timer keeps going.
  executor.advance(15min);
  EXPECT_EQ(saves.count(), 2u);
}

TEST_F(PeriodicSyncSchedulerTest, SchedulingAgainRestartsTheIntervalAndKeepsARunningSave) {
  schedule();
  executor.advance(10min);
  // Rescheduling at minute 10 moves the firing from minute 15 to minute 25. Nothing happens after
  // the next 5 minutes, and the save comes after 10 more.
  schedule();
  executor.advance(5min);
  EXPECT_EQ(saves.count(), 0u);
  executor.advance(10min);
  ASSERT_EQ(saves.count(), 1u);

  // Scheduling while the save runs (the runtime says syncing) keeps the save and re-arms the timer.
  schedule();
  EXPECT_TRUE(scheduler->isSyncing(volume.id()));
  EXPECT_TRUE(scheduler->isScheduled(volume.id()));
  saves.succeed();
  executor.runUntilIdle();
  // The timer counts from the scheduling call made during the save, not from the end of the save;
  // no virtual time passed in between, so 15 minutes are enough.
  executor.advance(15min);
  EXPECT_EQ(saves.count(), 2u);
}

TEST_F(PeriodicSyncSchedulerTest, AVolumeThatDoesNotQualifyLosesItsTimer) {
  // Each case breaks a single condition of a volume that otherwise qualifies, so a failure points
  // to that condition.
  struct Case {
    const char* name;
    MountState state;
    bool sync;
    bool periodic;
  };
  const Case cases[] = {
      {"unmounted", MountState::unmounted(), true, true},
      {"mounting", MountState::mountingFromDisk(10), true, true},
      {"unmounting", MountState::unmountingToDisk(-1), true, true},
      {"sync off", MountState::mounted(), false, true},
      {"periodic off", MountState::mounted(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an armed timer; otherwise the final check would pass even if
    // scheduling did nothing.
    setState(MountState::mounted());
    schedule();
    ASSERT_TRUE(scheduler->isScheduled(volume.id()));
    setState(c.state);
    Volume changed = volume;
    changed.options.syncEnabled = c.sync;
    changed.options.periodicSyncEnabled = c.periodic;
    schedule(changed);
    EXPECT_FALSE(scheduler->isScheduled(volume.id()));
    // An hour covers four intervals, so a timer that was merely hidden from isScheduled would show
    // up as a save.
    executor.advance(1h);
    EXPECT_EQ(saves.count(), 0u);
  }
}

TEST_F(PeriodicSyncSchedulerTest, AFiringOutsideTheMountedStateDoesNothingAndKeepsTheTimer) {
  schedule();
  // A firing treats these states differently from a call to schedule: schedule removes the timer
  // of an unmounted volume, while a firing passes over it and tries again at the next interval.
  for (const MountState state : {MountState::syncing(40), MountState::mountingFromDisk(-1),
                                 MountState::unmountingToDisk(3), MountState::unmounted()}) {
    SCOPED_TRACE(std::string(state.stateName()));
    setState(state);
    executor.advance(15min);
    EXPECT_EQ(saves.count(), 0u);
    EXPECT_EQ(runtime().mountState, state);
    EXPECT_TRUE(scheduler->isScheduled(volume.id()));
  }
  setState(MountState::mounted());
  executor.advance(15min);
  EXPECT_EQ(saves.count(), 1u);
}

TEST_F(PeriodicSyncSchedulerTest, AFiringForAVolumeGoneFromTheStoreDoesNothingAndKeepsTheTimer) {
  schedule();
  store->list().clear();
  // Three firings pass without finding the volume. The timer survives them, so saving resumes
  // without a new schedule call once the volume is back.
  executor.advance(45min);
  EXPECT_EQ(saves.count(), 0u);
  EXPECT_TRUE(scheduler->isScheduled(volume.id()));
  store->list().push_back(volume);
  executor.advance(15min);
  EXPECT_EQ(saves.count(), 1u);
}

TEST_F(PeriodicSyncSchedulerTest, OptionsTurnedOffInTheStoreRemoveTheTimerAtTheNextFiringWithoutASave) {
  for (const bool periodicOff : {true, false}) {
    SCOPED_TRACE(periodicOff ? "periodic off" : "sync off");
    // Puts back the original volume, since the previous pass switched off one of its options in
    // the store.
    store->list() = {volume};
    schedule();
    store->update(volume.id(), [periodicOff](Volume& stored) {
      (periodicOff ? stored.options.periodicSyncEnabled : stored.options.syncEnabled) = false;
    });
    // Nobody calls schedule after the change. The firing reads the options from the store and
    // removes the timer itself.
    executor.advance(15min);
    EXPECT_EQ(saves.count(), 0u);
    EXPECT_FALSE(scheduler->isScheduled(volume.id()));
  }
}

TEST_F(PeriodicSyncSchedulerTest, TheSaveTakesTheVolumeAsTheStoreHoldsItAtTheFiring) {
  schedule();
  // The timer was armed with the old copy of the volume. The save must see the new name, so the
  // firing has to look the volume up again.
  store->update(volume.id(), [](Volume& stored) { stored.customName = "Renamed"; });
  executor.advance(15min);
  ASSERT_EQ(saves.count(), 1u);
  EXPECT_EQ(saves.last().volume.customName, "Renamed");
}

TEST_F(PeriodicSyncSchedulerTest, AtMostOneSavePerVolumeRunsEvenWhenSomethingElseSetsMounted) {
  schedule();
  executor.advance(15min);
  ASSERT_EQ(saves.count(), 1u);
  // Two firings fall into the running save and are skipped, as the state is syncing.
  executor.advance(30min);
  EXPECT_EQ(saves.count(), 1u);
  // A use case that puts the state back does not let a second save start beside the first.
  setState(MountState::mounted());
  // Now the state alone would allow a save. What still prevents it is the scheduler's own record
  // of the running one, so the check must not rest on the mount state.
  executor.advance(15min);
  EXPECT_EQ(saves.count(), 1u);
  saves.succeed();
  executor.runUntilIdle();
  executor.advance(15min);
  EXPECT_EQ(saves.count(), 2u);
}

TEST_F(PeriodicSyncSchedulerTest, EachVolumeHasItsOwnTimerAndSave) {
  const Volume other(Uuid::random(), VolumeSize{16, SizeUnit::MB}, "/tmp/periodic-Other", std::nullopt,
                     periodicOptions(5));
  store->list().push_back(other);
  setState(MountState::mounted(), other.id());
  schedule();
  schedule(other);
  // The other volume fires at minutes 5, 10 and 15, but its first save is still running at the
  // later two. That leaves one save each, with the 5 minute volume first in the list.
  executor.advance(15min);
  ASSERT_EQ(saves.count(), 2u);
  EXPECT_EQ(saves.calls[0]->volume.id(), other.id());
  EXPECT_EQ(saves.calls[1]->volume.id(), volume.id());
  // Unscheduling touches neither the other volume's timer nor the save already running for this
  // one.
  run(&PeriodicSyncScheduler::unschedule, other.id());
  EXPECT_TRUE(scheduler->isScheduled(volume.id()));
  EXPECT_TRUE(scheduler->isSyncing(other.id()));
}

TEST_F(PeriodicSyncSchedulerTest, AwaitingARunningSyncReturnsWhenItEnds) {
  // With no save running there is nothing to wait for, so the task is ready without any time
  // passing.
  auto idle = test::startOn(executor, [&] { return scheduler->awaitRunningSync(volume.id()); });
  EXPECT_TRUE(idle.isReady());

  schedule();
  executor.advance(15min);
  // Two tasks wait for the same save, and its end must release both of them, not just the first.
  auto first = test::startOn(executor, [&] { return scheduler->awaitRunningSync(volume.id()); });
  auto second = test::startOn(executor, [&] { return scheduler->awaitRunningSync(volume.id()); });
  executor.advance(1h);
  EXPECT_FALSE(first.isReady());
  EXPECT_FALSE(second.isReady());
  saves.fail(std::runtime_error("disk full"));
  executor.runUntilIdle();
  EXPECT_TRUE(first.isReady());
  EXPECT_TRUE(second.isReady());
  // The save failed with an error, yet taking the waiter's result does not throw: waiting reports
  // that the save ended, not how.
  first.result();
}

TEST_F(PeriodicSyncSchedulerTest, UnschedulingStopsTheTimerAndLetsTheSaveFinish) {
  schedule();
  executor.advance(15min);
  // Unlike cancel, this leaves the running save alone, so it can still finish and put the state
  // back to mounted.
  run(&PeriodicSyncScheduler::unschedule, volume.id());
  EXPECT_FALSE(scheduler->isScheduled(volume.id()));
  EXPECT_TRUE(scheduler->isSyncing(volume.id()));
  saves.succeed();
  executor.runUntilIdle();
  EXPECT_EQ(runtime().mountState, MountState::mounted());
  executor.advance(1h);
  EXPECT_EQ(saves.count(), 1u);
}

TEST_F(PeriodicSyncSchedulerTest, CancellingReturnsAtOnceAndTheCancelledSaveRestoresMountedWithoutALogLine) {
  Log::withSwappedSharedLog(logger, [&] {
    schedule();
    executor.advance(15min);
    // Begins waiting before the cancellation. It must be released by the save's end even though
    // the scheduler no longer lists that save as running.
    auto waiting = test::startOn(executor, [&] { return scheduler->awaitRunningSync(volume.id()); });
    run(&PeriodicSyncScheduler::cancel, volume.id());
    EXPECT_FALSE(scheduler->isScheduled(volume.id()));
    EXPECT_FALSE(scheduler->isSyncing(volume.id()));
    // The stop reached the save; it ended with Cancelled.
    EXPECT_TRUE(waiting.isReady());
    EXPECT_EQ(runtime().mountState, MountState::mounted());
    executor.advance(1h);
    EXPECT_EQ(saves.count(), 1u);
  });
  // A cancelled save is an expected ending, so none of the lines may speak of a failure.
  for (const auto& line : logger->lines()) EXPECT_THAT(line.message, ::testing::Not(HasSubstr("failed")));
}

TEST_F(PeriodicSyncSchedulerTest, TheRuntimeAfterASaveEndsDependsOnTheOutcomeAndWhatChangedMeanwhile) {
  // The state returns to mounted only if it is still syncing and the volume is still in the store,
  // whatever the outcome. Progress follows the same condition after a success or a cancellation,
  // but a failure clears it in all three situations. For example, a success during an unmount
  // keeps unmountingToDisk(12) and the 77 bytes, while a failure there keeps the state and sets
  // the bytes to 0. Only real failures are logged as errors.
  struct Case {
    const char* name;
    std::function<void(FakeBackgroundSync&)> end;
    bool removeFromStore;
    std::optional<MountState> setMeanwhile;
    MountState expected;
    bool progressCleared;
    bool logged;
  };
  const auto succeed = [](FakeBackgroundSync& s) { s.succeed(); };
  const auto failHard = [](FakeBackgroundSync& s) { s.fail(std::runtime_error("rclone exited 3")); };
  const auto cancelled = [](FakeBackgroundSync& s) { s.fail(OperationCancelled()); };
  const Case cases[] = {
      {"success", succeed, false, std::nullopt, MountState::mounted(), true, false},
      {"success, a use case unmounts meanwhile", succeed, false, MountState::unmountingToDisk(12),
       MountState::unmountingToDisk(12), false, false},
      {"success, volume deleted meanwhile", succeed, true, std::nullopt, MountState::syncing(-1), false, false},
      {"failure", failHard, false, std::nullopt, MountState::mounted(), true, true},
      {"failure, a use case unmounts meanwhile", failHard, false, MountState::unmountingToDisk(12),
       MountState::unmountingToDisk(12), true, true},
      {"failure, volume deleted meanwhile", failHard, true, std::nullopt, MountState::syncing(-1), true, true},
      {"rclone stopped", cancelled, false, std::nullopt, MountState::mounted(), true, false},
      {"rclone stopped, a use case unmounts meanwhile", cancelled, false, MountState::unmountingToDisk(12),
       MountState::unmountingToDisk(12), false, false},
      {"rclone stopped, volume deleted meanwhile", cancelled, true, std::nullopt, MountState::syncing(-1), false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto recorder = std::make_shared<RecordingLogger>();
    // Restores the volume that an earlier case may have deleted, and the state that it may have
    // changed.
    store->list() = {volume};
    setState(MountState::mounted());
    Log::withSwappedSharedLog(recorder, [&] {
      schedule();
      executor.advance(15min);
      ASSERT_TRUE(scheduler->isSyncing(volume.id()));
      if (c.removeFromStore) store->list().clear();
      if (c.setMeanwhile) setState(*c.setMeanwhile);
      // Written after the save began, so the clearing at the start cannot hide it. What is left of
      // the 77 depends on the ending alone.
      runtimes->update(volume.id(), [](VolumeRuntime& r) { r.syncProgressBytes = 77; });
      // Comes after the deletion or state change above, so the ending meets the changed situation,
      // as it would if a use case had stepped in during the save.
      c.end(saves);
      executor.runUntilIdle();
    });
    EXPECT_FALSE(scheduler->isSyncing(volume.id()));
    EXPECT_EQ(runtime().mountState, c.expected);
    EXPECT_EQ(runtime().syncProgressBytes, c.progressCleared ? 0 : 77);
    std::vector<std::string> errors;
    for (const auto& line : recorder->lines()) {
      if (line.severity == LogSeverity::error) errors.push_back(line.message);
    }
    if (c.logged) {
      EXPECT_EQ(errors,
                std::vector<std::string>{"Periodic sync failed for volume " + volume.id().string() + ": rclone exited 3"});
    } else {
      EXPECT_TRUE(errors.empty());
    }
    // After any ending the timer is still armed for the next try.
    EXPECT_TRUE(scheduler->isScheduled(volume.id()));
  }
}

TEST_F(PeriodicSyncSchedulerTest, StopAllAndWaitReturnsOnlyAfterEverySaveEnded) {
  const Volume other(Uuid::random(), VolumeSize{16, SizeUnit::MB}, "/tmp/periodic-Other", std::nullopt,
                     periodicOptions());
  store->list().push_back(other);
  setState(MountState::mounted(), other.id());
  schedule();
  schedule(other);
  executor.advance(15min);
  ASSERT_EQ(saves.count(), 2u);

  // stopAll returns at once; the saves end with their cancellation.
  scheduler->stopAll();
  EXPECT_FALSE(scheduler->isScheduled(volume.id()));
  EXPECT_FALSE(scheduler->isSyncing(volume.id()));
  EXPECT_FALSE(scheduler->isSyncing(other.id()));
  // The stopped saves are no longer listed but their tasks have yet to unwind; running the
  // executor lets them restore the mounted state.
  executor.runUntilIdle();
  EXPECT_EQ(runtime().mountState, MountState::mounted());

  // Stopping everything is not final: the same scheduler accepts new timers, which brings the
  // count from two saves to four.
  schedule();
  schedule(other);
  executor.advance(15min);
  ASSERT_EQ(saves.count(), 4u);
  auto stopping = test::startOn(executor, [&] { return scheduler->stopAllAndWait(); });
  // Ready without advancing time, because the fake saves end as soon as their cancellation is
  // delivered.
  EXPECT_TRUE(stopping.isReady());
  EXPECT_EQ(runtimes->runtime(other.id()).mountState, MountState::mounted());
  EXPECT_EQ(runtime().mountState, MountState::mounted());
  executor.advance(1h);
  EXPECT_EQ(saves.count(), 4u);
}

// A blocking save, run by the real background workflow off the executor, that takes a while to
// end after its stop, as a save does until rclone has been stopped and reaped.
struct SlowToStop {
  // Both flags are atomic because the save sets them off the executor while other threads read
  // them.
  std::atomic<bool> started = false;
  std::atomic<bool> ended = false;

  BackgroundSync sync() {
    return frontend::periodicSaveRunning([this](const Volume&, std::stop_token stop) {
      started = true;
      // Waits for the stop request but gives up after 10000 sleeps of a millisecond, at least ten
      // seconds, so a stop that does not arrive fails the test instead of hanging it.
      for (int i = 0; i < 10000 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(1ms);
      // Leaves a gap between the stop and the end of the save. In it, cancel must already have
      // returned while a wait is still pending.
      std::this_thread::sleep_for(100ms);
      ended = true;
      throw OperationCancelled();
    });
  }
};

// Runs `body` on the executor once the save has started, while the test's thread is inside
// `advance` (which waits for the save's off-executor work).
template <class Body>
std::thread onceStarted(const SlowToStop& save, async::Executor& executor, Body body) {
  // The body is copied into the thread, but the save and the executor are held by reference, so
  // the thread must be joined before either goes away.
  return std::thread([&save, &executor, body] {
    while (!save.started) std::this_thread::sleep_for(1ms);
    executor.post(body);
  });
}

// Filled in by the coroutines below through a pointer, and read by the test after their task has
// finished.
struct Observed {
  bool returnedBeforeTheSaveEnded = false;
  bool awaitedUntilTheSaveEnded = false;
};

// The scheduler and the identifier are taken by value and so live in the coroutine; the two
// pointers must stay valid until it is done. The first flag is read right after cancel, when the
// save should still be winding down, the second after the wait, when it must be over. This relies
// on awaitRunningSync also covering a cancelled save.
async::Task<void> cancelThenAwait(std::shared_ptr<PeriodicSyncScheduler> scheduler, Uuid id,
                                  const std::atomic<bool>* ended, Observed* observed) {
  auto cancelling = scheduler->cancel(id);
  co_await cancelling;
  observed->returnedBeforeTheSaveEnded = !*ended;
  auto awaiting = scheduler->awaitRunningSync(id);
  co_await awaiting;
  observed->awaitedUntilTheSaveEnded = *ended;
}

// The same two observations for all volumes at once. The later stopAllAndWait must also wait for
// saves that the earlier stopAll has already stopped, or it would return too soon.
async::Task<void> stopAllThenWait(std::shared_ptr<PeriodicSyncScheduler> scheduler, const std::atomic<bool>* ended,
                                  Observed* observed) {
  scheduler->stopAll();
  observed->returnedBeforeTheSaveEnded = !*ended;
  auto stopping = scheduler->stopAllAndWait();
  co_await stopping;
  observed->awaitedUntilTheSaveEnded = *ended;
}

TEST_F(PeriodicSyncSchedulerTest, CancelAndStopAllReturnAtOnceWhileAwaitingAndStopAllAndWaitWaitForTheEnd) {
  for (const bool viaCancel : {true, false}) {
    SCOPED_TRACE(viaCancel ? "cancel, then await" : "stop all, then stop all and wait");
    // The scheduler outlives this object while its save function points to it. Each pass must
    // therefore end with no timer armed and no save running, which both cancel and stopAll see to.
    SlowToStop slow;
    scheduler = PeriodicSyncScheduler::create(executor, runtimes, slow.sync(), nullptr);
    setState(MountState::mounted());
    schedule();
    Observed observed;
    // Empty until the posted body runs on the executor, so the test checks that it holds a task
    // before asking whether that task is ready.
    std::optional<async::Task<void>> observer;
    std::thread driver = onceStarted(slow, executor, [&] {
      observer.emplace(async::start(executor, [&] {
        return viaCancel ? cancelThenAwait(scheduler, volume.id(), &slow.ended, &observed)
                         : stopAllThenWait(scheduler, &slow.ended, &observed);
      }));
    });
    // Reaching minute 15 starts the save, and the call then stays inside the executor until the
    // save's work on the other thread is done. The driver posts its body in that time.
    executor.advance(15min);
    // Joining first guarantees that the body has been posted before the executor is drained for
    // the last time.
    driver.join();
    executor.runUntilIdle();
    ASSERT_TRUE(observer && observer->isReady());
    observer->result();
    EXPECT_TRUE(observed.returnedBeforeTheSaveEnded);
    EXPECT_TRUE(observed.awaitedUntilTheSaveEnded);
    EXPECT_EQ(runtime().mountState, MountState::mounted());
    EXPECT_FALSE(scheduler->isSyncing(volume.id()));
  }
}

// The minute count is checked before it is turned into seconds. The largest value divided by 60,
// plus 1, is the first count whose seconds would overflow 64 bits, and it is cut to the longest
// interval. At the ordinary end, 1440 minutes give 86400 seconds.
TEST_F(PeriodicSyncSchedulerTest, IntervalsBelowOneMinuteAreRefusedWithOneWarningAndHugeOnesAreCut) {
  struct Case {
    std::int64_t minutes;
    std::optional<std::chrono::seconds> interval;
  };
  const Case cases[] = {
      {0, std::nullopt},
      {-5, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {1, 60s},
      {1440, 86400s},
      {std::numeric_limits<std::int64_t>::max() / 60 + 1, PeriodicSyncScheduler::kLongestInterval},
      {std::numeric_limits<std::int64_t>::max(), PeriodicSyncScheduler::kLongestInterval},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    EXPECT_EQ(PeriodicSyncScheduler::intervalFor(c.minutes), c.interval);
    auto recorder = std::make_shared<RecordingLogger>();
    // Arms a valid timer first, so a refused interval is seen to remove the existing timer and not
    // just fail to add one.
    schedule();
    Volume changed = volume;
    changed.options.periodicSyncIntervalMinutes = c.minutes;
    Log::withSwappedSharedLog(recorder, [&] { schedule(changed); });
    std::vector<std::string> warnings;
    for (const auto& line : recorder->lines()) {
      if (line.severity == LogSeverity::warning) warnings.push_back(line.message);
    }
    if (c.interval) {
      EXPECT_TRUE(warnings.empty());
      EXPECT_EQ(scheduler->scheduledInterval(volume.id()), std::chrono::duration_cast<async::Executor::Duration>(*c.interval));
    } else {
      EXPECT_FALSE(scheduler->isScheduled(volume.id()));
      EXPECT_EQ(warnings, std::vector<std::string>{"Periodic sync not scheduled for volume " + volume.id().string() +
                                                   ": an interval of " + std::to_string(c.minutes) +
                                                   " minutes is below one minute"});
    }
  }
  // The longest interval fires once it has passed, and not before.
  executor.advance(PeriodicSyncScheduler::kLongestInterval - 1s);
  EXPECT_EQ(saves.count(), 0u);
  executor.advance(1s);
  EXPECT_EQ(saves.count(), 1u);
}

TEST_F(PeriodicSyncSchedulerTest, AProgressReportReachesTheRuntimeWhileTheSaveRunsAndALateOneIsDropped) {
  schedule();
  executor.advance(15min);
  ASSERT_EQ(saves.count(), 1u);
  // A copy of the sink, so the test can still report through it after the save has ended.
  const RCloneProgressSink sink = saves.last().sink;
  sink(RCloneSyncStats{4, 10, 36, 90, 40});
  executor.runUntilIdle();
  // The bytes are taken over as the report gives them, 36, but the state shows 20 where the report
  // ends in 40, so that figure is scaled before it is published.
  EXPECT_EQ(runtime().mountState, MountState::syncing(20));
  EXPECT_EQ(runtime().syncProgressBytes, 36);
  EXPECT_EQ(runtime().syncStage, SaveSyncStage::saving);

  saves.succeed();
  executor.runUntilIdle();
  // Comparing the number of recorded changes catches a late report that writes to the runtime even
  // if the final values come out the same.
  const auto settled = runtimes->history[volume.id()].size();
  sink(RCloneSyncStats{10, 10, 90, 90, 100});
  executor.runUntilIdle();
  EXPECT_EQ(runtimes->history[volume.id()].size(), settled);
  EXPECT_EQ(runtime().mountState, MountState::mounted());
  EXPECT_EQ(runtime().syncProgressBytes, 0);
}

TEST_F(PeriodicSyncSchedulerTest, AFiringIsSkippedWhileAnotherProcessHoldsTheVolumesClaim) {
  test::TempDir root("periodic-claims");
  // The scheduler and the test share this claim store. Later steps claim through it as the app
  // itself, while the child process claims in the same directory under the other role.
  auto claims = std::make_shared<VolumeUnmountClaimStore>(root.path().string(), ClaimRole::app);
  scheduler = PeriodicSyncScheduler::create(executor, runtimes, saves.sync(),
                                            std::make_shared<const frontend::VolumeClaims>(claims));
  schedule();
  {
    // The tool, saving and unmounting the volume in a process of its own.
    test::ParkedChild tool([&] {
      // Static, so the store outlives this lambda and the claim stays held while the child process
      // is parked.
      static VolumeUnmountClaimStore toolClaims(root.path().string(), ClaimRole::cli);
      (void)toolClaims.claim(volume.id());
    });
    Log::withSwappedSharedLog(logger, [&] { executor.advance(15min); });
    EXPECT_EQ(saves.count(), 0u);
    // The claim is checked before the state is set to syncing, so a skipped firing leaves no trace
    // in the runtime and the timer stays armed.
    EXPECT_EQ(runtime().mountState, MountState::mounted());
    EXPECT_TRUE(scheduler->isScheduled(volume.id()));
    std::vector<std::string> infos;
    for (const auto& line : logger->lines()) {
      if (line.severity == LogSeverity::info) infos.push_back(line.message);
    }
    // A single firing passed, so exactly one line is expected; it names the role and the process
    // id of the holder.
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_THAT(infos[0], HasSubstr("Periodic sync skipped for volume " + volume.id().string()));
    EXPECT_THAT(infos[0], HasSubstr("cli pid " + std::to_string(tool.pid())));
  }
  // The tool ended: its claim went with it.
  executor.advance(15min);
  EXPECT_EQ(saves.count(), 1u);
  // The app's own claim (its unmount) is no other process's, also when the use cases took it
  // through a store object of their own.
  saves.succeed();
  executor.runUntilIdle();
  ASSERT_EQ(claims->claim(volume.id()).kind, ClaimOutcome::Case::acquired);
  // The claim just taken belongs to this process, so the firing goes ahead and the count rises
  // from one to two.
  executor.advance(15min);
  EXPECT_EQ(saves.count(), 2u);
  claims->release(volume.id());
  saves.succeed();
  executor.runUntilIdle();
  VolumeUnmountClaimStore useCaseClaims(root.path().string(), ClaimRole::app);
  ASSERT_EQ(useCaseClaims.claim(volume.id()).kind, ClaimOutcome::Case::acquired);
  // A second store object in the same process makes the first one report the claim as held by
  // another. The scheduler must look further than this answer, or the app's own claim would block
  // its saves.
  ASSERT_EQ(claims->state(volume.id()).kind, ClaimState::Case::heldByOther);
  executor.advance(15min);
  EXPECT_EQ(saves.count(), 3u);
  useCaseClaims.release(volume.id());
}

TEST_F(PeriodicSyncSchedulerTest, NoTimerFiresOnceTheSchedulerIsGoneAndARunningSaveIsStopped) {
  schedule();
  executor.advance(15min);
  ASSERT_EQ(saves.count(), 1u);
  // The fixture holds the scheduler through this pointer. Neither the timer nor the running save
  // may keep it alive, or the hour below would bring more saves.
  scheduler.reset();
  // The stop is delivered through the executor, so the save's task can end and restore the state
  // only while it runs.
  executor.runUntilIdle();
  executor.advance(1h);
  EXPECT_EQ(saves.count(), 1u);
  // The stopped save still put the runtime back.
  EXPECT_EQ(runtime().mountState, MountState::mounted());
}

}  // namespace
}  // namespace tolvane::app
