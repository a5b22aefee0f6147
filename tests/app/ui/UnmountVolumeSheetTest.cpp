/*
 * Exercises the sheet that guides an eject or a quit, by setting the observable state of an
 * UnmountVolumeController and reading the widgets that result. A test adds volumes and holders
 * with addRow and addHolder, then calls present(), which sets mode and phase and shows the sheet;
 * later changes to rows, phase or isPresented have to appear in the same sheet. What its buttons
 * ask goes to FakeActions, which records the calls and changes shared state only where a test
 * needs the sheet to react. Widgets are found by object name, so those names are part of what is
 * checked.
 */
#include "app/state/BusyIgnoreWarningPreference.h"
#include "app/state/QuitWorkflow.h"
#include "app/state/UnmountAutoQuit.h"
#include "app/state/UnmountSheetActions.h"
#include "app/state/UnmountVolumeController.h"
#include "app/support/Grab.h"
#include "app/support/UiTestSupport.h"
#include "app/system/QtExecutor.h"
#include "app/ui/ElidedLabel.h"
#include "app/ui/IgnoreHoldersWarningSheet.h"
#include "app/ui/UnmountVolumeSection.h"
#include "app/ui/UnmountVolumeSheet.h"
#include "core/errors/SyncError.h"
#include "support/BuildPaths.h"
#include "usecases/VolumeRuntimeStore.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using RowPhase = UnmountVolumeRowPhase;
using State = UnmountHolderRowState;

// The parse result is dereferenced without a check, so each of these literals has to be a valid
// UUID.
const Uuid kWork = *Uuid::parse("0F8E4A52-1C3B-4D5E-9A6F-7B8C9D0E1F2A");
const Uuid kMusic = *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
const Uuid kCache = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kLogs = *Uuid::parse("66666666-7777-4888-9999-AAAAAAAAAAAA");

// Keeps the "never show again" answer in a plain field, so tests can read it directly and no
// stored setting is touched or carried over to the next test.
class MemoryPreference final : public BusyIgnoreWarningPreference {
 public:
  bool busyIgnoreWarningSuppressed() const override { return value; }
  void setBusyIgnoreWarningSuppressed(bool suppressed) override { value = suppressed; }
  bool value = false;
};

// Records what the sheet asks; the few answers a test needs are scripted on the state it shares
// with the sheet.
class FakeActions final : public UnmountSheetActions {
 public:
  explicit FakeActions(std::shared_ptr<UnmountVolumeController> controller, std::shared_ptr<MemoryPreference> preference)
      : controller_(std::move(controller)), preference_(std::move(preference)) {}

  void quitHolder(const std::string& rowID) override { calls.push_back("quitHolder " + rowID); }
  void forceQuitHolder(const std::string& rowID) override { calls.push_back("forceQuitHolder " + rowID); }
  void ignoreHolder(const std::string& rowID) override { calls.push_back("ignoreHolder " + rowID); }
  // A scope without a row id stands for all holders and is recorded as "all". The box is cleared
  // before the warning is presented, so the warning never opens with the tick from last time.
  void requestIgnore(const UnmountIgnoreScope& scope) override {
    calls.push_back("requestIgnore " + scope.holderRowID.value_or("all"));
    controller_->ignoreWarningNeverShowAgain.set(false);
    controller_->ignoreWarningPresented.set(true);
  }
  // As the controller does: the box's value is kept only on Proceed.
  void confirmIgnore() override {
    calls.emplace_back("confirmIgnore");
    // The preference is written before the warning is taken down, and cancelIgnore has no such
    // line: that difference is what the warning's test relies on.
    if (controller_->ignoreWarningNeverShowAgain.get()) preference_->setBusyIgnoreWarningSuppressed(true);
    controller_->ignoreWarningPresented.set(false);
  }
  void cancelIgnore() override {
    calls.emplace_back("cancelIgnore");
    controller_->ignoreWarningPresented.set(false);
  }
  void cancel() override { calls.emplace_back("cancel"); }
  // Clearing isPresented is what makes the sheet hide; the animated flag is only recorded.
  void reset(bool animated) override {
    calls.push_back(animated ? "reset animated" : "reset");
    controller_->isPresented.set(false);
  }
  // The quit sheet's answers, counted; Stay then closes the sheet, as the app's actions do.
  void quit() override { ++quits; }
  // Goes through reset, so a Stay shows up twice: in stays and as "reset animated" in calls.
  // quit() adds to its counter alone and leaves the sheet open.
  void stay() override {
    ++stays;
    reset(true);
  }

  // Requests in the order they were made. Tests compare the whole list, so an extra or repeated
  // call fails as well as a missing one.
  std::vector<std::string> calls;
  int quits = 0;
  int stays = 0;

 private:
  std::shared_ptr<UnmountVolumeController> controller_;
  std::shared_ptr<MemoryPreference> preference_;
};

// Builds a plain process holder whose id comes from its pid: 101 gives "pid:101". Pids must differ
// within a test for the recorded calls to tell the rows apart.
ResolvedHolder process(std::int32_t pid, std::string name, std::vector<std::string> openFiles = {}) {
  return {.id = "pid:" + std::to_string(pid), .displayName = std::move(name), .icon = std::nullopt, .holderPIDs = {pid},
          .openFiles = std::move(openFiles), .hasWorkingDirectory = true, .processType = ProcessType::process(),
          .heldProcesses = {}};
}

