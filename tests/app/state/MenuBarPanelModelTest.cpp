/*
 * Tests for the tray panel, from pure decisions up to the controller that acts on them. The first
 * tests feed tables of states to free functions and compare the texts, actions, tints and progress
 * they return, and a small state object is checked for when the tray icon shows. The controller
 * tests run on a fixture whose fakes write what they are asked to do into one shared list, so a
 * test compares both the calls and their order. Time moves only when a test advances the manual
 * executor, which makes it possible to look between a click, its question, the answer and the end
 * of an operation. Questions are not answered by the fakes: their callbacks are kept, and the test
 * calls them when it chooses.
 */
#include "app/state/ErrorReporter.h"
#include "app/state/MenuBarPanelController.h"
#include "app/state/MenuBarPanelModel.h"
#include "app/state/MenuBarSceneState.h"
#include "app/state/SystemMemoryMonitor.h"
#include "app/support/AppDoubles.h"
#include "async/ManualExecutor.h"
#include "async/Sleep.h"
#include "core/model/SaveSyncStage.h"
#include "support/RecordingLogger.h"
#include "usecases/VolumeRuntimeStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
// A signed 64-bit constant, because the tables multiply it past what 32 bits hold: 3 * 1024 *
// 1,048,576 is already 3,221,225,472.
constexpr std::int64_t kPanelMiB = 1'048'576;

TEST(MenuBarPanelModel, ContentFollowsTheFirstProbeThePermissionsAndTheList) {
  struct Case {
    bool didInitialProbe;
    bool allGranted;
    bool hasVolumes;
    MenuBarPanelContent content;
    std::vector<MenuBarPanelAction> actions;
  };
  using A = MenuBarPanelAction;
  // The rows fix an order of precedence: the probe, then the permissions, then the list. With a
  // probe done but permissions not granted, a filled and an empty list give the same content, and
  // creating a volume is not offered.
  const std::vector<Case> cases = {
      {false, false, true, MenuBarPanelContent::loading, {}},
      // The first probe decides even when the answer is already "granted".
      {false, true, true, MenuBarPanelContent::loading, {}},
      {true, false, true, MenuBarPanelContent::setupRequired, {A::openMainWindow, A::quit}},
      {true, false, false, MenuBarPanelContent::setupRequired, {A::openMainWindow, A::quit}},
      {true, true, true, MenuBarPanelContent::volumes, {A::newVolume, A::openMainWindow, A::quit}},
      {true, true, false, MenuBarPanelContent::empty, {A::newVolume, A::openMainWindow, A::quit}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.didInitialProbe << c.allGranted << c.hasVolumes);
    const MenuBarPanelContent content = menuBarPanelContent(c.didInitialProbe, c.allGranted, c.hasVolumes);
    EXPECT_EQ(content, c.content);
    // The actions are derived from the content just computed and not from the expected one, so a
    // wrong decision above also shows up here as wrong buttons.
    EXPECT_EQ(menuBarPanelActions(content), c.actions);
  }
  EXPECT_EQ(menuBarPanelActionLabel(A::newVolume), "New Tolvane\u2026");
  EXPECT_EQ(menuBarPanelActionLabel(A::openMainWindow), "Open Main Window");
  EXPECT_EQ(menuBarPanelActionLabel(A::quit), "Quit Tolvane");
}

