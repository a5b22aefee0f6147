// The unmount controller on virtual time: a fake lsof that can be held while the user acts, a
// terminator that records its signals, the real runtime store and, for the busy-volume road, the
// real unmount use case with a real claim store.
#include "app/state/UnmountControllerSheetActions.h"
#include "app/state/UnmountVolumeController.h"
#include "app/support/AppDoubles.h"
#include "async/ManualExecutor.h"
#include "usecases/VolumeRuntimeStore.h"
#include "support/FlowFixture.h"
#include "support/RecordingLogger.h"
#include "support/doubles/VirtualTime.h"
#include "usecases/RuntimeTransitions.h"
#include "usecases/UnmountVolumeUseCase.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
using Phase = UnmountVolumeRowPhase;
using HolderState = UnmountHolderRowState;
using Controller = UnmountVolumeController;
using TimePoint = async::Executor::TimePoint;

// Runs `hook` on the executor's thread while a worker waits for it: the user acting while an lsof
// run (or a force quit's wait) is still under way.
void runOnExecutorThenWait(async::Executor& executor, std::function<void()> hook) {
  // The lambda refers to this frame's hook and promise, and the wait below keeps the frame alive
  // until both have been used. Call this from a worker: on the executor's own thread the wait
  // would block the very thread that has to run the post.
  std::promise<void> ran;
  executor.post([&] {
    hook();
    ran.set_value();
  });
  ran.get_future().wait();
}

// lsof as the controller sees it: the processes listed per mount path, a listing that can fail,
// and one that can be held open while a hook runs.
class FakeProcessInspector {
 public:
  explicit FakeProcessInspector(async::Executor& executor) : executor_(executor) {}

  // Replaces what is listed for the path rather than adding to it: hold(path, {102}) after
  // hold(path, {101}) leaves 102 alone.
  void hold(const std::string& path, const std::vector<std::int32_t>& pids) {
    std::vector<VolumeProcess> processes;
    for (const auto pid : pids) processes.push_back({pid, "editor", {path + "/notes.txt"}, {}});
    std::lock_guard guard(mutex_);
    listed_[path] = std::move(processes);
  }
  // Leaves an empty entry, which list() answers in the same way as a path that was never held.
  void letGo(const std::string& path) { hold(path, {}); }
  // Stays in force until it is set back, unlike the hook, which is used up by one listing.
  void setFailing(bool failing) {
    std::lock_guard guard(mutex_);
    failing_ = failing;
  }
  // `hook` runs on the executor during the next listing, after the listing has been taken.
  void duringNextListing(std::function<void()> hook) {
    std::lock_guard guard(mutex_);
    hook_ = std::move(hook);
  }
  int calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }

  // The returned function keeps a plain pointer to this fake, so the fake has to outlive whoever
  // calls it. Rig owns both and declares the inspector before the controller.
  frontend::HolderListing listing() {
    return [this](const std::string& path) { return list(path); };
  }

 private:
  // Copies the answer, takes the hook and reads the failure flag under the lock, then acts on them
  // without it. Whatever the hook changes therefore shows up in the next listing, not in this one,
  // which is how the tests get a listing older than the user's action.
  std::vector<VolumeProcess> list(const std::string& path) {
    std::vector<VolumeProcess> result;
    std::function<void()> hook;
    bool failing = false;
    {
      std::lock_guard guard(mutex_);
      ++calls_;
      result = listed_[path];
      // Taking the hook out makes it run once; later polls of the same test go through without a
      // pause.
      hook = std::exchange(hook_, {});
      failing = failing_;
    }
    // This runs after the lock is released, because the hook runs on another thread and may call
    // hold() or letGo(), which take the same mutex.
    if (hook) runOnExecutorThenWait(executor_, std::move(hook));
    if (failing) throw std::runtime_error("lsof failed");
    return result;
  }

  async::Executor& executor_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<VolumeProcess>> listed_;
  std::function<void()> hook_;
  bool failing_ = false;
  int calls_ = 0;
};

// Records the signals and the waits; the processes named in `survivors` outlive a force quit.
class RecordingHolderTerminator final : public HolderTerminating {
 public:
  explicit RecordingHolderTerminator(async::Executor& executor) : executor_(executor) {}

  // Sends nothing to the system. It notes one pair per process, so quitting a holder with one pid
  // adds one entry, and it returns an empty list whatever it was given.
  std::vector<std::int32_t> terminate(const std::vector<platform::HeldProcessRef>& processes,
                                      int signal) const override {
    std::lock_guard guard(mutex_);
    for (const auto& process : processes) signals.emplace_back(process->pid(), signal);
    return {};
  }
  // Answers at once instead of sleeping, so a force quit uses up no virtual time here; the timeout
  // is kept for the test to compare. The answer is the subset of the given pids found in
  // survivors, and with survivors empty each process counts as gone.
  std::vector<std::int32_t> waitUntilGone(const std::vector<platform::HeldProcessRef>& processes,
                                          std::chrono::nanoseconds timeout, std::stop_token) const override {
    std::function<void()> hook;
    std::vector<std::int32_t> alive;
    {
      std::lock_guard guard(mutex_);
      waits.push_back(timeout);
      // Taken under the lock and run once after it is released, the same pattern as the
      // inspector's hook. The list of survivors is made before the hook runs, so a hook cannot
      // change this answer.
      hook = std::exchange(duringWait, {});
      for (const auto& process : processes) {
        if (std::find(survivors.begin(), survivors.end(), process->pid()) != survivors.end()) alive.push_back(process->pid());
      }
    }
    if (hook) runOnExecutorThenWait(executor_, std::move(hook));
    return alive;
  }

  // The interface's methods are const, so what they record has to be mutable. The tests set and
  // read these fields without the lock, which they do between runs of the executor or from a hook
  // while the worker waits.
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<std::int32_t, int>> signals;
  mutable std::vector<std::chrono::nanoseconds> waits;
  mutable std::function<void()> duringWait;
  std::vector<std::int32_t> survivors;

 private:
  async::Executor& executor_;
};

// Holds the current choice and a history of the calls to the setter. A test that assigns
// suppressed directly leaves sets empty, so sets shows what the controller itself stored.
class RecordingPreference final : public BusyIgnoreWarningPreference {
 public:
  bool busyIgnoreWarningSuppressed() const override { return suppressed; }
  void setBusyIgnoreWarningSuppressed(bool value) override {
    suppressed = value;
    sets.push_back(value);
  }
  bool suppressed = false;
  std::vector<bool> sets;
};

// Every holder is a plain process, held without a descriptor (these pids are not real).
HolderResolver plainHolderResolver() {
  // The same path for each pid does not merge holders: tests hold 101 and 102 together and find
  // two rows, with ids ending in pid:101 and pid:102.
  return {.executablePath = [](std::int32_t) -> std::optional<std::string> { return "/usr/bin/editor"; },
          .cgroupPath = [](std::int32_t) -> std::optional<std::string> { return std::nullopt; },
          .runningApp = [](const ApplicationUnit&, std::int32_t) -> std::shared_ptr<const RunningAppHandle> { return nullptr; },
          .holdProcess = [](std::int32_t pid) { return std::make_shared<const platform::HeldProcess>(pid, UniqueFd{}); }};
}