// Lets a holder count as an application. Both terminate calls do nothing, so no program is
// affected by a test.
class FakeApp final : public RunningAppHandle {
 public:
  std::string displayName() const override { return "Volumes"; }
  std::optional<std::string> icon() const override { return std::nullopt; }
  void terminate() const override {}
  void forceTerminate() const override {}
};

class UnmountVolumeSheetTest : public ::testing::Test {
 protected:
  // The sheet is a child of the window, so it has to go first: the window would otherwise delete
  // it and the sheet's own pointer would delete it again. The event loop turn then finishes
  // deferred deletions while the controller and executor are alive.
  ~UnmountVolumeSheetTest() override {
    sheet.reset();
    window.reset();
    QTest::qWait(0);
  }

  // Takes a copy of the list, appends, and sets it back, since the change is published through
  // set(). The path ends in the number of rows so far, giving /home/ann/0 for the first. The
  // returned row is shared with the controller, so a test can move its phase later.
  std::shared_ptr<UnmountVolumeRow> addRow(const Uuid& id, std::string name, RowPhase phase) {
    auto row = std::make_shared<UnmountVolumeRow>(id, std::move(name), "/home/ann/" + row_count(), std::move(phase));
    auto rows = controller->rows.get();
    rows.push_back(row);
    controller->rows.set(rows);
    return row;
  }
  std::string row_count() const { return std::to_string(controller->rows.get().size()); }

  // The state is set before the row joins the list, so the sheet never sees the row in another
  // state first. The volume name given to the row is "Work" whichever volume id is passed.
  std::shared_ptr<UnmountHolderRow> addHolder(const Uuid& volume, ResolvedHolder holder, State state = State::holdingFilesOpen) {
    auto row = std::make_shared<UnmountHolderRow>(std::move(holder), volume, "Work");
    row->state.set(state);
    auto rows = controller->busyRows.get();
    rows.push_back(row);
    controller->busyRows.set(rows);
    return row;
  }

  // Mode and phase are set before the sheet is created, so its first layout is already the one
  // under test. A second call keeps the existing sheet and only changes the state, which is how a
  // test can turn an eject into a quit.
  void present(UnmountVolumeMode mode, UnmountVolumePhase phase) {
    controller->mode.set(mode);
    controller->phase.set(phase);
    if (!sheet) {
      // The sheet is window-modal and needs a visible parent, so the window is shown and waited
      // for first.
      window = std::make_unique<QWidget>();
      window->setPalette(test::lightPalette());
      window->resize(760, 620);
      window->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
      sheet = std::make_unique<UnmountVolumeSheet>(controller, actions, executor, window.get());
    }
    controller->isPresented.set(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
  }

  // The shown one: replaced controls linger hidden until the event loop deletes them.
  template <class W = QWidget>
  W* child(const char* name) const {
    for (W* widget : sheet->findChildren<W*>(QString::fromLatin1(name))) {
      // isVisibleTo asks whether the widget would show if the sheet did, so the lookup does not
      // depend on the sheet itself being on screen.
      if (widget->isVisibleTo(sheet.get())) return widget;
    }
    return nullptr;
  }

  // Applies the same filter as child() but keeps all matches. Some tests index the result, so they
  // rely on the widgets being found in the order in which the rows were added.
  template <class W = QWidget>
  std::vector<W*> visibleChildren(const char* name) const {
    std::vector<W*> found;
    for (W* widget : sheet->findChildren<W*>(QString::fromLatin1(name))) {
      if (widget->isVisibleTo(sheet.get())) found.push_back(widget);
    }
    return found;
  }

  // The names come in the footer's own order, so comparing the list checks the order of the
  // buttons as well as which ones are there.
  std::vector<QString> buttonNames() const {
    std::vector<QString> names;
    for (QPushButton* button : sheet->footerButtons()) names.push_back(button->objectName());
    return names;
  }

  void shot(const QString& state) {
    // Lets pending rebuilds and layout finish, or the picture could show a state in between.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    test::grabToScreenshot(*sheet, QStringLiteral("unmountVolumeSheet"), state);
  }

  // The turn after the click lets changes it posted take effect before the caller looks. A null
  // widget fails the test without crashing it.
  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton);
    QApplication::processEvents();
  }

  // The initialisers below use the members above them, so this order has to stay: the controller
  // needs the executor and the preference, and the actions need the controller. It also makes the
  // executor the last of them to be destroyed.
  QtExecutor executor;
  std::shared_ptr<MemoryPreference> preference = std::make_shared<MemoryPreference>();
  std::shared_ptr<UnmountVolumeController> controller = std::make_shared<UnmountVolumeController>(
      executor, VolumeHolderResolver{}, std::make_shared<VolumeRuntimeStore>(), preference);
  std::shared_ptr<FakeActions> actions = std::make_shared<FakeActions>(controller, preference);
  std::unique_ptr<QWidget> window;
  std::unique_ptr<UnmountVolumeSheet> sheet;
};

