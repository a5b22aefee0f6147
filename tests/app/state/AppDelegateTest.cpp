/*
 * Checks how an AppDelegate answers quit requests, the end of launch, window closing, reopening,
 * opened URLs and notification clicks, with a hand-driven executor in place of an event loop. The
 * quit tests call adopt() first, because a delegate without a quit flow lets every request through
 * at once. From then on the fake flow's callbacks read the fixture's current store, runtime states
 * and scheduler, so a state changed after adopt() still counts in the next decision. Work the
 * delegate posts runs only in runUntilIdle(), which lets a test look at the answer before and
 * after that later turn.
 */
#include "app/state/AppDelegate.h"
#include "app/state/PeriodicSyncScheduler.h"
#include "app/state/VolumeStore.h"
#include "app/support/AppDoubles.h"
#include "async/ManualExecutor.h"
#include "usecases/VolumeRuntimeStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using Volumes = std::vector<Volume>;

// The id is random, so two volumes with the same name are still different volumes; keep the
// returned one to change its state later.
Volume volumeNamed(const std::string& name, bool syncEnabled) {
  VolumeOptions options;
  options.syncEnabled = syncEnabled;
  return Volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, "/tmp/delegate-" + name, name, options);
}

// The quit flow's rule as the quit wiring hands it over: saving on, and mounted or in a transition.
Volumes mountedWithSync(const Volumes& volumes, const VolumeRuntimeStoring& runtime) {
  Volumes result;
  for (const Volume& volume : volumes) {
    // Mounting, syncing and unmounting hold a quit just as mounted does. A volume whose runtime
    // was never updated is expected to read as unmounted, like "a" in the "nothing mounted" row.
    if (volume.options.syncEnabled && runtime.runtime(volume.id()).mountState != MountState::unmounted()) {
      result.push_back(volume);
    }
  }
  return result;
}

// Gives one entry per volume in the same order, so a recorded flow also shows how many volumes it
// was given.
std::vector<std::string> namesOf(const Volumes& volumes) {
  std::vector<std::string> names;
  for (const Volume& volume : volumes) names.push_back(volume.customName.value_or(""));
  return names;
}

async::Task<void> noSave(std::shared_ptr<VolumeRuntimeStoring>, Volume) { co_return; }

// The delegate over a real store, runtime store and periodic scheduler behind a stand-in of the quit
// road, with recorders for what it starts. `timer_` has a periodic save armed but is no longer
// mounted: nothing to save, a timer to stop.
class AppDelegateTest : public ::testing::Test {
 protected:
  AppDelegateTest() { delegate_.attachShell(shell_); }

  // Registers `volumes` plus the timer volume and hands the quit road over them to `delegate`.
  void adopt(AppDelegate& delegate, Volumes volumes) {
    // The timer volume goes last and is unmounted again before any quit request, so it does not
    // show up in the expected flows.
    volumes.push_back(timer_);
    store_ = std::make_shared<VolumeStore>(volumes, nullptr);
    // A new scheduler for each call, so timers stopped for one table row cannot make the next row
    // look stopped.
    scheduler_ = PeriodicSyncScheduler::create(executor_, runtime_, noSave, nullptr);
    // The timer volume is mounted only while schedule() runs. The executor has to go idle before
    // the state is set back, otherwise the scheduling could still be under way when the volume
    // turns unmounted.
    setState(timer_, MountState::mounted());
    auto scheduling = async::start(executor_, [this] { return scheduler_->schedule(timer_, store_); });
    executor_.runUntilIdle();
    setState(timer_, MountState::unmounted());
    // A fatal assertion leaves only adopt(), not the test that called it, so after a failure here
    // no quit flow has been handed over.
    ASSERT_TRUE(scheduler_->isScheduled(timer_.id()));
    quitFlow_ = std::make_shared<test::FakeQuitFlow>();
    // Evaluated at each call through the fixture's members, not from a copy taken here.
    quitFlow_->needingSave = [this] { return mountedWithSync(store_->volumes(), *runtime_); };
    quitFlow_->onStopPeriodicSaves = [this] { scheduler_->stopAll(); };
    quitFlow_->onStart = [this](Volumes flow) {
      events_.push_back("quit flow");
      flows_.push_back(namesOf(flow));
    };
    delegate.adoptQuitFlow(quitFlow_);
  }
  void setState(const Volume& volume, MountState state) {
    runtime_->update(volume.id(), [state](VolumeRuntime& runtime) { runtime.mountState = state; });
  }
  [[nodiscard]] bool periodicStopped() const { return !scheduler_->isScheduled(timer_.id()); }