TEST(MenuBarPanelModel, StatusTextPerStateWithLocaleFreeNumbers) {
  struct Case {
    MountState state;
    std::optional<std::int64_t> used;  // none: not measured yet
    std::int64_t size;
    std::string text;
  };
  // Percentages above 100 are cut to 100, while a negative one means unknown and drops the number
  // altogether, so 0 and -1 give different texts. Usage is cut to the range from 0 to the size:
  // 900 of 512 MB reads 512, and -5 bytes reads 0. The gigabyte rows have one decimal, the
  // megabyte rows none.
  const std::vector<Case> cases = {
      {MountState::mountingFromDisk(42), 0, 512 * kPanelMiB, "Loading from disk\u2026 42%"},
      {MountState::mountingFromDisk(0), 0, 512 * kPanelMiB, "Loading from disk\u2026 0%"},
      {MountState::mountingFromDisk(150), 0, 512 * kPanelMiB, "Loading from disk\u2026 100%"},
      {MountState::mountingFromDisk(-1), 0, 512 * kPanelMiB, "Loading from disk\u2026"},
      {MountState::unmountingToDisk(-1), 0, 512 * kPanelMiB, "Saving to disk\u2026"},
      {MountState::unmountingToDisk(7), 0, 512 * kPanelMiB, "Saving to disk\u2026 7%"},
      // Syncing ignores its percentage and shows the usage.
      {MountState::syncing(30), 10 * kPanelMiB, 512 * kPanelMiB, "Syncing \u00B7 10 MB / 512 MB"},
      {MountState::mounted(), 10 * kPanelMiB, 512 * kPanelMiB, "Mounted \u00B7 10 MB / 512 MB"},
      {MountState::mounted(), 0, 512 * kPanelMiB, "Mounted \u00B7 0 MB / 512 MB"},
      // Not measured yet: as the sidebar writes it.
      {MountState::mounted(), std::nullopt, 512 * kPanelMiB, "Mounted \u00B7 ---- / 512 MB"},
      {MountState::syncing(-1), std::nullopt, 64 * kPanelMiB, "Syncing \u00B7 ---- / 64 MB"},
      {MountState::mounted(), 3 * 1024 * kPanelMiB, 8 * 1024 * kPanelMiB, "Mounted \u00B7 3.0 GB / 8.0 GB"},
      // More used than the size (a stale measurement after a shrink): the size is shown as used.
      {MountState::mounted(), 900 * kPanelMiB, 512 * kPanelMiB, "Mounted \u00B7 512 MB / 512 MB"},
      {MountState::mounted(), -5, 512 * kPanelMiB, "Mounted \u00B7 0 MB / 512 MB"},
      // A size below one byte has no usage.
      {MountState::mounted(), 10, 0, "Mounted"},
      {MountState::unmounted(), 10 * kPanelMiB, 512 * kPanelMiB, "Unmounted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(menuBarStatusText(c.state, c.used, c.size), c.text);
  }
}

// The fraction itself cannot say "unknown": -1 and 0 both give 0.0. Whether a bar is drawn at all
// is decided by the row model, where -1 yields no value, so that decision must not be moved into
// this function.
TEST(MenuBarPanelModel, ProgressBarClampsAtBothEnds) {
  struct Case {
    int progress;
    double fraction;
  };
  for (const Case c :
       std::vector<Case>{{-1, 0.0}, {0, 0.0}, {1, 0.01}, {42, 0.42}, {99, 0.99}, {100, 1.0}, {150, 1.0}}) {
    SCOPED_TRACE(c.progress);
    EXPECT_DOUBLE_EQ(menuBarProgressFraction(c.progress), c.fraction);
  }
}

TEST(MenuBarPanelModel, RowDecisionsPerState) {
  struct Case {
    MountState state;
    std::optional<SaveSyncStage> stage;
    MenuBarRowClick click;
    MenuBarRowMenuItem mountItem;
    MenuBarRowTrailing trailing;
    MenuBarTint tint;
    MenuBarTint spinnerTint;
    std::optional<std::string> symbol;
    std::optional<double> bar;
  };
  using T = MenuBarTint;
  using R = MenuBarRowTrailing;
  using I = MenuBarRowMenuItem;
  // The mount entry of the menu has just two forms: it offers mounting for an unmounted volume and
  // unmounting for the other states, even in those where a click on the row does nothing. The
  // arrow needs both a stage and a disk transfer: the first row for 42% has no stage and so no
  // symbol, the second has one.
  const std::vector<Case> cases = {
      {MountState::unmounted(), std::nullopt, MenuBarRowClick::mount, I::mount, R::mountPill, T::secondary, T::standard,
       std::nullopt, std::nullopt},
      {MountState::mounted(), std::nullopt, MenuBarRowClick::unmount, I::unmount, R::unmountPill, T::secondary,
       T::standard, std::nullopt, std::nullopt},
      {MountState::mountingFromDisk(42), std::nullopt, MenuBarRowClick::none, I::unmount, R::spinner, T::blue, T::blue,
       std::nullopt, 0.42},
      {MountState::mountingFromDisk(42), SaveSyncStage::reimporting, MenuBarRowClick::none, I::unmount, R::spinner,
       T::blue, T::blue, "arrow.up", 0.42},
      {MountState::unmountingToDisk(150), SaveSyncStage::saving, MenuBarRowClick::none, I::unmount, R::spinner,
       T::orange, T::orange, "arrow.down", 1.0},
      // No percentage: no bar.
      {MountState::unmountingToDisk(-1), std::nullopt, MenuBarRowClick::none, I::unmount, R::spinner, T::orange,
       T::orange, std::nullopt, std::nullopt},
      // Syncing: a spinner of the standard tint, no bar and no arrow even with a stage.
      {MountState::syncing(50), SaveSyncStage::saving, MenuBarRowClick::none, I::unmount, R::spinner, T::blue,
       T::standard, std::nullopt, std::nullopt},
  };
  // No custom name is set, so the row's name must come from the last part of the path, which is
  // why "work" is expected for each case below.
  const Volume volume{Uuid::random(), {512, SizeUnit::MB}, "/srv/work"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state.stateName()));
    VolumeRuntime runtime;
    runtime.mountState = c.state;
    runtime.syncStage = c.stage;
    const MenuBarVolumeRowModel row = MenuBarVolumeRowModel::of(volume, runtime);
    EXPECT_EQ(menuBarRowClick(c.state), c.click);
    // The order of the four entries is part of the expectation, and only the second one changes
    // with the state.
    EXPECT_EQ(menuBarRowMenuItems(c.state),
              (std::vector<I>{I::openInFileManager, c.mountItem, I::deleteKeepingFolder, I::deleteWithFolder}));
    EXPECT_EQ(row.trailing, c.trailing);
    // Derived from the expected trailing element and not listed in the table: a row counts as
    // operating exactly when it shows a spinner.
    EXPECT_EQ(row.isOperating, c.trailing == R::spinner);
    EXPECT_EQ(row.statusTint, c.tint);
    // The spinner's tint is compared only where a spinner is shown. The value in the table for the
    // mounted and unmounted rows is a filler that nothing checks.
    if (row.isOperating) {
      EXPECT_EQ(row.spinnerTint, c.spinnerTint);
    }
    EXPECT_EQ(row.statusSymbol, c.symbol);
    EXPECT_EQ(row.progressFraction, c.bar);
    EXPECT_EQ(row.nameDimmed, c.state.isUnmounted());
    EXPECT_EQ(row.name, "work");
  }
  // A volume the runtime store has never seen reads as unmounted.
  const MenuBarVolumeRowModel fresh = MenuBarVolumeRowModel::of(volume, VolumeRuntime{});
  EXPECT_EQ(fresh.statusText, "Unmounted");
  EXPECT_EQ(fresh.trailing, R::mountPill);
}