TEST_F(UnmountVolumeSheetTest, TheHoldersGridNamesEveryControlAndPassesEachRowsId) {
  addRow(kWork, "Work", RowPhase::awaitingHolders());
  // One holder in each of four states, so each kind of control should appear once: vim can be
  // asked to quit, bash can be forced, tail is waiting, and make has let go.
  const auto editor = addHolder(kWork, process(101, "vim", {"/home/ann/Work/notes.txt", "/home/ann/Work/todo.md"}));
  const auto shell = addHolder(kWork, process(102, "bash"), State::forceQuitAvailable);
  const auto asked = addHolder(kWork, process(103, "tail"), State::quitRequestedAwaitingExit);
  const auto done = addHolder(kWork, process(104, "make"), State::noLongerHoldingFiles);
  present(UnmountVolumeMode::userInitiatedUnmount, UnmountVolumePhase::resolvingHolders());

  EXPECT_EQ(sheet->width(), UnmountVolumeSheet::kWidth);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(child<QLabel>("volume-shutdown-title")->text(), QStringLiteral("Eject \u201CWork\u201D"));
  EXPECT_NE(child<QLabel>("volume-shutdown-status"), nullptr);
  EXPECT_EQ(visibleChildren("unmount-volume-section").size(), 1U);
  EXPECT_EQ(visibleChildren("unmount-holder-row").size(), 4U);
  EXPECT_EQ(visibleChildren("unmount-holder-quit-button").size(), 1U);
  EXPECT_EQ(visibleChildren("unmount-holder-force-quit-button").size(), 1U);
  EXPECT_EQ(visibleChildren("unmount-holder-spinner").size(), 1U);
  EXPECT_EQ(visibleChildren("unmount-holder-ignore-button").size(), 3U);  // not beside the checkmark
  EXPECT_EQ(visibleChildren("unmount-holder-done").size(), 1U);
  EXPECT_EQ(buttonNames(), (std::vector<QString>{"volume-shutdown-cancel-button", "volume-shutdown-quit-all-button",
                                                  "volume-shutdown-ignore-button"}));
  shot(QStringLiteral("holdersGrid"));

  // FakeActions only records these requests and leaves the holders' states alone, so the controls
  // stay in place from one click to the next.
  click(child<QPushButton>("unmount-holder-quit-button"));
  click(child<QPushButton>("unmount-holder-force-quit-button"));
  const auto ignores = visibleChildren<QPushButton>("unmount-holder-ignore-button");
  // The buttons stand in row order for vim, bash and tail, as make has none, so index 2 belongs to
  // tail.
  click(ignores.at(2));
  EXPECT_EQ(actions->calls, (std::vector<std::string>{"quitHolder " + editor->id, "forceQuitHolder " + shell->id,
                                                      "ignoreHolder " + asked->id}));

  // A state change rebuilds the row's controls; the old ones go without a trace.
  actions->calls.clear();
  editor->state.set(State::quitRequestedAwaitingExit);
  QApplication::processEvents();
  EXPECT_TRUE(visibleChildren("unmount-holder-quit-button").empty());
  EXPECT_EQ(visibleChildren("unmount-holder-spinner").size(), 2U);
  // Bash's button still works after the row above it was rebuilt, and with the list emptied
  // beforehand its call has to be the only one.
  click(child<QPushButton>("unmount-holder-force-quit-button"));
  EXPECT_EQ(actions->calls, (std::vector<std::string>{"forceQuitHolder " + shell->id}));
  (void)done;
}

TEST_F(UnmountVolumeSheetTest, FooterButtonsCallTheControllerAndQuitAllOnlyAsksOpenHolders) {
  addRow(kWork, "Work", RowPhase::awaitingHolders());
  addRow(kMusic, "Music", RowPhase::awaitingHolders());
  // Only vim and less are still simply holding files. Bash has been asked already and tail has
  // reached the force-quit stage, so Quit all must pass over both, across the two volumes.
  const auto a = addHolder(kWork, process(101, "vim"));
  addHolder(kWork, process(102, "bash"), State::quitRequestedAwaitingExit);
  addHolder(kMusic, process(103, "tail"), State::forceQuitAvailable);
  const auto d = addHolder(kMusic, process(104, "less"));
  present(UnmountVolumeMode::appTermination, UnmountVolumePhase::resolvingHolders());

  ASSERT_EQ(sheet->footerButtons().size(), 3U);
  // Quit all ends programs that may hold unsaved work: Return does not press it (nor anything).
  for (QPushButton* button : sheet->footerButtons()) EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
  QTest::keyClick(sheet.get(), Qt::Key_Return);
  EXPECT_TRUE(actions->calls.empty());
  EXPECT_NE(child<QLabel>("volume-shutdown-subtitle")->text().indexOf(QStringLiteral("(SIGTERM)")), -1);
  click(child<QPushButton>("volume-shutdown-quit-all-button"));
  EXPECT_EQ(actions->calls, (std::vector<std::string>{"quitHolder " + a->id, "quitHolder " + d->id}));

  actions->calls.clear();
  click(child<QPushButton>("volume-shutdown-ignore-button"));
  click(child<QPushButton>("volume-shutdown-cancel-button"));
  // Escape is the Cancel button's key.
  QTest::keyClick(sheet.get(), Qt::Key_Escape);
  EXPECT_EQ(actions->calls, (std::vector<std::string>{"requestIgnore all", "cancel", "cancel"}));
  // Cancelling is only a request: FakeActions leaves isPresented alone, so the sheet has to stay
  // up although Cancel was asked for twice.
  EXPECT_TRUE(sheet->isVisible());

  // Every holder done or ignored: nothing left to quit or ignore.
  for (const auto& holder : controller->busyRows.get()) holder->state.set(State::noLongerHoldingFiles);
  QApplication::processEvents();
  // The phase has not changed, so the footer keeps its three buttons and the two without a purpose
  // are merely disabled.
  EXPECT_FALSE(child<QPushButton>("volume-shutdown-quit-all-button")->isEnabled());
  EXPECT_FALSE(child<QPushButton>("volume-shutdown-ignore-button")->isEnabled());
  EXPECT_TRUE(child<QPushButton>("volume-shutdown-cancel-button")->isEnabled());
  EXPECT_EQ(child<QLabel>("volume-shutdown-subtitle")->text(), "The contents of these volumes will be saved.");
}

