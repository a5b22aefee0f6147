// The quit workflow on virtual time with the real unmount controller and periodic scheduler: a fake
// lsof, a fake quit entry that leaves the runtime as the real use case would, the fake backend's
// mount table as the mount-point probe, and recorders for the two answers to the quit request.
// The open-unmount-sheet and one-flow-per-volume cases run the real unmount and delete use cases.
#include "app/state/AppUseCases.h"
#include "app/state/PeriodicSyncScheduler.h"
#include "app/state/QuitWorkflow.h"
#include "app/state/SaveAndUnmountFlows.h"
#include "app/state/UnmountControllerSheetActions.h"
#include "app/state/UnmountOutcomeAlerts.h"
#include "app/state/UnmountVolumeController.h"
#include "app/support/AppDoubles.h"
#include "app/support/ListedHolders.h"
#include "async/ManualExecutor.h"
#include "async/OneShot.h"
#include "frontend/FrontEndWiring.h"
#include "support/FlowFixture.h"
#include "support/RecordingLogger.h"
#include "support/doubles/VirtualTime.h"
#include "usecases/RuntimeTransitions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane::app {
namespace {

using test::editorHolders;
using test::ListedHolders;
using test::UnsignalledHolders;

using namespace std::chrono_literals;
using Phase = UnmountVolumeRowPhase;

// Runs `hook` on the executor's thread while the calling worker waits for it.
void runOnExecutorAndWait(async::Executor& executor, std::function<void()> hook) {
  // The promise and the hook are captured by reference. That is sound because this frame stays
  // alive until set_value has run. The calling thread must not be the one that runs the executor's
  // work, or the wait would not end.
  std::promise<void> ran;
  executor.post([&] {
    hook();
    ran.set_value();
  });
  ran.get_future().wait();
}

// Handed to the scheduler as its save. It finishes without touching the runtime, so a periodic
// wake-up cannot change the states a test checks.
async::Task<void> noPeriodicSave(std::shared_ptr<VolumeRuntimeStoring>, Volume) { co_return; }

// How the fake quit entry ends a volume, leaving the runtime and the mount table as the real use
// case would.
enum class Ending {
  // Also the ending of a volume that has no entry in the fake's map. The path leaves the mount
  // table and the runtime records a save of 4096 bytes.
  clean,
  cleanWithoutByteCount,
  // The path leaves the mount table as in a clean ending, but the runtime records a partial save.
  partial,
  // Saved and copied back, but files changed while they were saved.
  partialChangingFiles,
  // Differs from stillMounted in the outcome it returns and in resetting the save's progress. Both
  // leave the path in the mount table.
  failed,
  stillMounted,
  // The runtime and the returned outcome both say saved while the path stays in the mount table,
  // so the mount-point check alone can tell that the volume is not gone.
  unmountedButStillMountPoint,
  // Returns before a save is started, so the runtime and the mount table keep what they had.
  claimedByOther
};

// Records each call, then moves the runtime and the mount table to the chosen ending before it
// returns the outcome. The workflow can therefore compare three sources: what was returned, what
// the runtime says and whether the path is still a mount point.
class FakeQuitUnmount final : public QuitUnmounting {
 public:
  explicit FakeQuitUnmount(test::Flow& flow) : flow_(flow) {}

  // The coroutine is a static function that takes the id by value, so its frame owns a copy and
  // does not depend on the caller's argument. The fake itself is passed as a pointer and must
  // outlive the task.
  async::Task<UnmountVolumeOutcome> unmountForQuit(Uuid id) override { return run(this, id); }
  // Ends a held save; it then finishes as its ending says.
  void release(const Uuid& id) {
    const auto found = held.find(id);
    ASSERT_NE(found, held.end());
    const async::OneShot<> save = found->second;
    held.erase(found);
    save.resume();
  }

  // Set before the quit starts. An entry is read once, at the start of a save, so changing it
  // later does not affect a save already held.
  std::map<Uuid, Ending> endings;
  // While true, a save stops right after the runtime shows it as started and waits for its handle
  // or for cancellation. This gives a test time to act in the middle of a save.
  bool holdSaves = false;
  // Filled before the ending is looked at, so a claimed volume counts as a call too. The tests use
  // it to show that a volume was not tried twice.
  std::vector<Uuid> calls;
  std::map<Uuid, async::OneShot<>> held;
  // Counts the saves that were cancelled while held, so a test can tell a stopped save from one
  // that ended by itself.
  int cancelled = 0;