// Names go into the question unescaped. Build "cache" already has quotes, so the title ends with
// two of them in a row before the question mark.
TEST(MenuBarPanelModel, QuestionsCarryTheNameAsTyped) {
  EXPECT_EQ(unmountDataLossQuestion("Build \"cache\""),
            (MenuBarQuestion{"Unmount \"Build \"cache\"\"?",
                             "All contents created during the session will be permanently lost. This cannot be undone.",
                             "Unmount", "Cancel"}));
  EXPECT_EQ(deleteFolderQuestion("Work"),
            (MenuBarQuestion{"Destroy \"Work\"?", "The Tolvane can be deleted or kept as a folder with its data.",
                             "Delete folder", "Cancel"}));
}

// The second flag of the outcome turns true only when the icon goes away while no window is
// visible. Losing the tray or the preference with a window on screen removes the icon and leaves
// that flag false.
TEST(MenuBarSceneState, TheModeHoldsTheAppOnlyWithATray) {
  struct Case {
    bool preference;
    bool available;
    bool visible;
    MenuBarSceneState::Outcome outcome;
  };
  // From "on with a tray": losing either, with or without a window on screen.
  const std::vector<Case> cases = {
      {true, true, false, {true, false}},  {true, false, false, {false, true}}, {true, false, true, {false, false}},
      {false, true, false, {false, true}}, {false, true, true, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.preference << c.available << c.visible);
    // A new state for each case, because an update changes what is in effect and the next case
    // would no longer start from "on with a tray".
    MenuBarSceneState state(true, true);
    EXPECT_TRUE(state.inEffect());
    EXPECT_EQ(state.update(c.preference, c.available, c.visible), c.outcome);
    EXPECT_EQ(state.inEffect(), c.outcome.showsIcon);
  }
  // Started without a tray: the mode is off; a tray appearing later puts the icon up.
  MenuBarSceneState state(true, false);
  EXPECT_FALSE(state.inEffect());
  EXPECT_EQ(state.update(true, true, true), (MenuBarSceneState::Outcome{true, false}));
}