TEST_F(UnmountVolumeSheetTest, AUserCloseAsksToCancelButOnlyTheControllerHidesTheSheet) {
  addRow(kWork, "Work", RowPhase::awaitingHolders());
  addHolder(kWork, process(101, "vim"));
  present(UnmountVolumeMode::userInitiatedUnmount, UnmountVolumePhase::resolvingHolders());

  // close() returns false when the widget refuses the close event, so the window system's close
  // button cannot hide the sheet behind the controller's back.
  EXPECT_FALSE(sheet->close());
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(actions->calls, (std::vector<std::string>{"cancel"}));

  controller->isPresented.set(false);
  QApplication::processEvents();
  EXPECT_FALSE(sheet->isVisible());
  // Hiding by the controller must not count as a user's close: a second "cancel" here would mean
  // the sheet asked to cancel while it was being taken down.
  EXPECT_EQ(actions->calls, (std::vector<std::string>{"cancel"}));
}

TEST_F(UnmountVolumeSheetTest, FinishedWithFailuresEscapeDoesNothingAndReturnStays) {
  // References, so the checks below read the current counters and not the values at this point.
  const int& quits = actions->quits;
  const int& stays = actions->stays;
  addRow(kWork, "Work", RowPhase::savedToStorage(12'400'000));
  addRow(kMusic, "Music",
         RowPhase::failedToSave("Couldn\u2019t save \u2014 see ~/.local/share/Tolvane/application.log for details. The remote refused the upload "
                                "of several files because the bucket is over its quota; free some space or raise the "
                                "quota and try again, then quit once more.",
                                true));
  // Saved and copied back, but files changed while they were saved: the sheet names them.
  addRow(
      kCache, "Cache",
      RowPhase::failedToSave(UnmountVolumeController::partialSaveMessage({{"notes.log"}, {"big.bin"}}, false), false));
  // A log that only grew while it was saved is named as such.
  addRow(kLogs, "Logs",
         RowPhase::failedToSave(UnmountVolumeController::partialSaveMessage({{}, {}, {"app.log"}}, false), false));
  present(UnmountVolumeMode::appTermination, UnmountVolumePhase::finished(true));

  EXPECT_EQ(child<QLabel>("volume-shutdown-title")->text(), "Saved with issues");
  EXPECT_EQ(buttonNames(), (std::vector<QString>{"volume-shutdown-quit-anyway-button", "volume-shutdown-stay-button"}));
  const auto failures = visibleChildren("volume-shutdown-row-failure");
  ASSERT_EQ(failures.size(), 3U);
  // Work was saved and has no failure line, so the three failures are Music, Cache and Logs, and
  // index 2 is the log that grew.
  EXPECT_EQ(failures[2]->accessibleName(), QStringLiteral("Partial save: 1 file grew while it was saved: app.log."));
  shot(QStringLiteral("quitFinishedWithFailures"));

  QTest::keyClick(sheet.get(), Qt::Key_Escape);
  EXPECT_TRUE(actions->calls.empty());
  EXPECT_TRUE(sheet->isVisible());
  // Waits longer than the one second after which a clean finish quits by itself, so a timer
  // started by mistake would have fired by now.
  QTest::qWait(1200);
  EXPECT_EQ(quits, 0);  // no automatic quit after a failure

  click(child<QPushButton>("volume-shutdown-quit-anyway-button"));
  EXPECT_EQ(quits, 1);
  // The recorded quit did not close the sheet, so Return still reaches it. It presses Stay, whose
  // reset clears isPresented and hides the sheet.
  QTest::keyClick(sheet.get(), Qt::Key_Return);
  EXPECT_EQ(stays, 1);
  EXPECT_EQ(actions->calls, (std::vector<std::string>{"reset animated"}));
  EXPECT_FALSE(sheet->isVisible());
}

TEST_F(UnmountVolumeSheetTest, ACleanQuitFinishQuitsBySelfOnlyWhileTheSheetIsShown) {
  const int& quits = actions->quits;
  addRow(kWork, "Work", RowPhase::savedToStorage(12'400'000));
  addRow(kMusic, "Music", RowPhase::savedToStorage(0));
  // A volume that was not mounted had nothing to save: it gets no checkmark, hence two for three
  // rows, and it does not spoil the clean finish. Music, with 0 bytes saved, still counts as
  // saved.
  addRow(kCache, "Cache", RowPhase::notMounted());
  present(UnmountVolumeMode::appTermination, UnmountVolumePhase::finished(false));
  EXPECT_EQ(child<QLabel>("volume-shutdown-title")->text(), "All Tolvanes saved");
  EXPECT_EQ(child<QLabel>("volume-shutdown-subtitle")->text(), "Your data is safe.");
  EXPECT_TRUE(sheet->footerButtons().empty());
  EXPECT_EQ(visibleChildren("volume-shutdown-row-checkmark").size(), 2U);
  shot(QStringLiteral("quitFinishedClean"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 3000));
  // Waits out another full delay to show that the automatic quit happens once and does not repeat.
  QTest::qWait(1100);
  EXPECT_EQ(quits, 1);

  // Hidden before the second is over: no quit.
  controller->phase.set(UnmountVolumePhase::unmountingVolumes());
  // The first wait has already ended in a quit, so the phase leaves finished and comes back to
  // start a new one.
  controller->phase.set(UnmountVolumePhase::finished(false));
  EXPECT_TRUE(sheet->autoQuit().isWaiting());
  controller->isPresented.set(false);
  // Checked with no event loop turn after the hide: the waiting quit has to be dropped at once,
  // not when its time comes.
  EXPECT_FALSE(sheet->autoQuit().isWaiting());
  QTest::qWait(1200);
  EXPECT_EQ(quits, 1);
}