  // Static because it initialises timer_ while the fixture is still under construction.
  static Volume timerVolume() {
    Volume volume = volumeNamed("timer", true);
    volume.options.periodicSyncEnabled = true;
    volume.options.periodicSyncIntervalMinutes = 5;
    return volume;
  }

  // Declared first and so destroyed last, after the delegate and the scheduler that are built on
  // it.
  async::ManualExecutor executor_;
  // Has to stay above delegate_, which is given this shell and must be destroyed before it.
  test::FakeDelegateShell shell_;
  AppDelegate delegate_{executor_, LaunchMode::production};
  std::shared_ptr<test::FakeQuitFlow> quitFlow_;
  Volume timer_ = timerVolume();
  std::shared_ptr<VolumeStore> store_;
  std::shared_ptr<VolumeRuntimeStore> runtime_ = std::make_shared<VolumeRuntimeStore>();
  std::shared_ptr<PeriodicSyncScheduler> scheduler_;
  // Shared by the shell's opener and the quit flow, so the order of entries proves which of them
  // came first.
  std::vector<std::string> events_;
  std::vector<std::vector<std::string>> flows_;
};

// One row of the quit table: the volumes and the window situation going in, then the answer and
// the side effects expected after it.
struct TerminateCase {
  std::string name;
  // Each volume: name, saving on, its state (none: never mounted this run).
  struct Entry {
    std::string name;
    bool sync;
    std::optional<MountState> state;
  };
  std::vector<Entry> volumes;
  bool windowVisible;
  // What the shell returns when asked to open the window for the quit; false means the progress
  // cannot be shown.
  bool hasOpener;
  TerminateReply reply;
  // True only in the rows where nothing needs saving; the row that ends because no window can show
  // up keeps its timer.
  bool stopsPeriodic;
  std::vector<std::string> events;  // after the executor ran what the request posted
  std::vector<std::vector<std::string>> flows;
  bool quitting;
};

// The rows follow the decision in order. Nothing to save answers now and stops the timers; a
// visible window answers later; a closed one is opened first and then answers later; if it cannot
// be opened, the answer is now again.
TEST_F(AppDelegateTest, ShouldTerminateDecidesByWhatNeedsSavingAndWhetherTheProgressCanShow) {
  // clang-format off
  const std::vector<TerminateCase> cases = {
      {"nothing mounted", {{"a", true, std::nullopt}, {"b", true, MountState::unmounted()}},
       true, true, TerminateReply::now, true, {}, {}, false},
      {"mounted without saving", {{"a", false, MountState::mounted()}},
       true, true, TerminateReply::now, true, {}, {}, false},
      {"window visible", {{"a", true, MountState::mounted()}, {"b", true, MountState::unmounted()}},
       true, true, TerminateReply::later, false, {"quit flow"}, {{"a"}}, true},
      {"transitions count", {{"m", true, MountState::mountingFromDisk(10)}, {"s", true, MountState::syncing(50)},
                             {"u", true, MountState::unmountingToDisk(5)}},
       true, false, TerminateReply::later, false, {"quit flow"}, {{"m", "s", "u"}}, true},
      {"window closed, opener first", {{"a", true, MountState::mounted()}},
       false, true, TerminateReply::later, false, {"open for quit", "quit flow"}, {{"a"}}, true},
      // Only before the windows exist: it ends without saving and leaves the timers alone.
      {"window closed, nothing can show it", {{"a", true, MountState::mounted()}},
       false, false, TerminateReply::now, false, {}, {}, false},
  };
  // clang-format on
  for (const TerminateCase& test : cases) {
    SCOPED_TRACE(test.name);
    test::FakeDelegateShell shell;
    AppDelegate delegate(executor_, LaunchMode::production);
    delegate.attachShell(shell);
    Volumes volumes;
    // Must be replaced before setState() and adopt(), since both work on the current runtime_ and
    // the scheduler keeps the one it was created with.
    runtime_ = std::make_shared<VolumeRuntimeStore>();
    for (const auto& entry : test.volumes) {
      volumes.push_back(volumeNamed(entry.name, entry.sync));
      // Without a state the volume gets no runtime entry at all, which is a different input from
      // an explicit unmounted.
      if (entry.state) setState(volumes.back(), *entry.state);
    }
    events_.clear();
    flows_.clear();
    adopt(delegate, volumes);
    shell.mainWindowVisible = [&test] { return test.windowVisible; };
    shell.onOpenMainWindowForQuit = [this, &test] {
      // Only a successful opening is recorded. The "window visible" row has an opener and expects
      // no such event, so a visible window must not be opened again.
      if (test.hasOpener) events_.push_back("open for quit");
      return test.hasOpener;
    };

    EXPECT_EQ(delegate.shouldTerminate(), test.reply);
    // The flow starts on a later turn, after the request has been answered.
    EXPECT_EQ(flows_.size(), 0u);
    executor_.runUntilIdle();
    EXPECT_EQ(events_, test.events);
    EXPECT_EQ(flows_, test.flows);
    EXPECT_EQ(delegate.isQuitting(), test.quitting);
    // The fake flow only records its start, so after a "later" answer the timer is still armed.
    EXPECT_EQ(periodicStopped(), test.stopsPeriodic);
  }
}