// Connects a real controller, runtime store and memory monitor to recording fakes. The fakes
// capture the fixture and the context points to a member of it, so the declaration order matters:
// members are destroyed in reverse, and the controller and monitor go before the surfaces and the
// executor declared above them.
class MenuBarPanelControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two volumes differ in saving, and that decides whether an unmount asks first: work is
    // unmounted straight away, scratch only after a confirmation.
    work.options.syncEnabled = true;
    scratch.options.syncEnabled = false;
    scratch.customName = "Scratch";
    // The snapshot callback does nothing but count, which lets a test see that a finished
    // operation led to a new memory reading without depending on the memory of the machine.
    monitor = SystemMemoryMonitor::make(
        executor, runtimeStore,
        [this](std::uint64_t) {
          ++snapshots;
          return MemorySnapshot{};
        },
        [](const std::string&) { return false; });
    auto context = std::make_shared<AppContext>(executor);
    context->runtimeStore = runtimeStore;
    context->operations = operations;
    context->memoryMonitor = monitor;
    context->volumeActions = std::make_shared<test::ScriptedVolumeActions>(
        [this](std::string what, Volume volume) { return record(std::move(what), std::move(volume)); });
    surfaces.onOpenMainWindow = [this] { calls.push_back("open main window"); };
    surfaces.onRequestQuit = [this] { calls.push_back("quit"); };
    // A plain pointer to a fixture member, so the context must not be used after the fixture is
    // gone.
    context->surfaces = &surfaces;
    context->errorAlerts = alerts;
    MenuBarPanelController::Ports ports;
    // Only records the question and stores the callback. Answering here would hide whether the
    // controller really waits, and would leave no way to answer late or after the controller is
    // destroyed.
    ports.confirmUnmountDataLoss = [this](const std::string& name, std::function<void(bool)> answer) {
      calls.push_back("ask unmount " + name);
      pendingUnmountAnswer = std::move(answer);
    };
    ports.confirmDeleteFolder = [this](const Volume& volume, std::function<void(DeleteChoice)> answer) {
      calls.push_back("ask delete " + volume.name());
      pendingDeleteAnswer = std::move(answer);
    };
    ports.openFolder = [this](const std::string& url) {
      calls.push_back("open " + url);
      // Read when the folder is opened, not when the port is built, so a test can switch it off
      // after the setup has run.
      return folderOpens;
    };
    ports.closePanel = [this] { calls.push_back("close panel"); };
    // Comes last because the context and the ports are moved away here. Whatever a test needs in
    // them has to be set before this line.
    controller = MenuBarPanelController::make(std::move(context), std::move(ports));
  }

  // Lets timers and operations that are still pending run out while the members they may use
  // exist.
  void TearDown() override { executor.advance(1h); }

  // The entry is written before the sleep, so the list shows the order in which operations
  // started, not ended. Both parameters are taken by value because they must outlive the
  // suspension, when the caller's temporaries may be gone. The sleep of one second fits in the two
  // seconds that settling advances.
  async::Task<void> record(std::string what, Volume volume) {
    calls.push_back(what + " " + volume.name());
    co_await async::sleepFor(1s);
  }

  void setState(const Volume& volume, MountState state) {
    runtimeStore->update(volume.id(), [state](VolumeRuntime& runtime) { runtime.mountState = state; });
  }

  // Runs what was posted and the started operations to their end.
  void settle() { executor.advance(2s); }

  // The space in the path is deliberate test data: it appears as it is in the volume's name, "my
  // work", and as %20 in the folder's URL.
  Volume work{Uuid::random(), {512, SizeUnit::MB}, "/srv/my work"};
  Volume scratch{Uuid::random(), {64, SizeUnit::MB}, "/srv/scratch"};
  async::ManualExecutor executor;
  std::shared_ptr<VolumeRuntimeStore> runtimeStore = std::make_shared<VolumeRuntimeStore>();
  std::shared_ptr<VolumeOngoingOperations> operations = std::make_shared<VolumeOngoingOperations>();
  test::FakeSurfaces surfaces;
  std::shared_ptr<ErrorReporter> alerts =
      std::make_shared<ErrorReporter>([] { return std::shared_ptr<TelemetryReporting>(); });
  bool folderOpens = true;
  std::shared_ptr<SystemMemoryMonitor> monitor;
  std::shared_ptr<MenuBarPanelController> controller;
  std::vector<std::string> calls;
  std::function<void(bool)> pendingUnmountAnswer;
  std::function<void(DeleteChoice)> pendingDeleteAnswer;
  int snapshots = 0;
};