// Builds a resolved holder by hand for the tests that call mergeHolders directly. The id has to
// keep the form "pid:7", since rowID() builds the same text to find the row. There are no held
// processes in it, so it is of no use for checking signals.
ResolvedHolder holder(std::int32_t pid, std::string name = "editor") {
  return {.id = "pid:" + std::to_string(pid), .displayName = std::move(name), .icon = std::nullopt, .holderPIDs = {pid},
          .openFiles = {}, .hasWorkingDirectory = false, .processType = ProcessType::process(), .heldProcesses = {}};
}

// A controller over the fakes, on an executor the fixture or a flow owns.
struct Rig {
  explicit Rig(async::ManualExecutor& executor, std::shared_ptr<VolumeRuntimeStoring> runtimes,
               std::shared_ptr<BusyIgnoreWarningPreference> preference = nullptr)
      : executor(executor),
        inspector(std::make_shared<FakeProcessInspector>(executor)),
        terminator(std::make_shared<RecordingHolderTerminator>(executor)),
        runtimes(std::move(runtimes)) {
    VolumeHolderResolver resolver{.inspector = inspector->listing(), .terminator = terminator, .resolver = plainHolderResolver()};
    // The member is named through this-> because the parameter of the same name was moved from in
    // the initializer list and is null by now.
    controller = std::make_shared<Controller>(executor, std::move(resolver), this->runtimes, std::move(preference),
                                              UnmountControllerTiming{}, &surfaces);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  // Lets every sleeping task find the controller gone and end, so no task outlives the executor.
  ~Rig() {
    // The controller has to go before time moves, or its polls would keep setting new timers. This
    // drops the rig's own reference; the other owners in these tests are locals declared after the
    // rig, so they are gone already.
    controller.reset();
    // The bound of 200 ends the loop even if a timer keeps renewing itself. Each step moves the
    // shared virtual clock, so after a rig has been replaced a test can no longer count from time
    // zero and has to use relative advances.
    for (int i = 0; i < 200 && executor.advanceToNextTimer(); ++i) {
    }
  }

  async::ManualExecutor& executor;
  std::shared_ptr<FakeProcessInspector> inspector;
  std::shared_ptr<RecordingHolderTerminator> terminator;
  std::shared_ptr<VolumeRuntimeStoring> runtimes;
  // What raises the main window for the sheets.
  test::FakeSurfaces surfaces;
  // Declared after surfaces because it is given the address of that member, which has to exist
  // before it and outlast it.
  std::shared_ptr<Controller> controller;
};

// Each test gets its own clock, runtime store, preference and rig. A test that runs several cases
// replaces the rig for each one, while the clock, the store and the preference carry over from
// case to case.
class UnmountControllerTest : public ::testing::Test {
 public:
  // The id is random, so asking for "Work" twice gives two volumes with the same mount path but
  // separate runtimes. The runtime is marked as mounted because the quit sheet picks a row's first
  // phase from it.
  Volume mounted(const std::string& name) {
    Volume volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, "/volumes/" + name);
    runtimes_->update(volume.id(), [](VolumeRuntime& r) { r.mountState = MountState::mounted(); });
    return volume;
  }
  // By the time this returns the first holder check is done and no virtual time has passed: the
  // task is either ready, when nobody holds the volume, or waiting with the sheet open.
  async::Task<BusyVolumeOutcome> startResolve(const Volume& volume) {
    return test::startOn(executor_, [&] { return controller().resolve(volume); });
  }
  // A held volume whose holder lets go: the unmount sheet queues it and the decision is `proceed`.
  async::Task<BusyVolumeOutcome> resolveThroughReadyBeat(const Volume& volume) {
    inspector().hold(volume.mountPath(), {101});
    auto task = startResolve(volume);
    inspector().letGo(volume.mountPath());
    // Two seconds cover both steps: the poll at 1 s finds nobody and releases the volume, and the
    // final check at 2 s delivers the decision. The save watch starts at that moment, so later
    // advances in a test count from the decision.
    executor_.advance(2s);
    return task;
  }
  // Returns null when the volume has no row for the pid. A row stays in the list after its holder
  // has let go, so finding one does not mean that the volume is still held.
  std::shared_ptr<UnmountHolderRow> holderRow(const Volume& volume, std::int32_t pid) {
    const std::string id = rowID(volume, pid);
    for (const auto& row : controller().busyRows.get()) {
      if (row->id == id) return row;
    }
    return nullptr;
  }
  // The volume's id is part of the row id, so pid 7 on two volumes gives two different rows.
  static std::string rowID(const Volume& volume, std::int32_t pid) {
    return volume.id().string() + ":pid:" + std::to_string(pid);
  }
  // These three look the rig up on each call, so hooks and tests that use them follow a replaced
  // rig. A reference kept from before the replacement would dangle.
  Controller& controller() { return *rig_->controller; }
  FakeProcessInspector& inspector() { return *rig_->inspector; }
  RecordingHolderTerminator& terminator() { return *rig_->terminator; }

  // The executor is declared first and the rig last, so the rig is destroyed first; its destructor
  // still has to run the executor to let the remaining tasks end.
  async::ManualExecutor executor_;
  std::shared_ptr<VolumeRuntimeStore> runtimes_ = std::make_shared<VolumeRuntimeStore>();
  std::shared_ptr<RecordingPreference> preference_ = std::make_shared<RecordingPreference>();
  std::unique_ptr<Rig> rig_ = std::make_unique<Rig>(executor_, runtimes_, preference_);
};

// ---- Holders ----