 private:
  static async::Task<UnmountVolumeOutcome> run(FakeQuitUnmount* fake, Uuid id) {
    fake->calls.push_back(id);
    const Ending ending = fake->endings.contains(id) ? fake->endings.at(id) : Ending::clean;
    auto& runtime = *fake->flow_.runtime;
    // Comes before saveStarted because this process has no save of its own to show when another
    // holder has the claim.
    if (ending == Ending::claimedByOther) {
      co_return UnmountVolumeOutcome{UnmountVolumeOutcome::Case::claimedByOther, ClaimHolder(ClaimRole::cli, 4242)};
    }
    // The runtime enters its saving state before the hold, so a held save looks to the workflow
    // like one in progress.
    RuntimeTransitions::saveStarted(runtime, id);
    if (fake->holdSaves) {
      auto keep = [fake, id](async::OneShot<> save) { fake->held.emplace(id, std::move(save)); };
      bool stopped = false;
      // Cancellation reaches the suspended save as an exception. It is turned into an ordinary
      // cancelled outcome here, so the caller gets a result and the runtime can first be put
      // right.
      try {
        co_await async::awaitOneShot(std::move(keep));
      } catch (const async::Cancelled&) {
        stopped = true;
      }
      if (stopped) {
        ++fake->cancelled;
        // A stopped save leaves the volume mounted, and its path was not yet taken from the table,
        // so a later quit can save it again.
        RuntimeTransitions::mounted(runtime, id);
        co_return UnmountVolumeOutcome{UnmountVolumeOutcome::Case::cancelled, std::nullopt};
      }
    }
    // Looked up by id in the store and dereferenced unchecked, so the volume must be registered
    // there. That is why the tests make their volumes with mounted().
    const std::string path = fake->flow_.store->volume(id)->mountPath();
    switch (ending) {
      case Ending::clean:
      case Ending::cleanWithoutByteCount:
        // The path goes before the runtime is told, so whatever reacts to the saved state already
        // finds the mount point gone.
        fake->flow_.table->remove(path);
        RuntimeTransitions::saved(runtime, id, 4096);
        // saved() has just stored 4096. Clearing it leaves an unmounted volume without a count,
        // which the row is expected to show as 0 bytes.
        if (ending == Ending::cleanWithoutByteCount)
          runtime.update(id, [](VolumeRuntime& r) { r.lastSaveByteCount.reset(); });
        co_return UnmountVolumeOutcome{UnmountVolumeOutcome::Case::saved, std::nullopt};
      case Ending::unmountedButStillMountPoint:
        RuntimeTransitions::saved(runtime, id, 4096);
        co_return UnmountVolumeOutcome{UnmountVolumeOutcome::Case::saved, std::nullopt};
      case Ending::partial:
        fake->flow_.table->remove(path);
        RuntimeTransitions::partiallySaved(runtime, id);
        co_return UnmountVolumeOutcome{UnmountVolumeOutcome::Case::partialSave, std::nullopt};
      case Ending::partialChangingFiles: {
        fake->flow_.table->remove(path);
        // The first list holds files that kept their earlier version and the second those saved
        // while they changed. The row's expected text names a.log and big.bin in these two roles.
        const ChangingFiles changing{{"a.log"}, {"big.bin"}};
        RuntimeTransitions::partiallySaved(runtime, id, changing, false);
        co_return UnmountVolumeOutcome{UnmountVolumeOutcome::Case::partialSave, std::nullopt, changing, false};
      }
      case Ending::failed:
        // Back to mounted with the progress reset, whereas the stillMounted case below keeps the
        // progress as it was.
        RuntimeTransitions::mounted(runtime, id, RuntimeTransitions::Progress::reset);
        co_return UnmountVolumeOutcome{UnmountVolumeOutcome::Case::failed, std::nullopt};
      case Ending::stillMounted:
        RuntimeTransitions::mounted(runtime, id);
        co_return UnmountVolumeOutcome{UnmountVolumeOutcome::Case::stillMounted, std::nullopt};
      // Already returned above. The label keeps the switch complete, and the return after it gives
      // this path a value.
      case Ending::claimedByOther: break;
    }
    co_return UnmountVolumeOutcome{};
  }

  test::Flow& flow_;
};

// Owns everything the workflow needs and drives it by hand: a test starts a run, advances the
// executor's virtual clock, then reads the controller's rows and the answer counters. The members
// are declared in the order they depend on each other, with the executor's owner first.
class QuitWorkflowTest : public ::testing::Test {
 protected:
  QuitWorkflowTest() {
    // The inspector supplies the listed holders and the terminator is a double, so no real process
    // is looked up or signalled.
    VolumeHolderResolver resolver{
        .inspector = inspector.listing(), .terminator = std::make_shared<UnsignalledHolders>(), .resolver = editorHolders()};
    controller = std::make_shared<UnmountVolumeController>(flow.executor, std::move(resolver), flow.runtime, nullptr);
    scheduler = PeriodicSyncScheduler::create(flow.executor, flow.runtime, &noPeriodicSave, nullptr);
    // The fake is a member of the fixture, so the shared pointer gets a deleter that does nothing.
    // An ordinary one would delete an object that was not allocated on its own.
    rebuild(std::shared_ptr<QuitUnmounting>(&fake, [](QuitUnmounting*) {}), {});
  }
  ~QuitWorkflowTest() override {
    // No task may outlive the executor: with their owners gone, the sleeping ones end on waking.
    sheet.reset();
    workflow.reset();
    // The sheet and the workflow's context were given this controller too, so they are dropped
    // first. The derived fixture's use cases are gone by now as well, since derived members are
    // destroyed before this body runs.
    controller.reset();
    // Stops as soon as no timer is left. The limit of 400 keeps a timer that sets itself again
    // from looping here for good.
    for (int i = 0; i < 400 && flow.executor.advanceToNextTimer(); ++i) {}
    scheduler.reset();
    // Runs what the last reset may still have queued, while the executor exists.
    flow.executor.runUntilIdle();
  }

  // The workflow over a context of the test's runtime, controller and flows (and `useCases`' unmount
  // when `unmounting` is none), answering into the recorders below; the sheet's actions go to it.
  void rebuild(std::shared_ptr<QuitUnmounting> unmounting, AppUseCases useCases) {
    // The runtime the quit follows is its controller's.
    auto context = std::make_shared<AppContext>(flow.executor);
    context->unmountController = controller;
    // The workflow shares the fixture's set of flows, so a flow a test begins on a volume is
    // visible to the quit as one under way.
    useCases.flows = flows;
    context->useCases = std::move(useCases);
    // The approval coordinator is null unless a test made one before calling this. The answers and
    // the mount check are fixture members declared before the workflow, so they outlive it.
    workflow =
        QuitWorkflow::create(std::move(context), scheduler, approval, answers, mountCheck, std::move(unmounting));
    // Must follow the new workflow: the old sheet actions would still send their answers to the
    // previous one.
    sheet = std::make_shared<UnmountControllerSheetActions>(controller, workflow);
  }

  // The quit request's two answers: quit, or stay (refused, and the app leaves its quitting state).
  struct RecordedAnswers final : QuitAnswering {
    explicit RecordedAnswers(QuitWorkflowTest& test) : test_(test) {}
    void acceptQuit() override { ++test_.terminated; }
    void refuseQuit() override {
      ++test_.refused;
      ++test_.stayed;
    }
    QuitWorkflowTest& test_;
  };