// One controller serves all the states in turn, so the list and the counter are emptied for each
// case. A busy volume must leave both at zero, which shows that an ignored click does not take a
// snapshot either.
TEST_F(MenuBarPanelControllerTest, ARowClickMountsUnmountsOrIsIgnoredWhileBusy) {
  struct Case {
    MountState state;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {MountState::unmounted(), {"mount my work"}},
      {MountState::mounted(), {"unmount my work"}},
      {MountState::mountingFromDisk(10), {}},
      {MountState::unmountingToDisk(10), {}},
      {MountState::syncing(10), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state.stateName()));
    calls.clear();
    snapshots = 0;
    setState(work, c.state);
    controller->clickRow(work);
    settle();
    EXPECT_EQ(calls, c.calls);
    // Each operation ends with a fresh memory snapshot.
    EXPECT_EQ(snapshots, static_cast<int>(c.calls.size()));
  }
}

TEST_F(MenuBarPanelControllerTest, AnUnmountWithoutSavingWaitsForTheAnswer) {
  setState(scratch, MountState::mounted());
  controller->clickRow(scratch);
  settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"close panel", "ask unmount Scratch"}));
  // A refusal must add nothing, so the list keeps the two entries from closing the panel and
  // asking.
  pendingUnmountAnswer(false);
  settle();
  EXPECT_EQ(calls.size(), 2u);

  calls.clear();
  // There is no settling between this call and the answer: the question has to be asked before
  // perform returns. Otherwise the callback left from the first round would be the one that is
  // called.
  controller->perform(scratch, MenuBarRowMenuItem::unmount);
  pendingUnmountAnswer(true);
  settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"close panel", "ask unmount Scratch", "unmount Scratch"}));

  // With saving on nothing is asked, from any of the three roads.
  calls.clear();
  setState(work, MountState::mounted());
  // The fake operations record but never change the mount state, so the volume is still mounted
  // for the second and third request and three equal entries are expected.
  controller->requestUnmount(work);
  controller->perform(work, MenuBarRowMenuItem::unmount);
  controller->clickRow(work);
  settle();
  EXPECT_EQ(calls, (std::vector<std::string>(3, "unmount my work")));
}

// Without a way to ask, nothing starts, and the log line names the tray panel (there is no menu
// bar here).
TEST_F(MenuBarPanelControllerTest, WithoutAWayToAskNothingStartsAndTheTrayPanelSaysSo) {
  auto context = std::make_shared<AppContext>(executor);
  context->runtimeStore = runtimeStore;
  context->operations = operations;
  context->memoryMonitor = monitor;
  // Empty ports mean that each callback is an empty function, which would throw if it were called.
  // The controller has to notice this before it asks.
  const auto bare = MenuBarPanelController::make(std::move(context), {});
  auto logger = std::make_shared<RecordingLogger>();
  // The recording logger is in place only while the lambda runs, so the message has to be logged
  // during perform itself and not in a later turn.
  Log::withSwappedSharedLog(logger, [&] { bare->perform(scratch, MenuBarRowMenuItem::unmount); });
  settle();
  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(logger->lines().size(), 1u);
  EXPECT_EQ(logger->lines()[0].tag, "TrayPanel");
  EXPECT_EQ(logger->lines()[0].message, "No way to ask before unmounting a volume without saving; nothing started");
}