TEST_F(UnmountControllerTest, MergeFoldsOnePollIntoTheHolderRows) {
  // Calls mergeHolders directly and passes the time as an argument, so neither a poll nor the
  // virtual clock takes part and each row of the table stands alone.
  const Volume volume = mounted("Work");
  const TimePoint t0{};
  struct Case {
    const char* name;
    HolderState state;
    std::optional<std::chrono::milliseconds> quitRequested;  // since t0
    bool ignored;
    bool found;
    std::chrono::milliseconds now;
    HolderState expected;
    bool keepsQuitRequest;
    bool updated;  // the row shows the new resolution
  };
  // Five seconds is an inclusive limit: a request 4999 ms old keeps waiting, one 5000 ms old turns
  // into the force quit offer. A row that waits without a request time is in a force quit, and
  // even 60 s later a poll must not turn it back into an offer. A holder that let go and returns
  // starts afresh as open, with its old request time cleared, so a new Quit gets its full five
  // seconds.
  const std::vector<Case> cases = {
      {"open, found", HolderState::holdingFilesOpen, {}, false, true, 0ms, HolderState::holdingFilesOpen, false, true},
      {"open, gone", HolderState::holdingFilesOpen, {}, false, false, 0ms, HolderState::noLongerHoldingFiles, false, false},
      {"quit asked 4.999 s ago", HolderState::quitRequestedAwaitingExit, 0ms, false, true, 4999ms,
       HolderState::quitRequestedAwaitingExit, true, true},
      {"quit asked 5 s ago", HolderState::quitRequestedAwaitingExit, 0ms, false, true, 5000ms,
       HolderState::forceQuitAvailable, true, true},
      {"force quit under way", HolderState::quitRequestedAwaitingExit, {}, false, true, 60000ms,
       HolderState::quitRequestedAwaitingExit, false, true},
      {"quit asked, gone", HolderState::quitRequestedAwaitingExit, 0ms, false, false, 1000ms,
       HolderState::noLongerHoldingFiles, true, false},
      {"force quit offered, found", HolderState::forceQuitAvailable, 0ms, false, true, 9000ms,
       HolderState::forceQuitAvailable, true, true},
      {"force quit offered, gone", HolderState::forceQuitAvailable, 0ms, false, false, 9000ms,
       HolderState::noLongerHoldingFiles, true, false},
      {"let go, back again", HolderState::noLongerHoldingFiles, 0ms, false, true, 1000ms, HolderState::holdingFilesOpen,
       false, true},
      {"let go, still gone", HolderState::noLongerHoldingFiles, {}, false, false, 1000ms,
       HolderState::noLongerHoldingFiles, false, false},
      {"ignored, still listed", HolderState::noLongerHoldingFiles, {}, true, true, 1000ms,
       HolderState::noLongerHoldingFiles, false, false},
      {"ignored, gone", HolderState::noLongerHoldingFiles, {}, true, false, 1000ms, HolderState::noLongerHoldingFiles,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = std::make_shared<UnmountHolderRow>(holder(7, "Old name"), volume.id(), "Work");
    row->state.set(c.state);
    row->isIgnored.set(c.ignored);
    if (c.quitRequested) row->quitRequestedAt.set(t0 + *c.quitRequested);
    // Sets the list to this one row, so nothing from the previous case is left in it.
    controller().busyRows.set({row});
    std::vector<ResolvedHolder> found;
    // The changed name makes it visible whether the merge took over the new resolution. Rows that
    // are ignored or no longer found keep the last name they had.
    if (c.found) found.push_back(holder(7, "New name"));
    controller().mergeHolders(volume.id(), "Work", found, t0 + c.now);
    // A holder whose id is already known updates its row; a second row here would mean that the
    // merge had added it as new.
    ASSERT_EQ(controller().busyRows.get().size(), 1u);
    EXPECT_EQ(row->state.get(), c.expected);
    EXPECT_EQ(row->isIgnored.get(), c.ignored);
    EXPECT_EQ(row->quitRequestedAt.get().has_value(), c.keepsQuitRequest);
    EXPECT_EQ(row->holder.get().displayName, c.updated ? "New name" : "Old name");
  }
}

TEST_F(UnmountControllerTest, MergeAddsNewHoldersInOrderAndLeavesOtherVolumesAlone) {
  const Volume work = mounted("Work");
  const Volume other = mounted("Other");
  auto otherRow = std::make_shared<UnmountHolderRow>(holder(7), other.id(), "Other");
  auto known = std::make_shared<UnmountHolderRow>(holder(7), work.id(), "Work");
  controller().busyRows.set({otherRow, known});
  // The poll lists 9, 7, 8. The known 7 keeps its place, and the new ones follow in the order they
  // were listed, which gives 7, 9, 8 after the other volume's row. Rows therefore do not jump
  // about while the user is aiming at a button.
  controller().mergeHolders(work.id(), "Work", {holder(9), holder(7), holder(8)}, TimePoint{});
  std::vector<std::string> ids;
  for (const auto& row : controller().busyRows.get()) ids.push_back(row->id);
  EXPECT_EQ(ids, (std::vector<std::string>{rowID(other, 7), rowID(work, 7), rowID(work, 9), rowID(work, 8)}));
  // The same application on two volumes is two rows; the other volume's row is not touched.
  controller().mergeHolders(work.id(), "Work", {}, TimePoint{});
  EXPECT_EQ(otherRow->state.get(), HolderState::holdingFilesOpen);
  // An empty poll marks the row and keeps it in the list, so the user can see who has let go.
  EXPECT_EQ(known->state.get(), HolderState::noLongerHoldingFiles);
}

TEST_F(UnmountControllerTest, AHolderAskedToQuitIsOfferedForceQuitAtTheFirstPollFiveSecondsLater) {
  const Volume volume = mounted("Work");
  inspector().hold(volume.mountPath(), {101});
  auto task = startResolve(volume);
  // Puts the Quit between two polls. The offer becomes due at 5.5 s but is made by a poll, and
  // polls fall on whole seconds: the one at 5 s sees 4.5 s gone by, the one at 6 s sees 5.5 s.
  executor_.advance(500ms);
  controller().quitHolder(rowID(volume, 101));
  const auto row = holderRow(volume, 101);
  EXPECT_EQ(row->state.get(), HolderState::quitRequestedAwaitingExit);
  EXPECT_EQ(row->quitRequestedAt.get(), TimePoint{} + 500ms);
  EXPECT_EQ(terminator().signals, (std::vector<std::pair<std::int32_t, int>>{{101, SIGTERM}}));
  // Only an open holder can be asked; a second Quit sends nothing.
  controller().quitHolder(rowID(volume, 101));
  EXPECT_EQ(terminator().signals.size(), 1u);

  executor_.advance(4500ms);  // the poll at 5 s: 4.5 s after the request
  EXPECT_EQ(row->state.get(), HolderState::quitRequestedAwaitingExit);
  executor_.advance(1s);  // the poll at 6 s
  EXPECT_EQ(row->state.get(), HolderState::forceQuitAvailable);
  // Offering a force quit decides nothing: the unmount goes on waiting while the holder is still
  // listed.
  EXPECT_FALSE(task.isReady());
}

TEST_F(UnmountControllerTest, ForceQuitWaitsTheGracePeriodThenFreesTheVolumeOrOffersItAgain) {
  for (const bool survives : {false, true}) {
    SCOPED_TRACE(survives ? "survives" : "ends");
    // A new rig for each pass gives empty signal and wait records and no survivors from the pass
    // before.
    rig_ = std::make_unique<Rig>(executor_, runtimes_, preference_);
    const Volume volume = mounted("Work");
    inspector().hold(volume.mountPath(), {101});
    auto task = startResolve(volume);
    const auto row = holderRow(volume, 101);
    // Puts the row straight into the offer, without a Quit and the five seconds after it, so
    // SIGTERM is missing from the recorded signals below.
    row->state.set(HolderState::forceQuitAvailable);
    if (survives) terminator().survivors = {101};
    // While the wait runs, the row says so and carries no request time.
    std::optional<HolderState> during;
    // Starts as true so that the check below also fails if the hook never ran; during starts empty
    // for the same reason.
    bool requestTime = true;
    terminator().duringWait = [&] {
      during = row->state.get();
      requestTime = row->quitRequestedAt.get().has_value();
    };
    controller().forceQuitHolder(rowID(volume, 101));
    // No time passes here, so no later poll can have changed the row. The inspector still lists
    // 101 in both passes, so the release comes from the terminator's answer that nobody is left,
    // not from a listing.
    executor_.runUntilIdle();
    EXPECT_EQ(during, HolderState::quitRequestedAwaitingExit);
    EXPECT_FALSE(requestTime);
    EXPECT_EQ(terminator().signals, (std::vector<std::pair<std::int32_t, int>>{{101, SIGKILL}}));
    EXPECT_EQ(terminator().waits, std::vector<std::chrono::nanoseconds>{5s});
    EXPECT_EQ(row->state.get(), survives ? HolderState::forceQuitAvailable : HolderState::noLongerHoldingFiles);
    // The volume follows its holder. If 101 survives, the volume keeps waiting and the sheet keeps
    // resolving; if it ends, 101 was the last holder, so the volume is released and the sheet
    // moves on to unmounting.
    EXPECT_EQ(controller().row(volume.id())->phase.get(), survives ? Phase::awaitingHolders() : Phase::released());
    EXPECT_EQ(controller().phase.get(),
              survives ? UnmountVolumePhase::resolvingHolders() : UnmountVolumePhase::unmountingVolumes());
  }
}

// ---- The ready beat ----

TEST_F(UnmountControllerTest, AVolumeWhoseLastHolderQuitIsReleasedForASecondThenQueuedAndTheUnmountGoesOn) {
  const Volume volume = mounted("Work");
  inspector().hold(volume.mountPath(), {101});
  int surfaced = 0;
  // Counts how often the controller asks for the main window; opening the sheet has to ask exactly
  // once.
  rig_->surfaces.onRaiseMainWindowForSheet = [&] { ++surfaced; };
  auto task = startResolve(volume);
  EXPECT_TRUE(controller().isPresented.get());
  EXPECT_EQ(surfaced, 1);
  EXPECT_EQ(controller().mode.get(), UnmountVolumeMode::userInitiatedUnmount);
  EXPECT_EQ(controller().phase.get(), UnmountVolumePhase::resolvingHolders());
  ASSERT_EQ(controller().rows.get().size(), 1u);
  const auto row = controller().rows.get().front();
  EXPECT_EQ(row->phase.get(), Phase::awaitingHolders());
  // The volume was created from a path and no name, so "Work" comes from /volumes/Work.
  EXPECT_EQ(row->volumeName, "Work");
  ASSERT_EQ(controller().busyRows.get().size(), 1u);
  EXPECT_TRUE(controller().awaitingDecision());

  inspector().letGo(volume.mountPath());
  executor_.advance(1s);  // the poll finds nobody
  EXPECT_EQ(holderRow(volume, 101)->state.get(), HolderState::noLongerHoldingFiles);
  EXPECT_EQ(row->phase.get(), Phase::released());
  EXPECT_EQ(controller().phase.get(), UnmountVolumePhase::unmountingVolumes());
  // The beat starts with the release at 1 s and not with the moment the holder let go. At 1.999 s
  // the volume is therefore still shown as released and the unmount still waits.
  executor_.advance(999ms);
  EXPECT_EQ(row->phase.get(), Phase::released());
  EXPECT_FALSE(task.isReady());

  executor_.advance(1ms);  // the final check, one beat after the release
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(task.result(), BusyVolumeOutcome::clear);
  // The sheet stays and shows the save.
  EXPECT_EQ(row->phase.get(), Phase::savingSnapshotToStorage(std::nullopt, 0, SaveSyncStage::saving));
  EXPECT_TRUE(controller().isPresented.get());
  EXPECT_FALSE(controller().awaitingDecision());
}

TEST_F(UnmountControllerTest, AHolderAppearingDuringTheBeatSendsTheVolumeBack) {
  const Volume volume = mounted("Work");
  inspector().hold(volume.mountPath(), {101});
  auto task = startResolve(volume);
  inspector().letGo(volume.mountPath());
  executor_.advance(1s);
  const auto row = controller().rows.get().front();
  ASSERT_EQ(row->phase.get(), Phase::released());

  executor_.advance(500ms);
  // The new holder comes at 1.5 s, halfway through the beat. The check at 2 s takes a fresh
  // listing, so it sees 102 and the unmount does not go on over a file opened in the meantime.
  inspector().hold(volume.mountPath(), {102});
  executor_.advance(500ms);
  EXPECT_EQ(row->phase.get(), Phase::awaitingHolders());
  ASSERT_NE(holderRow(volume, 102), nullptr);
  EXPECT_EQ(holderRow(volume, 102)->state.get(), HolderState::holdingFilesOpen);
  EXPECT_EQ(controller().phase.get(), UnmountVolumePhase::resolvingHolders());
  // Polling goes on after the volume was sent back, and 102 still holds it, so no later second may
  // release it.
  executor_.advance(3s);
  EXPECT_FALSE(task.isReady());
  EXPECT_EQ(row->phase.get(), Phase::awaitingHolders());
}

TEST_F(UnmountControllerTest, AVolumeHeldOnlyByIgnoredHoldersIsQueued) {
  // With the warning suppressed, requestIgnore acts in the same call and no confirmation is
  // needed.
  preference_->suppressed = true;
  const Volume volume = mounted("Work");
  inspector().hold(volume.mountPath(), {101, 102});
  auto task = startResolve(volume);
  controller().requestIgnore(Controller::IgnoreScope::allOpenHolders());
  EXPECT_FALSE(controller().ignoreWarningPresented.get());
  const auto row = controller().rows.get().front();
  EXPECT_EQ(row->phase.get(), Phase::released());
  for (const auto pid : {101, 102}) {
    EXPECT_TRUE(holderRow(volume, pid)->isIgnored.get());
    EXPECT_EQ(holderRow(volume, pid)->state.get(), HolderState::noLongerHoldingFiles);
  }
  // lsof still lists both: ignored, they do not count.
  executor_.advance(1s);
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(task.result(), BusyVolumeOutcome::clear);
}

TEST_F(UnmountControllerTest, AFailingLsofCountsAsNobody) {
  const Volume volume = mounted("Work");
  inspector().setFailing(true);
  auto quiet = startResolve(volume);
  // The listing throws, and the failure is read as an empty one: the unmount goes on without a
  // sheet and does not fail or wait.
  ASSERT_TRUE(quiet.isReady());
  EXPECT_EQ(quiet.result(), BusyVolumeOutcome::clear);
  EXPECT_FALSE(controller().isPresented.get());

  inspector().setFailing(false);
  inspector().hold(volume.mountPath(), {101});
  auto task = startResolve(volume);
  inspector().setFailing(true);
  // Both the poll at 1 s and the final check at 2 s fail, although 101 is still held in the fake.
  // Each counts as nobody, so the volume is released and then cleared.
  executor_.advance(2s);
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(task.result(), BusyVolumeOutcome::clear);
}

// ---- User actions while lsof runs ----

TEST_F(UnmountControllerTest, QuitWhileAPollsLsofRunsKeepsTheRequest) {
  const Volume volume = mounted("Work");
  inspector().hold(volume.mountPath(), {101});
  auto task = startResolve(volume);
  // The listing is taken before the Quit, so it still shows the holder.
  inspector().duringNextListing([&] { controller().quitHolder(rowID(volume, 101)); });
  // The poll at 1 s lists 101, the hook quits it, and then the poll merges its older listing. The
  // merge has to start from the row as it is by then, or it would put the holder back to open and
  // lose the request made a moment before.
  executor_.advance(1s);
  const auto row = holderRow(volume, 101);
  EXPECT_EQ(row->state.get(), HolderState::quitRequestedAwaitingExit);
  EXPECT_EQ(row->quitRequestedAt.get(), TimePoint{} + 1s);
  EXPECT_EQ(terminator().signals, (std::vector<std::pair<std::int32_t, int>>{{101, SIGTERM}}));
  EXPECT_EQ(controller().rows.get().front()->phase.get(), Phase::awaitingHolders());
}

TEST_F(UnmountControllerTest, IgnoreWhileAPollsLsofRunsReleasesTheVolume) {
  rig_ = std::make_unique<Rig>(executor_, runtimes_);  // no preferences: the warning opens
  const Volume volume = mounted("Work");
  inspector().hold(volume.mountPath(), {101});
  auto task = startResolve(volume);
  inspector().duringNextListing([&] {
    controller().ignoreHolder(rowID(volume, 101));
    EXPECT_TRUE(controller().ignoreWarningPresented.get());
    controller().confirmIgnore();
  });
  // The merge that follows the hook still carries 101 as a holder. Because the row is ignored by
  // then, the merge leaves it alone and the release stands, so the beat runs from 1 s to 2 s.
  executor_.advance(1s);
  const auto row = holderRow(volume, 101);
  EXPECT_TRUE(row->isIgnored.get());
  EXPECT_EQ(row->state.get(), HolderState::noLongerHoldingFiles);
  EXPECT_EQ(controller().rows.get().front()->phase.get(), Phase::released());
  executor_.advance(1s);
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(task.result(), BusyVolumeOutcome::clear);
}

TEST_F(UnmountControllerTest, CancelWhileAPollsLsofRunsClosesTheSheetAndThePollEnds) {
  const Volume volume = mounted("Work");
  inspector().hold(volume.mountPath(), {101});
  auto task = startResolve(volume);
  inspector().duringNextListing([&] { controller().cancel(); });
  // The poll returns from its listing to a sheet that is already closed. It must not add rows
  // again or set another timer.
  executor_.advance(1s);
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(task.result(), BusyVolumeOutcome::cancelled);
  EXPECT_FALSE(controller().isPresented.get());
  EXPECT_TRUE(controller().dismissalAnimated());
  EXPECT_EQ(controller().phase.get(), UnmountVolumePhase::idle());
  EXPECT_TRUE(controller().rows.get().empty());
  EXPECT_TRUE(controller().busyRows.get().empty());
  EXPECT_FALSE(controller().hasBackgroundTasks());
  const int calls = inspector().calls();
  executor_.advance(5s);
  // Five more seconds would have brought five more listings from a poll that was still alive.
  EXPECT_EQ(inspector().calls(), calls);
  // Closing resets the phase and the rows but leaves the mode as it was.
  EXPECT_EQ(controller().mode.get(), UnmountVolumeMode::userInitiatedUnmount);
}

// ---- The decision and the ignore warning ----

TEST_F(UnmountControllerTest, ResolveAnswersAtOnceWhenNothingHoldsOrAnotherSheetIsOpen) {
  const Volume quitting = mounted("Quitting");
  inspector().hold(quitting.mountPath(), {200});
  // Opens the quit sheet first, held open by pid 200, so that the two unmounts below find the
  // controller busy.
  controller().presentForAppTermination({quitting});
  executor_.runUntilIdle();
  // A copy of the list of row pointers. Comparing it later shows that the rows are the very same
  // objects, not equal ones that were built again.
  const auto shownRows = controller().rows.get();

  const Volume idle = mounted("Idle");
  // An unmount that needs no sheet is not affected by the one that is open.
  auto free = startResolve(idle);
  ASSERT_TRUE(free.isReady());
  EXPECT_EQ(free.result(), BusyVolumeOutcome::clear);

  const Volume held = mounted("Held");
  inspector().hold(held.mountPath(), {101});
  auto logger = std::make_shared<RecordingLogger>();
  // A held volume would need the sheet, which is taken, so the answer is cancelled and not clear:
  // the holders cannot be shown to the user, and the unmount must not go on over them. The swapped
  // log takes in what is written during the call, here one warning with the volume's id.
  auto refused = Log::withSwappedSharedLog(logger, [&] { return startResolve(held); });
  ASSERT_TRUE(refused.isReady());
  EXPECT_EQ(refused.result(), BusyVolumeOutcome::cancelled);
  EXPECT_EQ(controller().mode.get(), UnmountVolumeMode::appTermination);
  EXPECT_EQ(controller().rows.get(), shownRows);
  ASSERT_EQ(logger->lines().size(), 1u);
  EXPECT_EQ(logger->lines()[0].severity, LogSeverity::warning);
  EXPECT_NE(logger->lines()[0].message.find(held.id().string()), std::string::npos) << logger->lines()[0].message;
}

TEST_F(UnmountControllerTest, TheIgnoreWarningOpensUnlessSuppressedAndKeepsTheChoiceOnlyWithPreferences) {
  const Volume volume = mounted("Work");
  inspector().hold(volume.mountPath(), {101, 102});
  auto task = startResolve(volume);

  // Set beforehand to show that opening the warning clears it, so a tick from an earlier opening
  // cannot be stored by a later confirm.
  controller().ignoreWarningNeverShowAgain.set(true);
  controller().ignoreHolder(rowID(volume, 101));
  EXPECT_TRUE(controller().ignoreWarningPresented.get());
  EXPECT_FALSE(controller().ignoreWarningNeverShowAgain.get()) << "cleared every time it opens";
  EXPECT_EQ(controller().pendingIgnore(), Controller::IgnoreScope::holder(rowID(volume, 101)));
  controller().cancelIgnore();
  EXPECT_FALSE(controller().ignoreWarningPresented.get());
  EXPECT_FALSE(controller().pendingIgnore());
  EXPECT_FALSE(holderRow(volume, 101)->isIgnored.get());

  controller().ignoreHolder(rowID(volume, 101));
  controller().ignoreWarningNeverShowAgain.set(true);
  controller().confirmIgnore();
  // One entry means that the confirm stored the choice and that the earlier cancelIgnore stored
  // nothing.
  EXPECT_EQ(preference_->sets, std::vector<bool>{true});
  EXPECT_TRUE(holderRow(volume, 101)->isIgnored.get());
  EXPECT_FALSE(holderRow(volume, 102)->isIgnored.get());
  // Ignoring 101 is not enough, since 102 still holds the volume; once 102 is ignored as well, no
  // open holder is left and the volume is released.
  EXPECT_EQ(controller().rows.get().front()->phase.get(), Phase::awaitingHolders());

  // Suppressed now: the next Ignore acts at once.
  controller().ignoreHolder(rowID(volume, 102));
  EXPECT_FALSE(controller().ignoreWarningPresented.get());
  EXPECT_TRUE(holderRow(volume, 102)->isIgnored.get());
  EXPECT_EQ(controller().rows.get().front()->phase.get(), Phase::released());
  // An ignored row takes no action any more.
  controller().ignoreHolder(rowID(volume, 102));
  controller().quitHolder(rowID(volume, 102));
  // Nothing in this test sent a signal: ignoring leaves the process alone, and Quit on an ignored
  // row does nothing.
  EXPECT_TRUE(terminator().signals.empty());
}

TEST_F(UnmountControllerTest, ConfirmWithoutAPendingScopeIgnoresEveryOpenHolderAndStoresNothingWithoutPreferences) {
  rig_ = std::make_unique<Rig>(executor_, runtimes_);
  const Volume volume = mounted("Work");
  inspector().hold(volume.mountPath(), {101, 102});
  auto task = startResolve(volume);
  controller().ignoreWarningNeverShowAgain.set(true);
  // No Ignore was asked for, so there is no pending scope and the confirm falls back to the widest
  // one. The tick above has nowhere to be stored.
  controller().confirmIgnore();
  EXPECT_TRUE(holderRow(volume, 101)->isIgnored.get());
  EXPECT_TRUE(holderRow(volume, 102)->isIgnored.get());
  // Without preferences the warning opens every time.
  controller().requestIgnore(Controller::IgnoreScope::allOpenHolders());
  EXPECT_TRUE(controller().ignoreWarningPresented.get());
}

// The quit sheet's Cancel is the quit workflow's (its tests follow it there): the controller's own
// cancel, and the sheet's actions without a workflow, leave the quit sheet as it is.
TEST_F(UnmountControllerTest, CancelInTheQuitSheetLeavesItToTheQuitWorkflow) {
  const Volume volume = mounted("Work");
  controller().presentForAppTermination({volume});
  executor_.runUntilIdle();
  controller().cancel();
  // Lets anything the cancel may have posted run first, so that the check would notice a sheet
  // that closes a little later.
  executor_.runUntilIdle();
  EXPECT_TRUE(controller().isPresented.get());
  UnmountControllerSheetActions withoutWorkflow(rig_->controller);
  withoutWorkflow.cancel();
  executor_.runUntilIdle();
  EXPECT_TRUE(controller().isPresented.get());
  EXPECT_EQ(controller().mode.get(), UnmountVolumeMode::appTermination);
}

TEST_F(UnmountControllerTest, CancelBeforeTheDecisionReturnsCancelledAndAfterItOnlyClosesTheSheet) {
  const Volume volume = mounted("Work");
  inspector().hold(volume.mountPath(), {101});
  auto task = startResolve(volume);
  EXPECT_TRUE(controller().awaitingDecision());
  controller().cancel();
  executor_.runUntilIdle();
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(task.result(), BusyVolumeOutcome::cancelled);
  // Cancel after the decision closes the sheet while the save goes on.
  auto proceeding = resolveThroughReadyBeat(volume);
  ASSERT_TRUE(proceeding.isReady());
  // The task has its answer already, so this cancel cannot change it; it clears the sheet and puts
  // the phase back to idle.
  controller().cancel();
  EXPECT_FALSE(controller().isPresented.get());
  EXPECT_EQ(controller().phase.get(), UnmountVolumePhase::idle());
}

// ---- The quit sheet ----

TEST_F(UnmountControllerTest, TheQuitSheetStartsEachVolumeFromItsRuntime) {
  const Volume restoring = mounted("Restoring");
  runtimes_->update(restoring.id(), [](VolumeRuntime& r) { r.mountState = MountState::mountingFromDisk(40); });
  const Volume saving = mounted("Saving");
  // The runtime already has a fraction of 0.1, but the row first shows no fraction and zero bytes;
  // the figures are not copied when the sheet opens.
  runtimes_->update(saving.id(), [](VolumeRuntime& r) {
    r.mountState = MountState::unmountingToDisk(10);
    r.syncOverallFraction = 0.1;
  });
  const Volume plain = mounted("Plain");
  inspector().hold(plain.mountPath(), {300});
  controller().presentForAppTermination({restoring, saving, plain});
  EXPECT_EQ(controller().mode.get(), UnmountVolumeMode::appTermination);
  ASSERT_EQ(controller().rows.get().size(), 3u);
  // A volume that is still being restored is not checked for holders yet and waits as still
  // mounting.
  EXPECT_EQ(controller().row(restoring.id())->phase.get(), Phase::stillMounting());
  EXPECT_EQ(controller().row(saving.id())->phase.get(),
            Phase::savingSnapshotToStorage(std::nullopt, 0, SaveSyncStage::saving));
  executor_.runUntilIdle();
  EXPECT_EQ(controller().row(plain.id())->phase.get(), Phase::awaitingHolders());
  ASSERT_NE(holderRow(plain, 300), nullptr);
  // The restore ends: the next poll looks at its holders too.
  RuntimeTransitions::mounted(*runtimes_, restoring.id());
  // The next poll finds the volume mounted and nobody holding it, so it goes straight to released.
  // One second later, after the same beat as in the unmount sheet, it is queued.
  executor_.advance(1s);
  EXPECT_EQ(controller().row(restoring.id())->phase.get(), Phase::released());
  // A second presentation is dropped.
  controller().presentForAppTermination({plain});
  // Three rows, not one: the later call neither replaces the open sheet nor adds to it.
  EXPECT_EQ(controller().rows.get().size(), 3u);
  // The quit sheet delivers no decision: nothing waits for one.
  executor_.advance(1s);
  EXPECT_EQ(controller().row(restoring.id())->phase.get(), Phase::queuedForUnmount());
  EXPECT_FALSE(controller().pendingDecision());
}

// Counts the reads of the real store.
class CountingRuntimeStore final : public VolumeRuntimeStoring {
 public:
  void update(const Uuid& id, const std::function<void(VolumeRuntime&)>& mutation) override { store.update(id, mutation); }
  VolumeRuntime runtime(const Uuid& id) const override {
    ++reads;
    return store.runtime(id);
  }
  void remove(const Uuid& id) override { store.remove(id); }
  VolumeRuntimeStore store;
  mutable int reads = 0;
};

TEST_F(UnmountControllerTest, StartedTwiceLeavesOnePollThatFollowsTheRuntimeUntilSaved) {
  auto counting = std::make_shared<CountingRuntimeStore>();
  rig_ = std::make_unique<Rig>(executor_, counting);
  // Built without mounted(), which would write to the fixture's own store and not to the counting
  // one that this rig uses.
  const Volume volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, "/volumes/Work");
  controller().presentForAppTermination({volume});
  executor_.runUntilIdle();
  controller().started(volume.id());
  controller().started(volume.id());
  counting->update(volume.id(), [](VolumeRuntime& r) {
    r.mountState = MountState::unmountingToDisk(50);
    r.syncOverallFraction = 0.5;
    r.syncProgressBytes = 2048;
    r.syncStage = SaveSyncStage::reimporting;
  });
  // Cleared just before the measured second, so reads from opening the sheet do not count. One
  // poll makes 1 s / 0.25 s = 4 reads; a second one left over from the repeated start would make
  // it 8.
  counting->reads = 0;
  executor_.advance(1s);
  EXPECT_EQ(counting->reads, 4) << "one poll, every 0.25 s";
  EXPECT_EQ(controller().row(volume.id())->phase.get(),
            Phase::savingSnapshotToStorage(0.5, 2048, SaveSyncStage::reimporting));
  controller().saved(volume.id(), 4096);
  EXPECT_EQ(controller().row(volume.id())->phase.get(), Phase::savedToStorage(4096));
  counting->reads = 0;
  executor_.advance(1s);
  // Once the volume is reported as saved, its poll stops, so the row keeps its final phase and the
  // store is no longer read.
  EXPECT_EQ(counting->reads, 0);
}