// The tool (or the helper) holds a volume's claim and saves it: the row names it, and the quit is
// no failure, so it ends by itself.
TEST_F(UnmountVolumeSheetTest, AVolumeTheToolSavesIsNamedAndTheQuitStillEndsBySelf) {
  const int& quits = actions->quits;
  // The message comes from the quit workflow's own function, so the label is compared with the
  // words the app would use for this role and process id.
  const std::string byTool = QuitWorkflow::savedElsewhereMessage(ClaimHolder(ClaimRole::cli, 4242));
  addRow(kWork, "Work", RowPhase::savingSnapshotToStorage(0.6, 30'000'000, SaveSyncStage::saving));
  const auto notes = addRow(kMusic, "Notes", RowPhase::beingSavedElsewhere(byTool));
  present(UnmountVolumeMode::appTermination, UnmountVolumePhase::unmountingVolumes());
  EXPECT_EQ(child<QLabel>("volume-shutdown-row-saved-elsewhere")->text(), QString::fromStdString(byTool));
  // Work is still at 0.6, so the one counted as saved is Notes: a volume saved by another process
  // counts as done for this quit.
  EXPECT_EQ(child<QLabel>("volume-shutdown-status")->text(), "1 of 2 saved");
  EXPECT_TRUE(visibleChildren("volume-shutdown-row-failure").empty());
  shot(QStringLiteral("quitSavedByTheTool"));

  controller->rows.get().front()->phase.set(RowPhase::savedToStorage(30'000'000));
  // Here the controller works out the phase from its rows. Work has to be saved first; with no
  // failed row among them the result is finished(false), which starts the automatic quit.
  controller->finish();
  QApplication::processEvents();
  EXPECT_EQ(controller->phase.get(), UnmountVolumePhase::finished(false));
  EXPECT_EQ(child<QLabel>("volume-shutdown-title")->text(), "All Tolvanes saved");
  EXPECT_TRUE(sheet->footerButtons().empty());
  EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 3000));
  (void)notes;
}

TEST_F(UnmountVolumeSheetTest, EveryRowPhaseShowsItsLine) {
  // Without a fraction the length of the work is unknown and the row shows the indeterminate bar.
  // Music has a fraction and gets a measured one, while Cache, still mounting, gets a line of text
  // and no bar.
  const auto work = addRow(kWork, "Work", RowPhase::savingSnapshotToStorage(std::nullopt, 0, SaveSyncStage::saving));
  const auto music = addRow(kMusic, "A volume with a long name that the column cuts in the middle",
                            RowPhase::savingSnapshotToStorage(0.42, 48'300'000, SaveSyncStage::saving));
  addRow(kCache, "Cache", RowPhase::stillMounting());
  present(UnmountVolumeMode::appTermination, UnmountVolumePhase::unmountingVolumes());

  EXPECT_EQ(child<QLabel>("volume-shutdown-status")->text(), "0 of 3 saved");
  EXPECT_EQ(visibleChildren("volume-shutdown-row-bar-indeterminate").size(), 1U);
  const auto bars = visibleChildren<QProgressBar>("volume-shutdown-row-bar");
  ASSERT_EQ(bars.size(), 1U);
  // The bar counts in thousandths: a fraction of 0.42 is shown as 420, and 0.9 further down as
  // 900.
  EXPECT_EQ(bars[0]->value(), 420);
  EXPECT_EQ(child<QLabel>("volume-shutdown-row-still-mounting")->text(), QStringLiteral("Still mounting\u2026"));
  EXPECT_EQ(buttonNames(), (std::vector<QString>{"volume-shutdown-cancel-button"}));
  // The checkmark keeps its place while it is hidden.
  for (QWidget* check : sheet->findChildren<QWidget*>(QStringLiteral("volume-shutdown-row-checkmark"))) {
    EXPECT_FALSE(check->isVisibleTo(sheet.get()));
    // With its size kept, the checkmark's appearance does not shift the row's other columns when
    // the save ends.
    EXPECT_TRUE(check->sizePolicy().retainSizeWhenHidden());
  }
  shot(QStringLiteral("saving"));

  // Progress updates the same bar; a first fraction turns the indeterminate bar into a measured one.
  QProgressBar* measured = bars[0];
  music->phase.set(RowPhase::savingSnapshotToStorage(0.9, 98'000'000, SaveSyncStage::saving));
  work->phase.set(RowPhase::savingSnapshotToStorage(0.1, 1'000'000, SaveSyncStage::reimporting));
  QApplication::processEvents();
  EXPECT_EQ(measured->value(), 900);
  EXPECT_TRUE(visibleChildren("volume-shutdown-row-bar-indeterminate").empty());
  EXPECT_EQ(visibleChildren("volume-shutdown-row-bar").size(), 2U);
  music->phase.set(RowPhase::savedToStorage(98'000'000));
  QApplication::processEvents();
  // A saved row fills its bar whatever the last fraction was: it stood at 900 and never received a
  // 1.0.
  EXPECT_EQ(measured->value(), 1000);
  EXPECT_EQ(child<QLabel>("volume-shutdown-status")->text(), "1 of 3 saved");
  EXPECT_EQ(visibleChildren("volume-shutdown-row-checkmark").size(), 1U);
}