TEST_F(MenuBarPanelControllerTest, DeletingTheFolderRunsOnlyAfterTheDialogsAnswer) {
  struct Case {
    DeleteChoice choice;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {{DeleteChoice::cancel, {}},
                                   {DeleteChoice::deleteFolder, {"deleteFolder my work"}},
                                   {DeleteChoice::keepFolder, {"deleteAndKeepData my work"}}};
  for (const Case& c : cases) {
    calls.clear();
    // Also while busy: the menu stays active.
    setState(work, MountState::syncing(3));
    controller->perform(work, MenuBarRowMenuItem::deleteWithFolder);
    settle();
    // Settling before this check proves that time alone does not start the deletion; only the
    // question has been put so far.
    EXPECT_EQ(calls, (std::vector<std::string>{"close panel", "ask delete my work"}));
    pendingDeleteAnswer(c.choice);
    settle();
    std::vector<std::string> expected{"close panel", "ask delete my work"};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(calls, expected);
  }
  // The answer may come after the controller is gone: nothing runs then.
  calls.clear();
  controller->perform(work, MenuBarRowMenuItem::deleteWithFolder);
  // The callback has to outlive the controller without keeping it alive. If it held an owning
  // reference, the reset below would destroy nothing and the folder would still be deleted once
  // the answer came.
  auto answer = pendingDeleteAnswer;
  controller.reset();
  answer(DeleteChoice::deleteFolder);
  settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"close panel", "ask delete my work"}));
}

// These three items run without a question, and none of them closes the panel. They are called
// back to back, so the list also shows that they start in the order in which they were chosen.
TEST_F(MenuBarPanelControllerTest, TheOtherMenuItemsActAtOnce) {
  controller->perform(work, MenuBarRowMenuItem::openInFileManager);
  controller->perform(work, MenuBarRowMenuItem::mount);
  controller->perform(work, MenuBarRowMenuItem::deleteKeepingFolder);
  settle();
  EXPECT_EQ(calls,
            (std::vector<std::string>{"open file:///srv/my%20work", "mount my work", "deleteAndKeepData my work"}));
  EXPECT_EQ(alerts->currentGenericError(), nullptr);
}

// The tray has no room for an alert: a folder nothing opens is said in the main window, which
// opens for it (the panel closes), and logged.
TEST_F(MenuBarPanelControllerTest, AFolderThatNothingOpensIsSaidInTheMainWindow) {
  folderOpens = false;
  auto logger = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(logger, [&] { controller->perform(scratch, MenuBarRowMenuItem::openInFileManager); });
  // Checked without settling: the attempt, the main window and the closing of the panel all happen
  // within perform, in this order.
  EXPECT_EQ(calls, (std::vector<std::string>{"open file:///srv/scratch", "open main window", "close panel"}));
  ASSERT_NE(alerts->currentGenericError(), nullptr);
  EXPECT_EQ(alerts->currentGenericError()->errorDescription(),
            LinkOpening::folderFailureText("Scratch", "/srv/scratch"));
  ASSERT_EQ(logger->lines().size(), 1U);
  EXPECT_EQ(logger->lines()[0].message,
            "Could not open the folder /srv/scratch of \"Scratch\": no application took it");
}

TEST_F(MenuBarPanelControllerTest, NewOpensTheWindowWithAFreshRequestEachTime) {
  controller->performAction(MenuBarPanelAction::newVolume);
  ASSERT_TRUE(operations->pendingNewDiskRequest.get());
  // A copy, because the second action puts a new request in the same place and the two identifiers
  // are compared afterwards.
  const PendingNewDiskRequest first = *operations->pendingNewDiskRequest.get();
  EXPECT_EQ(first.source, PendingNewDiskRequest::Source::menuBar);
  EXPECT_FALSE(first.prefilledMountPath);
  controller->performAction(MenuBarPanelAction::newVolume);
  // The first request has not been taken by anyone, and it is still replaced by one with a new
  // identifier, so a repeated press can be told from the earlier one.
  EXPECT_NE(operations->pendingNewDiskRequest.get()->id, first.id);
  EXPECT_EQ(calls, (std::vector<std::string>{"open main window", "close panel", "open main window", "close panel"}));
}

TEST_F(MenuBarPanelControllerTest, QuitAsksTheGateOnALaterTurnAndLeavesThePanel) {
  controller->performAction(MenuBarPanelAction::quit);
  // Nothing may happen inside the call itself. The request is posted to the executor, and running
  // it until idle is enough without moving the clock.
  EXPECT_TRUE(calls.empty());
  executor.runUntilIdle();
  EXPECT_EQ(calls, (std::vector<std::string>{"quit"}));
  // The panel's controller goes before that turn: nobody is asked.
  calls.clear();
  controller->performAction(MenuBarPanelAction::quit);
  // The posted turn is still waiting when the controller goes. It must not keep the controller
  // alive, or "quit" would be recorded after all.
  controller.reset();
  executor.runUntilIdle();
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace tolvane::app