// The fixture has attached a shell but adopt() was not called, so there is no flow that could hold
// the quit.
TEST_F(AppDelegateTest, BeforeTheLaunchSequenceWiredItAQuitEndsAtOnce) {
  EXPECT_EQ(delegate_.shouldTerminate(), TerminateReply::now);
  EXPECT_FALSE(delegate_.isQuitting());
}

TEST_F(AppDelegateTest, ARequestDuringTheQuitFlowWaitsAndStayingLetsTheNextOneDecideAfresh) {
  const Volume volume = volumeNamed("a", true);
  adopt(delegate_, {volume});
  setState(volume, MountState::mounted());
  shell_.mainWindowVisible = [] { return true; };

  EXPECT_EQ(delegate_.shouldTerminate(), TerminateReply::later);
  // Still answered with later, because a flow is already under way; the count below shows that it
  // was not started again.
  EXPECT_EQ(delegate_.shouldTerminate(), TerminateReply::later);
  executor_.runUntilIdle();
  EXPECT_EQ(flows_.size(), 1u) << "a second request starts no second flow";

  // Clearing the flag is how a user's decision to stay reaches the delegate. Without it the next
  // request would count as part of the old flow.
  delegate_.setQuitting(false);
  EXPECT_FALSE(delegate_.isQuitting());
  EXPECT_EQ(delegate_.shouldTerminate(), TerminateReply::later);
  executor_.runUntilIdle();
  EXPECT_EQ(flows_.size(), 2u);

  // Saved and unmounted meanwhile (the user stayed, then unmounted by hand): nothing holds the quit.
  delegate_.setQuitting(false);
  // Only the runtime state changes; the next request asks the flow again what needs saving and
  // finds nothing.
  setState(volume, MountState::unmounted());
  EXPECT_EQ(delegate_.shouldTerminate(), TerminateReply::now);
}

// A free coroutine copies the pointer into its own frame, so the count does not depend on the
// CountedLaunch object; the int itself must outlive the task.
async::Task<void> recordRun(int* runs) {
  ++*runs;
  co_return;
}

// Launch work that counts its runs.
class CountedLaunch final : public LaunchWork {
 public:
  explicit CountedLaunch(int* runs) : runs_(runs) {}
  async::Task<void> run() override { return recordRun(runs_); }

 private:
  int* runs_;
};