// An eject's sheet speaks of its one volume, and while it saves it says the volume will be
// ejected (the quit's sentence would read as if the app were about to end).
TEST_F(UnmountVolumeSheetTest, AnEjectSpeaksOfItsOneVolumeAndNotOfTheAppFinishing) {
  addRow(kWork, "Work", RowPhase::awaitingHolders());
  const auto holder = addHolder(kWork, process(101, "vim"));
  present(UnmountVolumeMode::userInitiatedUnmount, UnmountVolumePhase::resolvingHolders());
  const QString subtitle = child<QLabel>("volume-shutdown-subtitle")->text();
  EXPECT_TRUE(subtitle.startsWith(QStringLiteral("Apps still using this volume must let go before its contents")))
      << subtitle.toStdString();

  // The steps an eject goes through once the last holder lets go, set by hand: the row begins
  // saving, the holder is released, and the phase moves on. The subtitle has to follow that phase.
  controller->rows.get().front()->phase.set(RowPhase::savingSnapshotToStorage(0.35, 12'000'000, SaveSyncStage::saving));
  holder->state.set(State::noLongerHoldingFiles);
  controller->phase.set(UnmountVolumePhase::unmountingVolumes());
  QApplication::processEvents();
  EXPECT_EQ(child<QLabel>("volume-shutdown-subtitle")->text(),
            QStringLiteral("The volume will be ejected once its contents are saved."));
  shot(QStringLiteral("ejectSaving"));
}

TEST_F(UnmountVolumeSheetTest, ASingleHolderWithMarkupInItsFilesShowsThemAsTyped) {
  // Markup in the volume's name, the program's name and a file name, so a place that treats one of
  // them as rich text would swallow the tags.
  addRow(kWork, "<b>Work</b>", RowPhase::awaitingHolders());
  addHolder(kWork, process(101, "<i>vim</i>", {"/home/ann/Work/<i>a</i>&.txt", "/home/ann/Work/b.txt"}));
  present(UnmountVolumeMode::userInitiatedUnmount, UnmountVolumePhase::resolvingHolders());

  QWidget* detail = child("unmount-holder-detail");
  ASSERT_NE(detail, nullptr);
  QTextDocument tip;
  // The tooltip is rich text, so it is rendered here as Qt would show it. The tags and the
  // ampersand come out as typed only if they were escaped, and the two paths have to stay on
  // separate lines.
  tip.setHtml(detail->toolTip());
  EXPECT_EQ(tip.toPlainText(), QStringLiteral("/home/ann/Work/<i>a</i>&.txt\n/home/ann/Work/b.txt"));
  EXPECT_EQ(child<QLabel>("volume-shutdown-title")->textFormat(), Qt::PlainText);
  const auto* icon = child<UnmountProcessIcon>("unmount-holder-icon");
  ASSERT_NE(icon, nullptr);
  EXPECT_FALSE(icon->showsOwnIcon());
  EXPECT_DOUBLE_EQ(icon->scale(), 1.0);
  shot(QStringLiteral("singleHolder"));
}

TEST_F(UnmountVolumeSheetTest, AnApplicationsOwnIconIsDrawnLargerAndAnUnknownOneFallsBackToTheTerminal) {
  addRow(kWork, "Work", RowPhase::awaitingHolders());
  // Starts from a process holder and turns it into an application: an id of its own, an icon given
  // as a file path, and a handle to a running app.
  ResolvedHolder app = process(101, "Volumes");
  app.id = "org.example.Volumes";
  app.icon = std::string(::tolvane::test::sourceDir()) + "/resources/volume-icon.png";
  app.processType = ProcessType::app(std::make_shared<FakeApp>());
  addHolder(kWork, app);
  // A copy that differs in id and icon only, so any difference between the two rows comes from
  // whether the icon can be found. The ids differ to keep them two separate holders.
  ResolvedHolder unknown = app;
  unknown.id = "org.example.Unknown";
  unknown.icon = "org.example.no-such-icon-anywhere";
  addHolder(kWork, unknown);
  present(UnmountVolumeMode::userInitiatedUnmount, UnmountVolumePhase::resolvingHolders());
  const auto icons = visibleChildren<UnmountProcessIcon>("unmount-holder-icon");
  ASSERT_EQ(icons.size(), 2U);
  EXPECT_TRUE(icons[0]->showsOwnIcon());
  EXPECT_DOUBLE_EQ(icons[0]->scale(), UnmountSheetPresentation::kAppIconScale);
  EXPECT_FALSE(icons[1]->showsOwnIcon());
  // The fallback is drawn at normal size although the holder is an application: the larger scale
  // goes with its own icon, not with its type.
  EXPECT_DOUBLE_EQ(icons[1]->scale(), 1.0);
  shot(QStringLiteral("applicationHolders"));
}