  // The options are set on the copy and written back, so the store and the returned volume agree.
  // The five-minute interval is far longer than the few seconds a test advances, so a periodic
  // save does not come due in the middle of a check.
  Volume mounted(const std::string& name) {
    Volume volume = flow.registered(name, true);
    volume.options.periodicSyncEnabled = true;
    volume.options.periodicSyncIntervalMinutes = 5;
    flow.store->update(volume.id(), [&](Volume& v) { v = volume; });
    return volume;
  }
  MountState state(const Volume& volume) { return flow.runtime->runtime(volume.id()).mountState; }
  // The row is dereferenced unchecked, so this may be called only once a quit or an unmount has
  // given the volume a row.
  Phase phase(const Volume& volume) { return controller->row(volume.id())->phase.get(); }

  // Starts the run without moving the virtual clock. A run that needs no time, such as one without
  // volumes or one that is turned away, is ready on return; for the others the test advances the
  // clock itself.
  async::Task<bool> quit(std::vector<Volume> volumes) {
    return test::startOn(flow.executor, [&] { return workflow->runForTermination(volumes); });
  }
  // What the quit sheet does 1 s after a run without failures.
  void sheetQuitsWhenFinishedWithoutFailures() {
    // Does nothing while the run is unfinished or ended with failures, so a following check that
    // terminated rose also checks how the run ended.
    if (controller->phase.get() == UnmountVolumePhase::finished(false)) sheet->quit();
  }

  // Declared first because the members below are built from it. Members are destroyed in reverse
  // order, so its executor, runtime and mount table outlive them.
  test::Flow flow;
  // A path is held by a process from hold() until letGo(). A held volume keeps its row waiting,
  // which is how the tests keep a run from ending.
  ListedHolders inspector;
  FakeQuitUnmount fake{flow};
  // Shared by the user's flows and the quit. While a volume is in this set, another flow on it is
  // refused or has to follow the one that runs.
  std::shared_ptr<SaveAndUnmountFlows> flows = SaveAndUnmountFlows::create();
  std::shared_ptr<UnmountVolumeController> controller;
  std::shared_ptr<PeriodicSyncScheduler> scheduler;
  std::shared_ptr<UnmountApprovalCoordinator> approval;
  RecordedAnswers answers{*this};
  // A save is checked against the test's mount table.
  struct TableCheck final : QuitMountCheck {
    explicit TableCheck(test::Flow& flow) : test(flow.mountPointTest()) {}
    bool isMountPoint(const std::string& path) const override { return test(path); }
    UseCaseSupport::MountPointTest test;
  } mountCheck{flow};
  std::shared_ptr<QuitWorkflow> workflow;
  std::shared_ptr<UnmountControllerSheetActions> sheet;
  // rebuild() leaves these counters alone, so a test that runs several rounds resets them or
  // expects the sum.
  int terminated = 0;
  int refused = 0;
  int stayed = 0;
};

// ---- Which volumes hold the quit back ----

TEST_F(QuitWorkflowTest, VolumesNeedingSaveKeepsSyncedVolumesThatAreNotUnmountedInOrder) {
  struct Case {
    const char* name;
    MountState state;
    bool syncEnabled;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"mounting", MountState::mountingFromDisk(30), true, true},
      {"unmounting", MountState::unmountingToDisk(60), true, true},
      {"syncing", MountState::syncing(10), true, true},
      {"mounted", MountState::mounted(), true, true},
      {"unmounted", MountState::unmounted(), true, false},
      {"mounted, sync off", MountState::mounted(), false, false},
      {"syncing, sync off", MountState::syncing(10), false, false},
  };
  std::vector<Volume> volumes;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // These volumes are not in the store. volumesNeedingSave works from the list it is given and
    // the runtime, so a runtime entry for each id is enough.
    Volume volume(Uuid::random(), VolumeSize{8, SizeUnit::MB}, std::string("/volumes/") + c.name);
    volume.options.syncEnabled = c.syncEnabled;
    flow.runtime->update(volume.id(), [&](VolumeRuntime& r) { r.mountState = c.state; });
    volumes.push_back(volume);
    // Built in case order, so of the seven cases the expected list is mounting, unmounting,
    // syncing, mounted. The two with sync off are left out even though one is mounted and the
    // other is syncing.
    if (c.kept) expected.push_back(volume.mountPath());
  }
  // The reverse order too: the order given is the order kept.
  for (const bool reversed : {false, true}) {
    auto given = volumes;
    auto wanted = expected;
    if (reversed) {
      std::reverse(given.begin(), given.end());
      std::reverse(wanted.begin(), wanted.end());
    }
    std::vector<std::string> kept;
    for (const auto& volume : QuitWorkflow::volumesNeedingSave(given, *flow.runtime))
      kept.push_back(volume.mountPath());
    EXPECT_EQ(kept, wanted);
  }
}

// ---- The loop ----

TEST_F(QuitWorkflowTest, WithoutRowsTheSheetFinishesAtOnceAfterThePeriodicSavesStop) {
  const Volume volume = mounted("Work");
  // Gives the quit a periodic save to stop, so the later check that nothing is scheduled has
  // something to prove.
  auto scheduling = test::startOn(flow.executor, [&] { return scheduler->schedule(volume, flow.store); });
  ASSERT_TRUE(scheduler->isScheduled(volume.id()));

  // With no volumes there is no row to wait for, so the run must finish without the clock moving.
  auto task = quit({});
  ASSERT_TRUE(task.isReady());
  EXPECT_TRUE(task.result());
  EXPECT_FALSE(scheduler->isScheduled(volume.id()));
  EXPECT_EQ(controller->phase.get(), UnmountVolumePhase::finished(false));
  EXPECT_EQ(controller->mode.get(), UnmountVolumeMode::appTermination);
  EXPECT_FALSE(workflow->isRunning());
  sheetQuitsWhenFinishedWithoutFailures();
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(refused, 0);
  // The request is answered once: a later action of the sheet changes nothing.
  workflow->stay();
  workflow->quitAnyway();
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(refused, 0);
}