// Launch work needs both steps, in either order, and a mode that allows it. In "repeated in ui
// tests" the second step starts the work, and the two steps after it must leave the count at 1.
TEST_F(AppDelegateTest, LaunchWorkStartsOnceInEveryOrderAndNeverInPreviewOrUnitTestRuns) {
  struct Case {
    std::string name;
    LaunchMode mode;
    std::vector<std::string> steps;  // "finish" or "work"
    int runs;
  };
  const std::vector<Case> cases = {
      {"work before finish", LaunchMode::production, {"work", "finish"}, 1},
      {"finish before work", LaunchMode::production, {"finish", "work"}, 1},
      {"repeated in ui tests", LaunchMode::uiTest, {"finish", "work", "finish", "work"}, 1},
      {"preview", LaunchMode::preview, {"work", "finish", "work"}, 0},
      {"unit tests", LaunchMode::unitTest, {"finish", "work"}, 0},
      {"never finished", LaunchMode::production, {"work"}, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    AppDelegate delegate(executor_, test.mode);
    int runs = 0;
    const auto work = std::make_shared<CountedLaunch>(&runs);
    for (const std::string& step : test.steps) {
      if (step == "finish") {
        delegate.didFinishLaunching();
      } else {
        delegate.setLaunchWork(work);
      }
      // Going idle after each step lets a wrong second start run and be counted before the next
      // step.
      executor_.runUntilIdle();
    }
    EXPECT_EQ(runs, test.runs);
    EXPECT_EQ(delegate.launchWorkStarted(), test.runs == 1);
  }
}

TEST_F(AppDelegateTest, FinishingLaunchAppliesThePolicyAndAsksForNotificationsInProductionOnly) {
  std::vector<bool> applied;
  // Records the value passed on, so the list shows both how often the policy was applied and with
  // which preference.
  shell_.onApplyActivationPolicy = [&applied](bool menuBar) { applied.push_back(menuBar); };
  shell_.preference = [] { return true; };

  AppDelegate uiTest(executor_, LaunchMode::uiTest);
  uiTest.attachShell(shell_);
  // The return value tells whether to ask for notifications: false in a UI test, true for the
  // production delegate below, although both apply the policy.
  EXPECT_FALSE(uiTest.didFinishLaunching());
  EXPECT_TRUE(delegate_.didFinishLaunching());
  EXPECT_EQ(applied, (std::vector<bool>{true, true}));

  AppDelegate preview(executor_, LaunchMode::preview);
  preview.attachShell(shell_);
  EXPECT_FALSE(preview.didFinishLaunching());
  // A preview run returns before it counts as finished, and the list of applied policies stays at
  // two.
  EXPECT_FALSE(preview.hasFinishedLaunching());
  EXPECT_EQ(applied.size(), 2u);
}

TEST_F(AppDelegateTest, ClosingTheMainWindowQuitsInWindowModeAndClosesInMenuBarMode) {
  int requests = 0;
  bool menuBar = false;
  shell_.onRequestTerminate = [&requests] { ++requests; };
  shell_.menuBarMode = [&menuBar] { return menuBar; };

  // False keeps the window open, because in window mode the close is turned into a request to
  // terminate.
  EXPECT_FALSE(delegate_.windowShouldClose());
  EXPECT_FALSE(delegate_.windowShouldClose());
  EXPECT_EQ(requests, 2) << "one request per close";
  EXPECT_TRUE(delegate_.shouldTerminateAfterLastWindowClosed());

  // The shell's callback reads this variable by reference, so the same delegate has to follow a
  // mode changed while it runs.
  menuBar = true;
  EXPECT_TRUE(delegate_.windowShouldClose());
  EXPECT_EQ(requests, 2);
  EXPECT_FALSE(delegate_.shouldTerminateAfterLastWindowClosed());
}

TEST_F(AppDelegateTest, ReopenOpenUrlsAndNotificationClicks) {
  AppDelegate early(executor_, LaunchMode::production);
  EXPECT_TRUE(early.reopen()) << "no shell yet: the default handling";
  early.openUrls({"/ignored"});  // no shell: nothing happens

  int opened = 0;
  shell_.onOpenMainWindow = [&opened] { ++opened; };
  // False tells the caller that the shell has opened the window and no default handling is wanted.
  EXPECT_FALSE(delegate_.reopen());
  EXPECT_EQ(opened, 1);

  std::vector<std::string> handed;
  shell_.onOpenFolders = [&handed](const std::vector<std::string>& urls) { handed = urls; };
  delegate_.openUrls({"file:///home/a", "file:///home/b"});
  EXPECT_EQ(handed, (std::vector<std::string>{"file:///home/a", "file:///home/b"}));

  int activated = 0;
  shell_.onActivateApplication = [&activated] { ++activated; };
  // The activation is posted rather than done inside the call, so it shows only after the executor
  // has run.
  delegate_.notificationResponse();
  EXPECT_EQ(activated, 0) << "the response returns at once";
  executor_.runUntilIdle();
  EXPECT_EQ(activated, 1);
}

}  // namespace
}  // namespace tolvane::app