TEST_F(UnmountVolumeSheetTest, AReplacedFooterButtonReachesNothing) {
  addRow(kWork, "Work", RowPhase::awaitingHolders());
  const auto holder = addHolder(kWork, process(101, "vim"));
  present(UnmountVolumeMode::userInitiatedUnmount, UnmountVolumePhase::resolvingHolders());
  // A QPointer turns null when its widget is deleted, so the test can hold on to buttons that the
  // sheet is about to replace.
  QPointer<QPushButton> oldCancel = child<QPushButton>("volume-shutdown-cancel-button");
  QPointer<QPushButton> oldQuit = child<QPushButton>("unmount-holder-quit-button");
  ASSERT_TRUE(oldCancel && oldQuit);
  controller->phase.set(UnmountVolumePhase::finished(false));
  holder->state.set(State::noLongerHoldingFiles);
  // No event loop turn has passed since the state changed, so a replaced button may still exist
  // and take a click. It must reach nothing: a late Cancel would otherwise act on a finished
  // eject. One already deleted satisfies the test as well.
  if (oldCancel) oldCancel->click();
  if (oldQuit) oldQuit->click();
  EXPECT_TRUE(actions->calls.empty());
  QTest::qWait(0);  // the event loop takes the replaced widgets away
  EXPECT_FALSE(oldCancel);
  EXPECT_EQ(buttonNames(), (std::vector<QString>{"volume-shutdown-close-button"}));
}

TEST_F(UnmountVolumeSheetTest, TheIgnoreWarningsBoxIsKeptOnlyOnProceed) {
  addRow(kWork, "Work", RowPhase::awaitingHolders());
  addHolder(kWork, process(101, "vim"));
  present(UnmountVolumeMode::userInitiatedUnmount, UnmountVolumePhase::resolvingHolders());

  click(child<QPushButton>("volume-shutdown-ignore-button"));
  // The same warning widget is used for both rounds below, so it has to survive being hidden.
  IgnoreHoldersWarningSheet* warning = sheet->ignoreWarning();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(warning));
  EXPECT_EQ(warning->windowModality(), Qt::WindowModal);
  EXPECT_EQ(warning->width(), 420);
  EXPECT_FALSE(warning->neverShowAgainBox()->isChecked());
  test::grabToScreenshot(*warning, QStringLiteral("unmountVolumeSheet"), QStringLiteral("ignoreWarning"));

  // Cancel: nothing kept.
  click(warning->neverShowAgainBox());
  // Ticking the box goes straight to the controller's shared value; the stored preference waits
  // for Proceed, which the check after Escape confirms.
  EXPECT_TRUE(controller->ignoreWarningNeverShowAgain.get());
  QTest::keyClick(warning, Qt::Key_Escape);
  EXPECT_FALSE(warning->isVisible());
  EXPECT_FALSE(preference->value);

  // Raised again with the box cleared; Proceed keeps it.
  click(child<QPushButton>("volume-shutdown-ignore-button"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(warning));
  // FakeActions cleared the controller's value before presenting the warning again, so the box has
  // to follow that value and not keep its own tick.
  EXPECT_FALSE(warning->neverShowAgainBox()->isChecked());
  click(warning->neverShowAgainBox());
  click(warning->proceedButton());
  EXPECT_FALSE(warning->isVisible());
  EXPECT_TRUE(preference->value);
  EXPECT_EQ(actions->calls, (std::vector<std::string>{"requestIgnore all", "cancelIgnore", "requestIgnore all",
                                                      "confirmIgnore"}));
}

// An eject whose volume held a log a program kept appending to: the row says the log grew while it
// was saved.
TEST_F(UnmountVolumeSheetTest, AnEjectWhoseLogGrewWhileItWasSavedSaysSoInItsRow) {
  addRow(kWork, "Work",
         RowPhase::failedToSave(UnmountVolumeController::partialSaveMessage({{}, {}, {"logs/app.log"}}, false), false));
  present(UnmountVolumeMode::userInitiatedUnmount, UnmountVolumePhase::finished(true));
  // A finished eject offers Close alone even after a failure, where a quit offers to quit anyway
  // or to stay.
  EXPECT_EQ(buttonNames(), (std::vector<QString>{"volume-shutdown-close-button"}));
  const auto failures = visibleChildren("volume-shutdown-row-failure");
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_EQ(failures[0]->accessibleName(),
            QStringLiteral("Partial save: 1 file grew while it was saved: logs/app.log."));
  shot(QStringLiteral("ejectPartialSaveGrownLog"));
}

// Root's eject of a volume over a folder another user can change: the row says where the content
// stayed, the whole sentence reachable (a long path in it).
TEST_F(UnmountVolumeSheetTest, AnEjectThatLeftRootsContentInItsSnapshotSaysWhereInItsRow) {
  const std::string snapshot =
      "/root/.local/share/Tolvane/sync/Work-3974A8EC-B884-4448-9574-39414A5CF9EA.noindex/snapshot";
  // Describes the folder's foreign owner by hand, so the message can be built without such a
  // folder, or a second user, on the machine.
  platform::ForeignControl control;
  control.path = "/home/u/b";
  control.owner = 1000;
  control.ownerName = "u";
  // The text is copied into a string in the same statement, because the pointer from what() does
  // not outlive the temporary error.
  const std::string where =
      SyncError::notCopiedBack("the volume's snapshot in " + snapshot, "/home/u/b/p/profile.d", control, snapshot)
          .what();
  addRow(kWork, "Work", RowPhase::failedToSave(UnmountVolumeController::partialSaveMessage({}, true, where), false));
  present(UnmountVolumeMode::userInitiatedUnmount, UnmountVolumePhase::finished(true));
  const auto failures = visibleChildren("volume-shutdown-row-failure");
  ASSERT_EQ(failures.size(), 1U);
  // Equality, not just containment: when there is a message about content not copied back, that
  // sentence alone is the row's text, even though the folder was also left behind.
  EXPECT_EQ(failures[0]->accessibleName(), QString::fromStdString(where));
  shot(QStringLiteral("ejectRootsContentNotCopiedBack"));
}