TEST_F(QuitWorkflowTest, AnAcceptedQuitStopsTheApprovalSessionAndAStayLeavesItRunning) {
  for (const bool quits : {true, false}) {
    SCOPED_TRACE(quits ? "quit" : "stay");
    // A fresh coordinator for each round, because the quit round ends the session that the stay
    // round needs running.
    approval = UnmountApprovalCoordinator::make([] { return std::make_unique<test::OpenApprovalSession>(); });
    approval->start();
    ASSERT_TRUE(approval->isRunning());
    // The existing workflow was created with the earlier coordinator, so it has to be made anew to
    // see this one.
    rebuild(std::shared_ptr<QuitUnmounting>(&fake, [](QuitUnmounting*) {}), {});
    terminated = refused = stayed = 0;

    auto task = quit({});
    ASSERT_TRUE(task.isReady());
    if (quits) {
      sheet->quit();
    } else {
      sheet->stay();
    }
    EXPECT_EQ(approval->isRunning(), !quits) << "an accepted quit stops the approval session";
    EXPECT_EQ(terminated, quits ? 1 : 0);
    EXPECT_EQ(refused, quits ? 0 : 1);
    EXPECT_EQ(stayed, quits ? 0 : 1);
    // The stay round leaves its session running, so it is ended here rather than left to the
    // teardown.
    approval->stop();
  }
}