TEST_F(UnmountControllerTest, FinishHasFailuresWhenAnyRowFailedHardOrSoft) {
  struct Case {
    const char* name;
    std::function<void(Controller&, const Uuid&)> report;
    UnmountVolumePhase expected;
  };
  const std::vector<Case> cases = {
      {"saved without a start", [](Controller& c, const Uuid& id) { c.saved(id, 12); }, UnmountVolumePhase::finished(false)},
      {"soft failure",
       [](Controller& c, const Uuid& id) { c.failed(id, std::string(Controller::kPartialSaveMessage), false); },
       UnmountVolumePhase::finished(true)},
      {"hard failure",
       [](Controller& c, const Uuid& id) { c.failed(id, std::string(Controller::kSaveFailedMessage), true); },
       UnmountVolumePhase::finished(true)},
      // The tool or the helper saves it: nothing failed, and the quit goes on by itself.
      {"saved by another program",
       [](Controller& c, const Uuid& id) { c.beingSavedElsewhere(id, "Being saved by the Tolvane helper"); },
       UnmountVolumePhase::finished(false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_ = std::make_unique<Rig>(executor_, runtimes_, preference_);
    const Volume first = mounted("First");
    const Volume second = mounted("Second");
    controller().presentForAppTermination({first, second});
    executor_.runUntilIdle();
    // The first volume succeeds in each case, so the outcome depends on the second: one failure is
    // enough for finished(true), whether it is hard or soft.
    controller().saved(first.id(), 5);
    c.report(controller(), second.id());
    controller().finish();
    EXPECT_EQ(controller().phase.get(), c.expected);
    // finish() leaves the sheet open even without failures; closing it is a separate step.
    EXPECT_TRUE(controller().isPresented.get());
    EXPECT_EQ(controller().row(first.id())->phase.get(), Phase::savedToStorage(5));
  }
  // An id without a row gives null, so callers have to check before they use the result.
  EXPECT_EQ(controller().row(Uuid::random()), nullptr);
}

// ---- The unmount sheet's save watch ----

TEST_F(UnmountControllerTest, TheSaveWatchShowsTheOutcomeOfTheSave) {
  // Each case ends the save in one way and states what the row shows, which phase the sheet is in
  // one beat later and whether it has closed by then. Success closes it; a failure leaves it open
  // so the user can read the message.
  struct Case {
    const char* name;
    std::function<void(VolumeRuntimeStoring&, const Uuid&)> end;
    Phase shown;
    UnmountVolumePhase phaseAfter;
    bool closesAfterABeat;
  };
  const std::vector<Case> cases = {
      {"saved", [](VolumeRuntimeStoring& s, const Uuid& id) { RuntimeTransitions::saved(s, id, 4096); },
       Phase::savedToStorage(4096), UnmountVolumePhase::idle(), true},
      // Saved to the snapshot only: the folder is behind, which the sheet must say.
      {"partial save", [](VolumeRuntimeStoring& s, const Uuid& id) { RuntimeTransitions::partiallySaved(s, id); },
       Phase::failedToSave(std::string(Controller::kPartialSaveMessage), false), UnmountVolumePhase::finished(true),
       false},
      // Saved and copied back, except a file that changed while it was saved: the sheet names it.
      {"files changed while they were saved",
       [](VolumeRuntimeStoring& s, const Uuid& id) {
         // The expected messages show what the arguments do: the first list names files that kept
         // their earlier version, the second files that changed, the third files that grew, and
         // the flag says that the folder is behind. With the flag false, the general partial save
         // message is left out.
         RuntimeTransitions::partiallySaved(s, id, {{}, {"big.bin"}}, false);
       },
       Phase::failedToSave("Partial save: 1 file saved while it changed, may be incomplete: big.bin.", false),
       UnmountVolumePhase::finished(true), false},
      // A log that only grew while it was saved lost nothing of its earlier version: said so.
      {"a log grew while it was saved",
       [](VolumeRuntimeStoring& s, const Uuid& id) {
         RuntimeTransitions::partiallySaved(s, id, {{}, {}, {"app.log"}}, false);
       },
       Phase::failedToSave("Partial save: 1 file grew while it was saved: app.log.", false),
       UnmountVolumePhase::finished(true), false},
      // Both: the folder is behind, and a file kept its earlier version.
      {"folder behind and files changed",
       [](VolumeRuntimeStoring& s, const Uuid& id) {
         // With both a named file and the flag, the sentence about the file comes first and the
         // general message is added after a space.
         RuntimeTransitions::partiallySaved(s, id, {{"a.log"}, {}}, true);
       },
       Phase::failedToSave(
           "Partial save: 1 file kept its earlier version: a.log. " + std::string(Controller::kPartialSaveMessage),
           false),
       UnmountVolumePhase::finished(true), false},
      // Root's volume over a folder another user can change: not restored there by a next mount,
      // so the sheet says where the content stays instead.
      {"root's content not copied back",
       [](VolumeRuntimeStoring& s, const Uuid& id) {
         // The text given here is shown as it stands and takes the place of the general message,
         // although the flag is true.
         RuntimeTransitions::partiallySaved(s, id, {}, true, "Saved to the snapshot in /root/x, not copied back.");
       },
       Phase::failedToSave("Saved to the snapshot in /root/x, not copied back.", false),
       UnmountVolumePhase::finished(true), false},
      {"mounted again", [](VolumeRuntimeStoring& s, const Uuid& id) { RuntimeTransitions::mounted(s, id); },
       // The app saved it: its own log has the details, not the journal.
       Phase::failedToSave("Couldn\u2019t save \u2014 see ~/.local/share/Tolvane/application.log for details", true),
       UnmountVolumePhase::finished(true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_ = std::make_unique<Rig>(executor_, runtimes_, preference_);
    const Volume volume = mounted("Work");
    // A save size left from an earlier save must not show for this one.
    runtimes_->update(volume.id(), [](VolumeRuntime& r) { r.lastSaveByteCount = 999; });
    auto task = resolveThroughReadyBeat(volume);
    ASSERT_TRUE(task.isReady());
    ASSERT_EQ(task.result(), BusyVolumeOutcome::clear);
    const auto row = controller().rows.get().front();

    // The save is started by hand in the runtime store; the watch knows the save through that
    // store alone, so the test needs no real save.
    RuntimeTransitions::saveStarted(*runtimes_, volume.id());
    runtimes_->update(volume.id(), [](VolumeRuntime& r) {
      r.syncOverallFraction = 0.25;
      r.syncProgressBytes = 100;
    });
    // The watch reads the store every 250 ms, so one tick is enough to show the fraction 0.25 and
    // the 100 bytes.
    executor_.advance(250ms);
    EXPECT_EQ(row->phase.get(), Phase::savingSnapshotToStorage(0.25, 100, SaveSyncStage::saving));

    c.end(*runtimes_, volume.id());
    // One more tick lets the watch see how the save ended. A return to mounted after the save had
    // begun means that it failed, while a saved runtime carries its new size, 4096, and not the
    // old 999.
    executor_.advance(250ms);
    EXPECT_EQ(row->phase.get(), c.shown);
    EXPECT_TRUE(controller().isPresented.get());
    executor_.advance(999ms);
    EXPECT_TRUE(controller().isPresented.get());
    // The beat is counted from the tick that showed the outcome: after 999 ms the sheet is open in
    // each case, and at 1000 ms it closes if the save succeeded.
    executor_.advance(1ms);
    EXPECT_EQ(controller().isPresented.get(), !c.closesAfterABeat);
    EXPECT_EQ(controller().phase.get(), c.phaseAfter);
    if (c.closesAfterABeat) {
      // A sheet that closes by itself after a success goes without animation; the one that the
      // user cancels is animated.
      EXPECT_FALSE(controller().dismissalAnimated());
    }
    // Goes well past the five seconds allowed for a save to begin, to show that this deadline no
    // longer applies once the save has been seen.
    executor_.advance(10s);
    EXPECT_EQ(controller().phase.get(), c.phaseAfter);
  }
}

TEST_F(UnmountControllerTest, ASaveThatDoesNotBeginWithinTheGracePeriodClosesTheSheet) {
  const Volume volume = mounted("Work");
  auto task = resolveThroughReadyBeat(volume);
  ASSERT_TRUE(task.isReady());
  // The five seconds run from the decision, which came at the end of the helper's last advance, so
  // 4999 ms is the last moment with the sheet open.
  executor_.advance(4999ms);
  EXPECT_TRUE(controller().isPresented.get());
  executor_.advance(1ms);
  EXPECT_FALSE(controller().isPresented.get());
  EXPECT_TRUE(controller().dismissalAnimated());
  EXPECT_EQ(controller().phase.get(), UnmountVolumePhase::idle());
  EXPECT_EQ(controller().mode.get(), UnmountVolumeMode::userInitiatedUnmount) << "a reset keeps the mode";
}

// ---- Mended faults ----

TEST_F(UnmountControllerTest, ASaveWatchThatOutlivesItsSheetChangesNothingLater) {
  struct Case {
    const char* name;
    bool presentAgain;
    std::function<void(UnmountControllerTest&, const Uuid&)> stale;
  };
  // The first 250 ms let a watch see the save begin, and the 2 s after it cover both the tick that
  // sees the end and the one second beat before closing. If the old watch were still at work, it
  // would act within this time.
  const auto save = [](UnmountControllerTest& t, const Uuid& id) {
    RuntimeTransitions::saveStarted(*t.runtimes_, id);
    t.executor_.advance(250ms);
    RuntimeTransitions::saved(*t.runtimes_, id, 10);
    t.executor_.advance(2s);
  };
  const auto fail = [](UnmountControllerTest& t, const Uuid& id) {
    RuntimeTransitions::saveStarted(*t.runtimes_, id);
    t.executor_.advance(250ms);
    RuntimeTransitions::mounted(*t.runtimes_, id);
    t.executor_.advance(2s);
  };
  // Six seconds pass the five second limit for a save to begin, which would close a sheet that is
  // still being watched.
  const auto neverStarts = [](UnmountControllerTest& t, const Uuid&) { t.executor_.advance(6s); };
  const std::vector<Case> cases = {
      {"success beat, next sheet open", true, save},   {"failure, next sheet open", true, fail},
      {"deadline, next sheet open", true, neverStarts}, {"failure, nothing open", false, fail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_ = std::make_unique<Rig>(executor_, runtimes_, preference_);
    const Volume first = mounted("First");
    auto task = resolveThroughReadyBeat(first);
    ASSERT_TRUE(task.isReady());
    // The unmount has its answer already, so its save may still start and end after this; the
    // cases then play those events for the first volume.
    controller().cancel();  // closed while the use case saves on
    ASSERT_EQ(controller().phase.get(), UnmountVolumePhase::idle());

    const Volume next = mounted("Next");
    // The holder keeps the next sheet in its resolving phase. Without it the sheet would move on
    // by itself, and a change made by the old watch could not be told apart.
    inspector().hold(next.mountPath(), {202});
    if (c.presentAgain) {
      controller().presentForAppTermination({next});
      executor_.runUntilIdle();
    }
    c.stale(*this, first.id());
    if (!c.presentAgain) {
      EXPECT_EQ(controller().phase.get(), UnmountVolumePhase::idle());
      EXPECT_TRUE(controller().rows.get().empty());
      continue;
    }
    EXPECT_TRUE(controller().isPresented.get());
    EXPECT_EQ(controller().mode.get(), UnmountVolumeMode::appTermination);
    EXPECT_EQ(controller().phase.get(), UnmountVolumePhase::resolvingHolders());
    ASSERT_EQ(controller().rows.get().size(), 1u);
    // The one row belongs to the next volume and still waits for its holder, so the first volume's
    // outcome has touched neither the rows nor the phase.
    EXPECT_EQ(controller().rows.get().front()->phase.get(), Phase::awaitingHolders());
    EXPECT_TRUE(controller().hasBackgroundTasks()) << "its holder poll still runs";
  }
}

// The unmount that waits for the user is told `cancelled` when the controller goes meanwhile, and
// none of the controller's tasks (the holder poll, the decision) runs on into it.
TEST_F(UnmountControllerTest, AControllerGoneWhileAnUnmountWaitsAnswersCancelled) {
  const Volume volume = mounted("Work");
  inspector().hold(volume.mountPath(), {101});
  auto task = startResolve(volume);
  ASSERT_TRUE(controller().isPresented.get());
  ASSERT_TRUE(controller().awaitingDecision());
  ASSERT_TRUE(controller().hasBackgroundTasks());

  // The rig holds the controller that the tests use, so controller() must not be called after this
  // line. The wait has to end with an answer even so, or the unmount would hang.
  rig_->controller.reset();
  executor_.advance(5s);
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(task.result(), BusyVolumeOutcome::cancelled);
}

TEST_F(UnmountControllerTest, AResetAnswersAWaitingUnmountWithCancelledAndTheUseCaseRearmsItsSaves) {
  // The flow brings its own executor and store, so the fixture's rig is dropped and a local one
  // built on the flow. It is declared after the flow and so destroyed before it, while the
  // executor it needs is still there.
  rig_.reset();
  test::Flow flow;
  Rig rig(flow.executor, flow.runtime);
  const Volume volume = flow.registered("Work", true);
  rig.inspector->hold(volume.mountPath(), {101});
  const auto claims = std::make_shared<VolumeUnmountClaimStore>(flow.dataDir.string(), ClaimRole::app);
  const UnmountVolumeUseCase useCase({.env = flow.environment(),
                                      .save = flow.workflows.functions().save,
                                      .restoreFolder = flow.workflows.functions().restoreFolderIfBehind,
                                      .ejecting = UnmountOrForceEject{},
                                      .busyResolver = rig.controller,
                                      .claimStore = claims,
                                      .isMountPoint = flow.mountPointTest()});
  auto task = test::startOn(flow.executor, [&] { return useCase.unmount(volume, false); });
  ASSERT_TRUE(rig.controller->isPresented.get());
  ASSERT_TRUE(rig.controller->awaitingDecision());
  // The claim is taken before the user is asked, so it is held for as long as the sheet waits.
  EXPECT_EQ(claims->state(volume.id()), ClaimState::heldBySelf());

  // Closes the sheet without a decision by the user. The waiting use case has to receive cancelled
  // from this, or it would keep its claim and leave the saves unscheduled.
  rig.controller->reset(true);
  flow.executor.runUntilIdle();
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(task.result().kind, UnmountVolumeOutcome::Case::cancelled);
  const std::string id = volume.id().string();
  // The order matters: the schedule is stopped and a running sync waited for before the holders
  // are looked at, and the schedule is set again once the cancel arrives. Without the last call
  // the volume would stay mounted with no further scheduled saves.
  EXPECT_EQ(flow.scheduler->calls,
            (std::vector<std::string>{"unschedule " + id, "awaitRunningSync " + id, "schedule " + id}));
  // The claim is given back and the volume is still mounted, so a later unmount can start from the
  // beginning.
  EXPECT_EQ(claims->state(volume.id()), ClaimState::free());
  EXPECT_TRUE(flow.runtime->runtime(volume.id()).mountState.isMounted());
  EXPECT_TRUE(flow.workflows.recorded().empty()) << "nothing saved";
  EXPECT_TRUE(flow.reporter->reports.empty());
  EXPECT_EQ(rig.controller->phase.get(), UnmountVolumePhase::idle());
  EXPECT_FALSE(rig.controller->awaitingDecision());
}

}  // namespace
}  // namespace tolvane::app