TEST_F(UnmountVolumeSheetTest, TheUnmountSheetFinishesWithCloseAndAFailureInItsRow) {
  const int& quits = actions->quits;
  addRow(kWork, "Work", RowPhase::failedToSave("Couldn\u2019t save \u2014 see ~/.local/share/Tolvane/application.log for details", true));
  present(UnmountVolumeMode::userInitiatedUnmount, UnmountVolumePhase::finished(true));
  EXPECT_EQ(buttonNames(), (std::vector<QString>{"volume-shutdown-close-button"}));
  shot(QStringLiteral("ejectHardFailure"));
  // Even a clean finish must not end the app after an eject: the automatic quit belongs to the
  // quit mode. The wait is again longer than its one second.
  controller->phase.set(UnmountVolumePhase::finished(false));
  QTest::qWait(1200);
  EXPECT_EQ(quits, 0);
  // With no failure decision to make, Return presses Close, which asks for an animated reset and
  // not for a quit or a stay.
  QTest::keyClick(sheet.get(), Qt::Key_Return);
  EXPECT_EQ(actions->calls, (std::vector<std::string>{"reset animated"}));
}

// A name of 120 characters: the title keeps its words and quotes and cuts the name at its end, the
// whole title as its tooltip, and the sheet keeps its width (narrower than its window); the
// section's name is cut too, with the whole name as its tooltip.
TEST_F(UnmountVolumeSheetTest, ALongNameIsCutInTheTitleAndTheSheetKeepsItsWidth) {
  const QString name = QString::fromUtf8(test::kLongVolumeName);
  addRow(kWork, name.toStdString(), RowPhase::awaitingHolders());
  (void)addHolder(kWork, process(101, "vim", {"/home/ann/Work/notes.txt"}));
  present(UnmountVolumeMode::userInitiatedUnmount, UnmountVolumePhase::resolvingHolders());
  shot(QStringLiteral("ejectLongName"));
  EXPECT_EQ(sheet->width(), UnmountVolumeSheet::kWidth);
  EXPECT_LE(sheet->width(), window->width());
  const QLabel* title = child<QLabel>("volume-shutdown-title");
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->text().startsWith(QStringLiteral("Eject \u201CQuarterly reports"))) << title->text().toStdString();
  // The ellipsis comes before the closing quote: the name alone was shortened, then put between
  // the quotes. Cutting the finished title would have lost the quote.
  EXPECT_TRUE(title->text().endsWith(QStringLiteral("\u2026\u201D"))) << title->text().toStdString();
  // The shortened text has to fit the label as measured with its own font, or it would still be
  // clipped at the edge.
  EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width());
  // The tooltip is built as escaped rich text with normal white space, so a long name can wrap and
  // markup in it is shown as typed.
  EXPECT_EQ(title->toolTip(), Qt::convertFromPlainText(QStringLiteral("Eject \u201C") + name + QStringLiteral("\u201D"),
                                                       Qt::WhiteSpaceNormal));
  const auto* section = child<ElidedLabel>("unmount-volume-name");
  ASSERT_NE(section, nullptr);
  // Looks for the ellipsis anywhere, since this label need not cut at the end.
  EXPECT_TRUE(section->shownText().contains(QChar(0x2026)));
  EXPECT_EQ(section->toolTip(), Qt::convertFromPlainText(name, Qt::WhiteSpaceNormal));

  // The quit sheet names no volume in its title; its section cuts the name the same way.
  present(UnmountVolumeMode::appTermination, UnmountVolumePhase::unmountingVolumes());
  shot(QStringLiteral("quitLongName"));
  EXPECT_EQ(sheet->width(), UnmountVolumeSheet::kWidth);
  EXPECT_EQ(child<QLabel>("volume-shutdown-title")->text(), QStringLiteral("Saving Tolvanes before quitting"));
  EXPECT_TRUE(child<QLabel>("volume-shutdown-title")->toolTip().isEmpty());
}

TEST_F(UnmountVolumeSheetTest, AListLongerThanTheLimitScrolls) {
  for (int i = 0; i < 8; ++i) {
    // The literal lacks its last digit and i supplies it, so this works for up to ten rows; an
    // eleventh would make the id too long to parse, and the result is dereferenced unchecked.
    const Uuid id = *Uuid::parse("00000000-0000-4000-8000-00000000000" + std::to_string(i));
    addRow(id, "Volume " + std::to_string(i), RowPhase::savingSnapshotToStorage(0.1 * i, 1'000'000 * i, SaveSyncStage::saving));
  }
  present(UnmountVolumeMode::appTermination, UnmountVolumePhase::unmountingVolumes());
  QApplication::processEvents();
  // The list stops growing at its limit while all eight sections still exist inside it, so the
  // rest can be reached only by scrolling.
  EXPECT_EQ(sheet->volumeList()->height(), UnmountVolumeSheet::kMaxListHeight);
  EXPECT_EQ(sheet->sections().size(), 8U);
  shot(QStringLiteral("longList"));
}

}  // namespace
}  // namespace tolvane::app