TEST_F(QuitWorkflowTest, EachVolumeIsJudgedFromTheOutcomeTheRuntimeAndTheMountPoint) {
  struct Case {
    const char* name;
    Ending ending;
    Phase expected;
  };
  // The tool saves it: the app may quit, so it is no failure (and the quit ends by itself).
  const std::string claimed = "Being saved by the tolvane command \u2014 it finishes on its own.";
  const std::vector<Case> cases = {
      {"clean", Ending::clean, Phase::savedToStorage(4096)},
      {"clean without a byte count", Ending::cleanWithoutByteCount, Phase::savedToStorage(0)},
      {"partial", Ending::partial, Phase::failedToSave(std::string(QuitWorkflow::kPartialSaveMessage), false)},
      // The folder is up to date; what the sheet says is which files changed while they were saved.
      {"files changed while they were saved", Ending::partialChangingFiles,
       Phase::failedToSave("Partial save: 1 file kept its earlier version: a.log; 1 file saved while it changed, may "
                           "be incomplete: big.bin.",
                           false)},
      {"failed", Ending::failed, Phase::failedToSave(std::string(QuitWorkflow::kSaveFailedMessage), true)},
      {"still mounted", Ending::stillMounted, Phase::failedToSave(std::string(QuitWorkflow::kSaveFailedMessage), true)},
      {"runtime unmounted, still a mount point", Ending::unmountedButStillMountPoint,
       Phase::failedToSave(std::string(QuitWorkflow::kSaveFailedMessage), true)},
      {"claimed by the tool", Ending::claimedByOther, Phase::beingSavedElsewhere(claimed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Volume volume = mounted(c.name);
    // Has no entry in endings and so ends clean. It shows that one volume's failure neither stops
    // nor changes the save of its neighbour.
    const Volume other = mounted(std::string(c.name) + " other");
    fake.endings[volume.id()] = c.ending;
    fake.calls.clear();
    terminated = refused = 0;

    auto task = quit({volume, other});
    ASSERT_FALSE(task.isReady());
    EXPECT_EQ(phase(volume), Phase::released()) << "nothing holds it";
    flow.executor.advance(1s);  // the ready beat
    flow.executor.advance(1s);  // the save, and the loop's next look
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(phase(volume), c.expected);
    EXPECT_EQ(phase(other), Phase::savedToStorage(4096));
    // The whole run's result follows from the row. A partial save is a failedToSave row, so the
    // run ends as finished(true); a volume saved elsewhere is not, so the run ends as
    // finished(false) and the quit may go on.
    const bool failed = c.expected.kind() == Phase::Kind::failedToSave;
    EXPECT_EQ(controller->phase.get(), UnmountVolumePhase::finished(failed));
    // One save each: a volume another process saves is not tried again. The two rows' saves run side
    // by side, so which one reaches the backend first is not part of it.
    flow.executor.advance(5s);
    EXPECT_THAT(fake.calls, testing::UnorderedElementsAre(volume.id(), other.id()));

    if (failed) {
      sheet->stay();  // the sheet's Stay: the answer, then its reset
      EXPECT_EQ(refused, 1);
      EXPECT_EQ(stayed, 1);
      // Only the failing cases raise this counter, so it is cleared here, while the other two are
      // cleared at the start of each round.
      stayed = 0;
    } else {
      sheetQuitsWhenFinishedWithoutFailures();
      // A finished run without failures leaves its rows in place, so the sheet is reset by hand
      // before the next case.
      controller->reset(true);
    }
    EXPECT_EQ(terminated + refused, 1);
    EXPECT_FALSE(workflow->awaitsAnswer());
  }
}

TEST_F(QuitWorkflowTest, ARunningSaveIsFollowedAndSavedAgainOnlyIfItLeftTheVolumeMounted) {
  for (const bool endsMounted : {false, true}) {
    SCOPED_TRACE(endsMounted ? "ends mounted" : "ends unmounted");
    const Volume volume = mounted(endsMounted ? "Again" : "Once");
    fake.calls.clear();
    // The user's own unmount of it is saving when the quit begins.
    auto userFlow = flows->begin(volume.id(), "an unmount");
    // The flow and the runtime's saving state stand for the user's unmount; no use case runs
    // behind them. The test therefore decides when and how that save ends.
    ASSERT_TRUE(userFlow);
    RuntimeTransitions::saveStarted(*flow.runtime, volume.id());

    auto task = quit({volume});
    EXPECT_EQ(phase(volume), Phase::savingSnapshotToStorage(std::nullopt, 0, SaveSyncStage::saving));
    flow.executor.advance(5s);
    EXPECT_TRUE(fake.calls.empty()) << "no second save while the first runs";
    EXPECT_EQ(phase(volume).kind(), Phase::Kind::savingSnapshotToStorage);

    if (endsMounted) {
      // The volume is mounted again once the first save is over, so the quit has to save it
      // itself: one call to the fake and a row with 4096 bytes.
      RuntimeTransitions::mounted(*flow.runtime, volume.id(), RuntimeTransitions::Progress::reset);
    } else {
      flow.table->remove(volume.mountPath());
      // The first save did the work, so the fake is not called. The row's 777 can come only from
      // the count the runtime stores here.
      RuntimeTransitions::saved(*flow.runtime, volume.id(), 777);
    }
    // Released after the runtime has its final state, so the quit does not find the volume free
    // while it still looks as if it were saving.
    userFlow.reset();
    flow.executor.advance(1s);
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(fake.calls.size(), endsMounted ? 1u : 0u);
    EXPECT_EQ(phase(volume), Phase::savedToStorage(endsMounted ? 4096 : 777));
    EXPECT_TRUE(state(volume).isUnmounted());
    EXPECT_FALSE(flows->isUnderWay(volume.id()));
    sheetQuitsWhenFinishedWithoutFailures();
    controller->reset(true);
  }
  // The counter is not cleared between the rounds, so each of the two must have ended in one
  // accepted quit.
  EXPECT_EQ(terminated, 2);
}

TEST_F(QuitWorkflowTest, RowsEmptiedWhileTheLoopRunsEndItWithoutFinish) {
  const Volume volume = mounted("Held");
  // The holder stays until the rows are gone, so the run cannot end by saving the volume.
  inspector.hold(volume.mountPath(), 101);
  auto task = quit({volume});
  flow.executor.advance(3s);
  ASSERT_FALSE(task.isReady());
  EXPECT_EQ(phase(volume), Phase::awaitingHolders());

  // Empties the rows under the running loop, as happens when another sheet takes over the
  // controller.
  controller->reset(true);
  // The next sheet (a user's unmount, say) is none of the loop's business.
  inspector.letGo(volume.mountPath());
  flow.executor.advance(500ms);
  ASSERT_TRUE(task.isReady());
  // Idle rather than finished: the loop saw that its rows were gone and left the controller's
  // phase alone.
  EXPECT_EQ(controller->phase.get(), UnmountVolumePhase::idle());
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(workflow->rowTaskCount(), 0u);
  EXPECT_FALSE(workflow->isRunning());
}

TEST_F(QuitWorkflowTest, CancelWhileSavingStopsAndAwaitsTheRowsThenResetsAndRefusesOnce) {
  fake.holdSaves = true;
  const Volume first = mounted("First");
  const Volume second = mounted("Second");
  auto task = quit({first, second});
  // One second is the ready beat, so after 1.5 s both saves have started and are held, and no row
  // has finished.
  flow.executor.advance(1500ms);
  ASSERT_EQ(fake.held.size(), 2u);
  EXPECT_EQ(workflow->rowTaskCount(), 2u);
  // Counted through an observer because a finished phase that was reset again would not show in
  // the final value.
  int finishedSeen = 0;
  auto watching = controller->phase.observe([&](const UnmountVolumePhase& p) {
    if (p.kind() == UnmountVolumePhase::Kind::finished) ++finishedSeen;
  });

  sheet->cancel();  // the quit sheet's Cancel goes to the quit workflow
  flow.executor.runUntilIdle();
  EXPECT_EQ(fake.cancelled, 2);
  EXPECT_EQ(workflow->rowTaskCount(), 0u);
  EXPECT_FALSE(workflow->isRunning());
  EXPECT_EQ(controller->phase.get(), UnmountVolumePhase::idle());
  EXPECT_FALSE(controller->isPresented.get());
  EXPECT_TRUE(controller->rows.get().empty());
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(stayed, 1);
  EXPECT_EQ(terminated, 0);
  // Gives a loop that had survived the cancel several looks, enough to reach a wrong finish.
  flow.executor.advance(5s);
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(finishedSeen, 0) << "no finish() after the reset";
  EXPECT_TRUE(state(first).isMounted());
  // The app stays: a later quit attempt starts afresh.
  fake.holdSaves = false;
  // The same workflow object is used again, so this also shows that the cancelled run left no
  // state that blocks a new one.
  auto again = quit({first});
  flow.executor.advance(2s);
  EXPECT_EQ(phase(first), Phase::savedToStorage(4096));
}

TEST_F(QuitWorkflowTest, AShutdownPastTheLockCancelsTheRunningSavesStartsNoneAndQuits) {
  fake.holdSaves = true;
  const Volume first = mounted("First");
  const Volume second = mounted("Second");
  auto task = quit({first, second});
  flow.executor.advance(1500ms);
  ASSERT_EQ(fake.held.size(), 2u);

  int released = 0;
  // Starts at -1 so that a callback that did not run differs from one that ran while no quit was
  // answered, which gives 0.
  int quitAnsweredBeforeRelease = -1;
  auto abandoning = test::startOn(flow.executor, [&] {
    return workflow->abandonForShutdown([&] {
      ++released;
      // Reads the counter inside the callback, which fixes the order: at this moment the quit must
      // still be unanswered, and it is answered by the time the task ends.
      quitAnsweredBeforeRelease = terminated;
    });
  });
  flow.executor.runUntilIdle();
  ASSERT_TRUE(abandoning.isReady());
  EXPECT_EQ(fake.cancelled, 2) << "both running saves were cancelled, letting go of their claims";
  EXPECT_EQ(released, 1);
  EXPECT_EQ(quitAnsweredBeforeRelease, 0) << "the lock is let go before the app ends";
  EXPECT_EQ(terminated, 1) << "the waiting quit is answered quit: the helper saves at its stop";
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(workflow->rowTaskCount(), 0u);
  EXPECT_FALSE(workflow->isRunning());
  EXPECT_TRUE(state(first).isMounted());
  EXPECT_TRUE(state(second).isMounted());
  flow.executor.advance(5s);
  ASSERT_TRUE(task.isReady());

  // The shutdown's own terminate request saves nothing and quits at once.
  fake.holdSaves = false;
  // The abandoned state lasts, so even a mounted volume gets no save in this run and the request
  // is accepted.
  auto again = quit({first});
  flow.executor.advance(2s);
  ASSERT_TRUE(again.isReady());
  EXPECT_TRUE(again.result());
  EXPECT_EQ(terminated, 2);
  // The two calls are those of the first run. A third would mean that a save began after the
  // shutdown had.
  EXPECT_EQ(fake.calls.size(), 2u) << "no save started after the shutdown began";
}

TEST_F(QuitWorkflowTest, AShutdownWithNoQuitUnderWayLetsGoAtOnceAndAnswersNothing) {
  int released = 0;
  auto abandoning = test::startOn(flow.executor, [&] { return workflow->abandonForShutdown([&] { ++released; }); });
  flow.executor.runUntilIdle();
  ASSERT_TRUE(abandoning.isReady());
  EXPECT_EQ(released, 1);
  EXPECT_EQ(terminated + refused, 0);
  EXPECT_TRUE(workflow->isAbandoned());
}

TEST_F(QuitWorkflowTest, ASecondTerminationWhileOneRunsIsTurnedAway) {
  const Volume volume = mounted("Work");
  // Keeps the first run waiting, so the second request certainly meets one under way.
  inspector.hold(volume.mountPath(), 101);
  auto first = quit({volume});
  auto second = quit({volume});
  ASSERT_TRUE(second.isReady());
  EXPECT_FALSE(second.result());
  // Still the first run's single row: the rejected request neither added rows nor replaced them.
  EXPECT_EQ(controller->rows.get().size(), 1u);
  EXPECT_EQ(terminated + refused, 0);
}

// ---- An open unmount sheet and one flow per volume, with the real use cases ----

class QuitWithUseCasesTest : public QuitWorkflowTest {
 protected:
  QuitWithUseCasesTest() {
    // Claims are files of this test's data directory in the app's role. A second store on the same
    // directory with another role can therefore act as another process.
    claims = std::make_shared<VolumeUnmountClaimStore>(flow.dataDir.string(), ClaimRole::app);
    // Wraps the save of both use cases: counts it, runs the test's one-time hook, then does the
    // scripted work. The hook runs when the use case has already started its save, so a test can
    // bring a quit, a delete or a shutdown into the middle of it.
    ContentWorkflows::Save save = [this](const Volume& volume, const ContentWorkflows::VolumeAction& unmount,
                                         const std::function<void()>& onPass, std::stop_token stop,
                                         const RCloneProgressSink& sink) {
      std::function<void()> hook;
      {
        // Saves may run on worker threads, two at a time in a quit. The lock is let go before the
        // hook runs, because the hook waits for the executor and may take long.
        std::lock_guard guard(saveMutex);
        ++saves[volume.id()];
        // Takes the hook out and leaves an empty one, so it runs for the first save alone and not
        // again for the other volumes.
        hook = std::exchange(duringNextSave, {});
      }
      // The worker waits until the hook has run on the executor, so whatever the hook starts
      // exists before the save goes on.
      if (hook) runOnExecutorAndWait(flow.executor, std::move(hook));
      // Read through the fixture at each call, so a test can replace the scripted save after the
      // use cases are built.
      scripted(volume, unmount, onPass, std::move(stop), sink);
    };
    const UseCaseEnvironment env{.store = flow.store,
                                 .volumeBackend = flow.backend,
                                 .errorReporter = flow.reporter,
                                 .runtimeStore = flow.runtime,
                                 .scheduler = scheduler};
    // Takes the same controller, claims and mount table as the quit. A wait for holders therefore
    // shows in the sheet the quit takes over, and both see the same claim.
    unmount = std::make_shared<UnmountVolumeUseCase>(
        UnmountVolumeUseCase::Dependencies{.env = env,
                                           .save = save,
                                           .restoreFolder = flow.workflows.functions().restoreFolderIfBehind,
                                           .ejecting = UnmountOrForceEject{},
                                           .busyResolver = controller,
                                           .claimStore = claims,
                                           .isMountPoint = flow.mountPointTest()});
    auto deleting = flow.workflows.functions();
    remove = std::make_shared<DeleteVolumeUseCase>(
        DeleteVolumeUseCase::Dependencies{.env = env,
                                          .save = save,
                                          .restoreFolderIfBehind = deleting.restoreFolderIfBehind,
                                          .ejecting = UnmountOrForceEject{},
                                          .revealer = flow.revealer,
                                          .lifecycle = flow.lifecycle,
                                          .selfBypass = flow.bypass,
                                          .isMountPoint = flow.mountPointTest(),
                                          .selection = flow.selection,
                                          .claimStore = claims});
    // These tests call only the unmount and the delete, so the other operations stay null.
    useCases.operations = frontend::operationsOver(
        {.create = nullptr, .mount = nullptr, .unmount = unmount, .delete_ = remove, .lifecycle = nullptr});
    useCases.flows = flows;
    // The quit's own saves go through the context's unmount use case.
    rebuild(nullptr, useCases);
  }

  // Takes the lock because workers write the map. A volume that was not saved yields 0.
  int savesOf(const Volume& volume) {
    std::lock_guard guard(saveMutex);
    return saves[volume.id()];
  }
  void expectSavedAndUnmounted(const Volume& volume) {
    EXPECT_TRUE(state(volume).isUnmounted());
    EXPECT_EQ(flow.runtime->runtime(volume.id()).lastUnmountOutcome, UnmountOutcome::clean);
    EXPECT_FALSE(flow.table->contains(volume.mountPath()));
    // Exactly one save, whichever flow made it. This is what shows that the quit followed a user's
    // save and did not repeat it.
    EXPECT_EQ(savesOf(volume), 1);
  }

  ContentWorkflows::Save scripted = flow.workflows.functions().save;
  std::shared_ptr<VolumeUnmountClaimStore> claims;
  std::shared_ptr<UnmountVolumeUseCase> unmount;
  std::shared_ptr<DeleteVolumeUseCase> remove;
  AppUseCases useCases;
  std::mutex saveMutex;
  std::map<Uuid, int> saves;
  std::function<void()> duringNextSave;
};

TEST_F(QuitWithUseCasesTest, AQuitWhileTheUnmountSheetWaitsOnHoldersSavesEveryVolumeAndAnswersOnce) {
  const Volume held = mounted("Held");
  const Volume other = mounted("Other");
  inspector.hold(held.mountPath(), 101);
  auto userUnmount = test::startOn(flow.executor, [&] { return useCases.unmountVolume(held, false); });
  ASSERT_FALSE(userUnmount.isReady());
  ASSERT_EQ(controller->mode.get(), UnmountVolumeMode::userInitiatedUnmount);
  ASSERT_TRUE(controller->awaitingDecision());

  // Taken from the store as a real quit would; both volumes count although one of them is still
  // waiting in the unmount sheet.
  const auto needing = QuitWorkflow::volumesNeedingSave(flow.store->volumes(), *flow.runtime);
  ASSERT_EQ(needing.size(), 2u);
  auto task = quit(needing);
  flow.executor.advance(500ms);
  // The unmount sheet ended as its Cancel ends it; the quit sheet took its place.
  ASSERT_TRUE(userUnmount.isReady());
  const auto userOutcome = userUnmount.result();
  ASSERT_TRUE(userOutcome);
  EXPECT_EQ(userOutcome->kind, UnmountVolumeOutcome::Case::cancelled);
  EXPECT_EQ(controller->mode.get(), UnmountVolumeMode::appTermination);
  ASSERT_EQ(controller->rows.get().size(), 2u);

  // The holder lets go in the quit sheet; both volumes are saved.
  flow.executor.advance(2s);
  // The clock has run for 2.5 s since the quit began. The holder still blocks this row, while the
  // other volume does not need to wait for it.
  EXPECT_EQ(phase(held).kind(), Phase::Kind::awaitingHolders);
  inspector.letGo(held.mountPath());
  flow.executor.advance(4s);
  ASSERT_TRUE(task.isReady());
  expectSavedAndUnmounted(held);
  expectSavedAndUnmounted(other);
  EXPECT_EQ(controller->phase.get(), UnmountVolumePhase::finished(false));
  sheetQuitsWhenFinishedWithoutFailures();
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(refused, 0);
  EXPECT_TRUE(flow.reporter->reports.empty());
}

// The same with a save that ends partial (a log grew while it was saved): the quit sheet, which took
// the unmount sheet's place, says so in the volume's row; the main window does not say it again.
TEST_F(QuitWithUseCasesTest, AQuitThatTookOverARunningEjectSaysItsPartialSaveInTheQuitSheetOnly) {
  const Volume saving = mounted("Saving");
  const ChangingFiles grown{{}, {}, {"app.log"}};
  const auto alerts = std::make_shared<UnmountOutcomeAlerts>(controller, nullptr);
  // The workflow's context got its own copy of the use cases in rebuild(), so this connects the
  // alerts to the user's calls made through the fixture's copy.
  useCases.outcomeAlerts = alerts;
  // The holder keeps the unmount sheet open until the test lets go below. The save then starts as
  // the clock advances, which leaves time to set the hook first.
  inspector.hold(saving.mountPath(), 101);
  auto userUnmount = test::startOn(flow.executor, [&] { return useCases.unmountVolume(saving, false); });
  inspector.letGo(saving.mountPath());

  std::optional<async::Task<bool>> task;
  // Makes the scripted save end with files that grew, the third of the three lists, so the use
  // case reports a partial save.
  flow.workflows.copyBackFailure = std::make_exception_ptr(SyncError::changingFiles(grown));
  duringNextSave = [&] {
    task.emplace(async::start(flow.executor, [&] { return workflow->runForTermination({saving}); }));
  };
  flow.executor.advance(2500ms);
  ASSERT_TRUE(task);
  ASSERT_TRUE(userUnmount.isReady());
  EXPECT_EQ(userUnmount.result()->kind, UnmountVolumeOutcome::Case::partialSave);
  flow.executor.advance(3s);
  ASSERT_TRUE(task->isReady());
  EXPECT_EQ(controller->mode.get(), UnmountVolumeMode::appTermination);
  EXPECT_EQ(phase(saving), Phase::failedToSave("Partial save: 1 file grew while it was saved: app.log.", false));
  // Counts as a run with failures even though the quit itself saved nothing: the row takes over
  // the result of the save it followed.
  EXPECT_EQ(controller->phase.get(), UnmountVolumePhase::finished(true));
  EXPECT_EQ(alerts->current(), std::nullopt) << "said in the quit sheet, not twice";
}

TEST_F(QuitWithUseCasesTest, AQuitWhileTheUnmountSheetFollowsARunningSaveFollowsItAndAnswersOnce) {
  const Volume saving = mounted("Saving");
  const Volume other = mounted("Other");
  inspector.hold(saving.mountPath(), 101);
  auto userUnmount = test::startOn(flow.executor, [&] { return useCases.unmountVolume(saving, false); });
  inspector.letGo(saving.mountPath());

  std::optional<async::Task<bool>> task;
  duringNextSave = [&] {
    // The user's save runs and the unmount sheet shows it when the quit comes.
    EXPECT_EQ(controller->mode.get(), UnmountVolumeMode::userInitiatedUnmount);
    EXPECT_TRUE(state(saving).kind() == MountState::Case::unmountingToDisk);
    EXPECT_TRUE(flows->isUnderWay(saving.id()));
    // Started from within the user's save, so one volume has to be followed and the other needs a
    // save of the quit's own.
    task.emplace(async::start(flow.executor, [&] { return workflow->runForTermination({saving, other}); }));
  };
  flow.executor.advance(2500ms);  // the ready beat, the decision, the save
  ASSERT_TRUE(task);
  ASSERT_TRUE(userUnmount.isReady());
  EXPECT_EQ(userUnmount.result()->kind, UnmountVolumeOutcome::Case::saved);
  flow.executor.advance(3s);
  ASSERT_TRUE(task->isReady());
  EXPECT_EQ(controller->mode.get(), UnmountVolumeMode::appTermination);
  // One save in total means that the user's was followed, since the quit did not start another on
  // this volume.
  expectSavedAndUnmounted(saving);
  expectSavedAndUnmounted(other);
  EXPECT_EQ(phase(saving).kind(), Phase::Kind::savedToStorage);
  EXPECT_EQ(controller->phase.get(), UnmountVolumePhase::finished(false));
  sheetQuitsWhenFinishedWithoutFailures();
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(refused, 0);
}

TEST_F(QuitWithUseCasesTest, AUserUnmountADeleteAndTheQuitOnOneVolumeRunOneSave) {
  const Volume volume = mounted("Work");
  // Two layers of optional: the outer is empty until the hook starts the delete, the inner is
  // empty when the delete was refused.
  std::optional<async::Task<std::optional<DeleteVolumeOutcome>>> deleting;
  std::optional<async::Task<bool>> quitting;
  auto logger = std::make_shared<RecordingLogger>();
  duringNextSave = [&] {
    // The log is swapped only while the delete starts, so the recorder holds the warning of the
    // refusal and nothing from the unmount or the quit.
    Log::withSwappedSharedLog(logger, [&] {
      deleting.emplace(async::start(flow.executor, [&] { return useCases.deleteWithSavedData(volume); }));
    });
    quitting.emplace(async::start(flow.executor, [&] { return workflow->runForTermination({volume}); }));
  };
  // No holder this time, and the hook is already set, so the unmount may go straight on to its
  // save.
  auto userUnmount = test::startOn(flow.executor, [&] { return useCases.unmountVolume(volume, false); });
  flow.executor.advance(3s);
  ASSERT_TRUE(userUnmount.isReady());
  EXPECT_EQ(userUnmount.result()->kind, UnmountVolumeOutcome::Case::saved);
  ASSERT_TRUE(deleting && deleting->isReady());
  EXPECT_FALSE(deleting->result()) << "refused: a flow already runs on the volume";
  ASSERT_EQ(logger->lines().size(), 1u);
  EXPECT_EQ(logger->lines()[0].severity, LogSeverity::warning);
  ASSERT_TRUE(quitting && quitting->isReady());
  expectSavedAndUnmounted(volume);
  EXPECT_TRUE(flow.stored(volume.id())) << "the delete did not run";
  // The expected count is read from the runtime, because the save here is made by the use case and
  // has no fixed size.
  EXPECT_EQ(phase(volume), Phase::savedToStorage(flow.runtime->runtime(volume.id()).lastSaveByteCount.value_or(0)));
  sheetQuitsWhenFinishedWithoutFailures();
  EXPECT_EQ(terminated, 1);
  // The set is free again: a later delete runs.
  auto later = test::startOn(flow.executor, [&] { return useCases.deleteWithSavedData(volume); });
  flow.executor.runUntilIdle();
  ASSERT_TRUE(later.isReady());
  EXPECT_EQ(later.result(), DeleteVolumeOutcome::deleted);
}

// The system shuts down past the lock while the user's own unmount saves: it is stopped as the
// quit's saves are, so its claim is free for the helper's stop save, and the lock goes only then.
TEST_F(QuitWithUseCasesTest, AShutdownPastTheLockStopsAUsersRunningUnmountAndItsClaimGoesWithIt) {
  const Volume volume = mounted("Work");
  std::optional<async::Task<void>> abandoning;
  int released = 0;
  bool claimFreeAtRelease = false;
  // A failed ASSERT in here returns from the hook alone. The task then stays empty, and the check
  // on abandoning after the clock advance stops the test.
  duringNextSave = [&] {
    ASSERT_TRUE(flows->isUnderWay(volume.id()));
    ASSERT_EQ(claims->state(volume.id()).kind, ClaimState::Case::heldBySelf) << "the unmount holds the claim";
    abandoning.emplace(async::start(flow.executor, [&] {
      return workflow->abandonForShutdown([&] {
        ++released;
        // Another process (the helper's stop save) could take the volume now.
        VolumeUnmountClaimStore helper(flow.dataDir.string(), ClaimRole::helperJob);
        // Tried at the very moment the lock is let go. If the user's unmount still held its claim,
        // another role could not acquire it and the flag would stay false.
        claimFreeAtRelease = helper.claim(volume.id(), "stop save").kind == ClaimOutcome::Case::acquired;
        // The trial claim is given back, so it does not remain on the volume for the rest of the
        // test.
        helper.release(volume.id());
      });
    }));
  };
  // The save runs until it is stopped, as rclone does until it is killed.
  scripted = [](const Volume&, const ContentWorkflows::VolumeAction&, const std::function<void()>&,
                std::stop_token stop, const RCloneProgressSink&) {
    // Waits in real time, since the stop comes from the executor's thread while this worker runs.
    // 2000 steps of 5 ms limit it to about 10 s, so a stop that does not come fails the checks and
    // does not hang the test.
    for (int i = 0; i < 2000 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(5ms);
    // Ends the save as cancelled and before any copying, so the use case puts the volume back to
    // mounted and the mount table keeps its path.
    if (stop.stop_requested()) throw async::Cancelled();
  };
  auto userUnmount = test::startOn(flow.executor, [&] { return useCases.unmountVolume(volume, false); });
  flow.executor.advance(3s);
  ASSERT_TRUE(abandoning && abandoning->isReady());
  ASSERT_TRUE(userUnmount.isReady());
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(claimFreeAtRelease) << "the lock went while the user's unmount still held the volume";
  EXPECT_FALSE(flows->isUnderWay(volume.id()));
  EXPECT_TRUE(state(volume).isMounted()) << "left for the helper's stop save";
  EXPECT_TRUE(flow.table->contains(volume.mountPath()));
  EXPECT_TRUE(workflow->isAbandoned());
  EXPECT_EQ(terminated + refused, 0) << "no quit was waiting";
}

}  // namespace
}  // namespace tolvane::app
