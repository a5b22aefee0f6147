/*
 * Drives a real main window over an in-memory store and checks what the user would see: detail
 * pane, sidebar, sheets, alerts and stored settings. The fixture's tests load volumes, let the
 * test adjust the context, then build and show the window; after that they act through clicks,
 * keys or shared state and run the event loop before checking. Store, selection and preferences
 * are shared between test and window, so either side's change is seen by the other. Early tests
 * use a stub detail pane, later ones install the real screen, whose helpers live in the test body
 * and must outlast the window.
 */
#include "app/state/HelperRegistrar.h"
#include "app/ui/MainWindow.h"

#include "app/state/ErrorReporter.h"
#include "app/state/SidebarColumnWidth.h"
#include "app/state/UITestPrefill.h"
#include "app/state/UnmountVolumeController.h"
#include "app/state/VolumeDetailScreenModel.h"
#include "app/state/VolumeHolderResolver.h"
#include "app/state/VolumeOptionsViewModel.h"
#include "app/support/FakeRemoteProvisioning.h"
#include "app/support/Grab.h"
#include "app/support/MainWindowHarness.h"
#include "app/support/RecordingUiPorts.h"
#include "app/support/ScratchPreferences.h"
#include "app/ui/Confirmation.h"
#include "app/ui/MainContentView.h"
#include "app/ui/MainWindowModalPresenter.h"
#include "app/ui/SidebarList.h"
#include "app/ui/StubVolumeDetailPane.h"
#include "app/ui/UnsavedChangesSheet.h"
#include "app/ui/VolumeDetailFooter.h"
#include "app/ui/VolumeDetailHeader.h"
#include "app/ui/VolumeDetailScreen.h"
#include "app/ui/VolumeOptionsSection.h"
#include "async/Sleep.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QScrollBar>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane::app {
namespace {

using Volumes = std::vector<Volume>;

TEST(MainWindowTest, OpensAndQuitEndsTheEventLoop) {
  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Tolvane"));

  // A zero timer fires only once the event loop runs, so the quit action is triggered inside
  // exec() below. Triggered directly here, it would come before there was a loop to end.
  QTimer::singleShot(0, window.quitAction(), &QAction::trigger);
  // Leaving with code 1 turns a hang into a failed comparison: exec() returns 1 instead of the
  // expected 0 after five seconds.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });  // a quit that never comes fails
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

// A main window over an in-memory repository, with the stand-in detail screen.
class MainWindowContentTest : public test::MainWindowHarness {
 protected:
  // Volumes are loaded before the context is made, and adjust edits that context before the
  // window's constructor sees it, so a test can swap services that are read during construction.
  // On a second call the new window is constructed before the old one is destroyed by the
  // assignment; tests that build in a loop therefore reset the window first.
  void build(Volumes volumes, std::function<void(UiContext&)> adjust = {}) {
    load(std::move(volumes));
    const auto context = baseContext();
    if (adjust) adjust(*context);
    window = std::make_unique<MainWindow>(context);
  }

  // Dereferences without a check, so build() must have run before this or any helper that goes
  // through it.
  [[nodiscard]] MainContentView& content() const { return *window->content(); }
  // The volume as the window's store holds it now.
  [[nodiscard]] std::optional<Volume> storedVolume(const Uuid& id) const {
    for (const Volume& volume : store->volumes()) {
      if (volume.id() == id) return volume;
    }
    return std::nullopt;
  }
  [[nodiscard]] QListView& list() const { return *content().sidebarList(); }
  [[nodiscard]] QModelIndex row(int index) const { return list().model()->index(index, 0); }
  // Reads the view's own selection, not the selection model shared through the context, so a test
  // can check that the two agree. Nothing selected gives nullopt rather than row 0.
  [[nodiscard]] std::optional<int> selectedRow() const {
    const QModelIndexList rows = list().selectionModel()->selectedIndexes();
    if (rows.isEmpty()) return std::nullopt;
    return rows.first().row();
  }
  void clickRow(int index) {
    // visualRect() is in viewport coordinates, which is why the click goes to the viewport and not
    // to the list itself. The window has to be shown first, or the row has no laid-out place to
    // click.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, Qt::NoModifier, list().visualRect(row(index)).center());
    QApplication::processEvents();
  }
  [[nodiscard]] StubVolumeDetailPane* pane() const {
    // The cast gives null when the current pane is not the stub, so tests that install the real
    // screen do their own cast. Call it again after the selection changes instead of keeping the
    // pointer.
    return qobject_cast<StubVolumeDetailPane*>(content().detailPane());
  }
  // Types a new name into the detail form, which makes it dirty.
  void rename(const QString& name) {
    // Needs a selected volume, since pane() is used unchecked. Selecting the whole text first
    // makes the typed name replace the old one instead of being added to it.
    QLineEdit* field = pane()->nameField();
    field->selectAll();
    QTest::keyClicks(field, name);
    QApplication::processEvents();
  }
  // Index 0 is the splitter's first widget, the sidebar; value() gives 0 instead of failing if the
  // splitter has no sizes.
  [[nodiscard]] int sidebarWidth() const { return content().splitter()->sizes().value(0); }

  // A third row lets the guard test aim a cancelled click at row 2 and a later key press at row 1,
  // so the two held-back selections can be told apart.
  Volume gamma{Uuid::random(), {2, SizeUnit::GB}, "/srv/gamma", "Gamma"};
};

TEST_F(MainWindowContentTest, TheDetailShowsTheFirstRunHintTheSelectHintOrTheSelectedVolume) {
  build({});
  ASSERT_TRUE(show());
  EXPECT_EQ(content().currentDetail()->objectName(), QStringLiteral("detail-empty-state"));
  const auto* hint = content().findChild<QLabel*>(QStringLiteral("detail-empty-state-text"));
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text(), QStringLiteral("Create your first Tolvane"));
  test::grabToScreenshot(*window, QStringLiteral("main-window"), QStringLiteral("empty"));

  // Adding to the store directly selects nothing, so the detail has to move from the first-run
  // hint to the select hint on the store's change alone.
  store->add(alpha);
  store->add(beta);
  QApplication::processEvents();
  EXPECT_EQ(list().model()->rowCount(), 2);
  ASSERT_EQ(content().currentDetail()->objectName(), QStringLiteral("detail-select-hint"));
  EXPECT_EQ(qobject_cast<QLabel*>(content().currentDetail())->text(), QStringLiteral("Select a Tolvane"));
  test::grabToScreenshot(*window, QStringLiteral("main-window"), QStringLiteral("select-hint"));

  // Rows follow the order of adding, so row 1 is beta.
  clickRow(1);
  EXPECT_EQ(selection->selectedID.get(), beta.id());
  ASSERT_NE(pane(), nullptr);
  EXPECT_EQ(content().currentDetail(), pane());
  EXPECT_EQ(pane()->nameField()->text(), QStringLiteral("Beta"));
  test::grabToScreenshot(*window, QStringLiteral("main-window"), QStringLiteral("selected-volume"));
}

TEST_F(MainWindowContentTest, ClicksAndArrowKeysWhileDirtyLeaveTheSelectionAndShowTheSheet) {
  build({alpha, beta, gamma});
  selection->select(alpha.id());
  ASSERT_TRUE(show());
  ASSERT_EQ(selectedRow(), 0);
  EXPECT_FALSE(window->isWindowModified());

  rename(QStringLiteral("Renamed"));
  EXPECT_TRUE(window->controller()->detailIsDirty.get());
  EXPECT_TRUE(window->isWindowModified());
  // windowTitle() returns the raw text with Qt's [*] placeholder still in it. On screen Qt
  // replaces the placeholder with a modified mark, or with nothing, according to
  // isWindowModified().
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Tolvane[*]"));

  clickRow(2);
  EXPECT_EQ(selection->selectedID.get(), alpha.id());
  EXPECT_EQ(selectedRow(), 0);
  // The current index is separate from the selection and is where arrow keys start. Had it stayed
  // on the clicked row 2, the last one, the Down key further on would have nowhere to go.
  EXPECT_EQ(list().currentIndex().row(), 0);
  UnsavedChangesSheet* sheet = content().unsavedChangesSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->parentWidget(), window.get());
  test::grabToScreenshot(*sheet, QStringLiteral("main-window"), QStringLiteral("unsaved-changes-sheet"));

  // Escape cancels: the edits and the selection stay.
  QTest::keyClick(sheet, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(content().unsavedChangesSheet(), nullptr);
  EXPECT_EQ(selection->selectedID.get(), alpha.id());
  EXPECT_TRUE(window->isWindowModified());
  EXPECT_EQ(pane()->nameField()->text(), QStringLiteral("Renamed"));

  QTest::keyClick(&list(), Qt::Key_Down);
  QApplication::processEvents();
  EXPECT_EQ(selectedRow(), 0);
  EXPECT_EQ(list().currentIndex().row(), 0);
  // Fetched afresh, because the earlier pointer belongs to the sheet that Escape dismissed.
  sheet = content().unsavedChangesSheet();
  ASSERT_NE(sheet, nullptr);

  // Return applies, then the held-back selection (the row below) goes through.
  QTest::keyClick(sheet, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(content().unsavedChangesSheet(), nullptr);
  EXPECT_EQ(store->volumes()[0].customName, "Renamed");
  // Landing on beta, not gamma, also shows that the cancelled click on row 2 was forgotten: only
  // the latest held-back selection goes through.
  EXPECT_EQ(selection->selectedID.get(), beta.id());
  EXPECT_EQ(selectedRow(), 1);
  EXPECT_FALSE(window->isWindowModified());
  EXPECT_EQ(pane()->nameField()->text(), QStringLiteral("Beta"));
}

TEST_F(MainWindowContentTest, DiscardThroughTheSheetDropsTheEditsAndMovesOn) {
  build({alpha, beta});
  selection->select(alpha.id());
  ASSERT_TRUE(show());
  rename(QStringLiteral("Lost"));
  clickRow(1);
  UnsavedChangesSheet* sheet = content().unsavedChangesSheet();
  ASSERT_NE(sheet, nullptr);
  QTest::mouseClick(sheet->discardButton(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(selection->selectedID.get(), beta.id());
  // The store still has the old name, so the typed text never got past the form.
  EXPECT_EQ(store->volumes()[0].customName, "Alpha");
  EXPECT_FALSE(window->isWindowModified());
  EXPECT_FALSE(window->controller()->detailIsDirty.get());
}

TEST_F(MainWindowContentTest, TheListTakesFocusAfterTheSelectionMoved) {
  build({alpha, beta});
  selection->select(alpha.id());
  // Somewhere else to type, that stays when the detail changes.
  auto* elsewhere = new QLineEdit;
  content().bottomBarSlot()->addWidget(elsewhere);
  ASSERT_TRUE(show());
  // The selection made before the window was shown moves focus once it is.
  EXPECT_EQ(QApplication::focusWidget(), &list());
  elsewhere->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), elsewhere);
  EXPECT_FALSE(content().focusState().isFocused.get());

  selection->select(beta.id());
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), &list());
  EXPECT_TRUE(content().focusState().isFocused.get());

  // The same selection again, or none, leaves focus where it is.
  elsewhere->setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(content().focusState().isFocused.get());
  selection->select(beta.id());
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), elsewhere);
  selection->select(std::nullopt);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), elsewhere);
}

TEST_F(MainWindowContentTest, TheSidebarIsFocusedOnlyWhileItsWindowIsActive) {
  build({alpha, beta});
  ASSERT_TRUE(show());
  list().setFocus();
  QApplication::processEvents();
  EXPECT_TRUE(content().focusState().isFocused.get());

  QWidget other;
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  QApplication::setActiveWindow(&other);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  // The list was not told to give up focus; only its window stopped being active. The state must
  // therefore follow window activation as well as the list's focus.
  EXPECT_FALSE(content().focusState().isFocused.get());

  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  // Becoming active again is enough to restore the state, with no new setFocus() call.
  EXPECT_TRUE(content().focusState().isFocused.get());
}

TEST_F(MainWindowContentTest, TheSidebarStartsAt210AndStoresIt) {
  build({alpha});
  ASSERT_TRUE(show());
  // The laid-out width may differ slightly from the ideal, so it is compared with a tolerance,
  // while the stored number below must be exactly 210.
  EXPECT_NEAR(sidebarWidth(), SidebarColumnWidth::kIdeal, SidebarColumnWidth::kTolerance);
  EXPECT_EQ(defaults->numberValue(DefaultsKey::sidebarColumnWidth), 210.0);
  EXPECT_EQ(content().sidebarColumn()->minimumWidth(), 195);
  EXPECT_EQ(content().sidebarColumn()->maximumWidth(), 280);
}

TEST_F(MainWindowContentTest, AStoredWidthIsRestoredWithoutAWriteUntilTheUserResizes) {
  ASSERT_TRUE(defaults->setValue(DefaultsKey::sidebarColumnWidth, 250.0));
  // The counter is connected after the seeding write above, so that write is not counted and any
  // increase comes from the window.
  int writes = 0;
  const auto connection =
      defaults->changed(DefaultsKey::sidebarColumnWidth).connect([&writes](const auto&) { ++writes; });
  build({alpha});
  ASSERT_TRUE(show());
  EXPECT_NEAR(sidebarWidth(), 250, SidebarColumnWidth::kTolerance);
  EXPECT_EQ(writes, 0);

  // The window growing leaves the sidebar as it is: nothing to store.
  window->resize(window->width() + 100, window->height());
  QApplication::processEvents();
  EXPECT_NEAR(sidebarWidth(), 250, SidebarColumnWidth::kTolerance);
  EXPECT_EQ(writes, 0);

  // The user drags the divider.
  QSplitterHandle* handle = content().splitter()->handle(1);
  // Mouse positions are relative to the handle. Moving 20 pixels left from its centre takes the
  // sidebar from 250 to about 230, which is inside the limits of 195 and 280, so no clamping
  // disturbs the result.
  const QPoint grip = handle->rect().center();
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, grip);
  QTest::mouseMove(handle, grip - QPoint(20, 0));
  QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, grip - QPoint(20, 0));
  QApplication::processEvents();
  // The move and the release may each cause a write, so only a minimum is checked. What matters is
  // that the last stored value equals the width on screen.
  EXPECT_GE(writes, 1);
  EXPECT_EQ(defaults->numberValue(DefaultsKey::sidebarColumnWidth), static_cast<double>(sidebarWidth()));
  EXPECT_NEAR(sidebarWidth(), 230, 2);
}

TEST_F(MainWindowContentTest, AnUnusableStoredWidthCountsAsNone) {
  // Zero, a negative number, a string and null: two numbers that cannot be a width and two values
  // that are not numbers. Each must fall back to the ideal width and be overwritten by it.
  const nlohmann::json values[] = {0.0, -40.0, "wide", nullptr};
  for (const auto& value : values) {
    SCOPED_TRACE(value.dump());
    ASSERT_TRUE(defaults->setValue(DefaultsKey::sidebarColumnWidth, value));
    build({alpha});
    ASSERT_TRUE(show());
    EXPECT_NEAR(sidebarWidth(), SidebarColumnWidth::kIdeal, SidebarColumnWidth::kTolerance);
    EXPECT_EQ(defaults->numberValue(DefaultsKey::sidebarColumnWidth), 210.0);
    // Closes this window before the next round stores its value, so the old window is not there to
    // react to it or write over it.
    window.reset();
  }
}

TEST_F(MainWindowContentTest, TheHelperAlertShowsTheRegistrarsTextAndRetries) {
  // Its alert state only: the check itself never runs here.
  auto registrar = HelperRegistrar::make(
      executor, HelperRegistrar::Services{nullptr, nullptr,
                                          frontend::HelperPing([](auto) { return std::optional<HelperError>(); }),
                                          nullptr, defaults, folder.path() / "helper"});
  int retries = 0;
  test::FakeSurfaces surfaces;
  // Only counts the calls. Whether the alert closes is checked through the registrar's flag, which
  // the buttons must clear.
  surfaces.onRetryHelperRegistration = [&retries] { ++retries; };
  build({alpha}, [&](UiContext& context) {
    context.helperRegistrar = registrar;
    context.surfaces = &surfaces;
  });
  ASSERT_TRUE(show());
  EXPECT_EQ(window->helperAlert(), nullptr);

  // The text is set before the flag, so that it is already in place when the flag brings the alert
  // up.
  registrar->alertMessage.set("Tolvane needs its helper service <b>enabled</b> to mount volumes.");
  registrar->showingAlert.set(true);
  QApplication::processEvents();
  QMessageBox* alert = window->helperAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->isVisible());
  EXPECT_EQ(alert->text(), QStringLiteral("Helper Tool Required"));
  // This is the object name QMessageBox gives its informative label, and finding the label is how
  // its text format can be read. Plain text matters because the message contains <b>, which must
  // appear as typed and not be taken as markup.
  const auto* message = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->textFormat(), Qt::PlainText);
  EXPECT_EQ(alert->informativeText(),
            QStringLiteral("Tolvane needs its helper service <b>enabled</b> to mount volumes."));
  test::grabToScreenshot(*alert, QStringLiteral("main-window"), QStringLiteral("helper-alert"));

  QTest::mouseClick(alert->findChild<QPushButton*>(QStringLiteral("helper-alert-retry-button")), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(retries, 1);
  EXPECT_FALSE(registrar->showingAlert.get());
  EXPECT_EQ(window->helperAlert(), nullptr);

  // Raising the flag a second time must bring up a fresh alert, here to try the other button.
  // Later clears the flag like Retry does, but leaves the count at 1.
  registrar->showingAlert.set(true);
  QApplication::processEvents();
  ASSERT_NE(window->helperAlert(), nullptr);
  QTest::mouseClick(window->helperAlert()->findChild<QPushButton*>(QStringLiteral("helper-alert-later-button")),
                    Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(retries, 1);
  EXPECT_FALSE(registrar->showingAlert.get());
}

TEST_F(MainWindowContentTest, AUITestRunPostsThePrefillRequestWhenTheWindowAppears) {
  // One row is one start of the window. A null variable means it is unset, and a posted value of
  // nullopt means no request at all, which differs from a request whose path is empty.
  struct Case {
    const char* name;
    const char* variable;
    bool appliesSeed;
    bool preview;
    std::optional<std::string> posted;
  };
  const Case cases[] = {
      {"a folder", "/srv/dropped", true, false, "/srv/dropped"},
      {"the empty text", "", true, false, ""},
      {"no variable", nullptr, true, false, std::nullopt},
      {"production", "/srv/dropped", false, false, std::nullopt},
      {"preview", "/srv/dropped", true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.variable != nullptr) {
      ::setenv(kUITestPrefillPathVariable, c.variable, 1);
    } else {
      ::unsetenv(kUITestPrefillPathVariable);
    }
    // The request outlives each window because it sits in the shared operations object. Without
    // clearing it, a case that expects nothing would find the request of the case before.
    operations->pendingNewDiskRequest.set(std::nullopt);
    build({}, [&](UiContext& context) {
      context.appliesUITestSeed = c.appliesSeed;
      context.preview = c.preview;
    });
    ASSERT_TRUE(show());
    const auto& request = operations->pendingNewDiskRequest.get();
    // Has to stop the test on a mismatch, since the comparisons below are skipped when there is no
    // request and would then prove nothing.
    ASSERT_EQ(request.has_value(), c.posted.has_value());
    if (request) {
      EXPECT_EQ(request->prefilledMountPath, c.posted);
      EXPECT_EQ(request->source, PendingNewDiskRequest::Source::drop);
    }
    window.reset();
  }
  ::unsetenv(kUITestPrefillPathVariable);
}

TEST_F(MainWindowContentTest, AMountStartedBeforeTheWindowClosedFinishesAfterIt) {
  // Declared before the window is built, because the coroutine writes to it by reference after the
  // window is gone.
  bool finished = false;
  build({alpha}, [&finished](UiContext& context) {
    context.volumeActions =
        std::make_shared<test::ScriptedVolumeActions>([&finished](std::string, Volume) -> async::Task<void> {
          // The delay makes the mount outlast the window's destruction. After resuming, the body
          // reaches its capture through the lambda object, so that object must stay alive until
          // the body ends, even with the window closed.
          co_await async::sleepFor(std::chrono::milliseconds(50));
          finished = true;
        });
  });
  ASSERT_TRUE(show());
  window->controller()->guardedMount(alpha);
  window.reset();

  // Runs one short round of the event loop. Still being unfinished here shows that closing the
  // window did not simply wait for the mount, so its later completion happens without the window.
  QTest::qWait(0);
  EXPECT_FALSE(finished);
  EXPECT_TRUE(QTest::qWaitFor([&finished] { return finished; }, 5000));
}

// The real detail screen in the window: its edits reach the window's guard through the pane's
// signals, and its Apply stores through the window's controller.
// What the real detail screens of a test window are built with.
struct RealDetailScreens {
  // Owned here while the context only points to it, so this struct must outlive the window. The
  // window is a fixture member and would otherwise be destroyed after the test's locals, which is
  // why these tests reset it as their last step.
  test::ScratchPreferences preferences;
  std::shared_ptr<test::RecordingUrlOpener> opener = std::make_shared<test::RecordingUrlOpener>();

  void install(UiContext& context) {
    // The empty deleter lets a shared_ptr refer to an object it does not own; without it the
    // preferences would be deleted twice.
    context.preferences = std::shared_ptr<AppPreferences>(&preferences.get(), [](AppPreferences*) {});
    context.urlOpener = opener;
    context.confirmation = std::make_shared<MessageBoxConfirmation>();
    context.remoteProvisioning = std::make_shared<test::FakeRemoteProvisioning>();
    // A fixed memory size and locale keep the screen the same on every machine that runs the
    // tests.
    context.physicalMemoryBytes = 16ULL * 1024 * 1024 * 1024;
    context.localeName = "C";
    // Replaces the stub with the real screen. The factory returns a plain pointer, and the Qt
    // parent given to the constructor owns the new screen.
    context.detailPanes = [](std::shared_ptr<const UiContext> shared, VolumeDetailContext pane,
                             QWidget* parent) -> VolumeDetailPane* {
      return new VolumeDetailScreen(std::move(shared), std::move(pane), parent);
    };
  }
};

TEST_F(MainWindowContentTest, TheRealDetailScreensEditsGuardTheSelectionAndItsApplyStoresThroughTheWindow) {
  RealDetailScreens screens;
  build({alpha, beta}, [&screens](UiContext& context) { screens.install(context); });
  window->resize(1000, 800);
  selection->select(alpha.id());
  ASSERT_TRUE(show());
  auto* screen = qobject_cast<VolumeDetailScreen*>(content().detailPane());
  ASSERT_NE(screen, nullptr) << "the selected volume is shown by the real detail screen";
  EXPECT_FALSE(window->isWindowModified());
  test::grabToScreenshot(*window, QStringLiteral("main-window"), QStringLiteral("detail-screen"));

  // The draft is copied, changed and set back as a whole, since setting the value is what notifies
  // the screen. The edit skips the text field, so this checks the path from model to window and
  // not the typing.
  Volume draft = screen->model().editor().draft.get();
  draft.customName = "Renamed";
  screen->model().editor().draft.set(draft);
  QApplication::processEvents();
  EXPECT_TRUE(window->controller()->detailIsDirty.get()) << "the screen's dirty signal reached the window";
  EXPECT_TRUE(window->isWindowModified());

  // Another row while dirty: held back behind the unsaved-changes sheet.
  clickRow(1);
  EXPECT_EQ(selection->selectedID.get(), alpha.id());
  UnsavedChangesSheet* sheet = content().unsavedChangesSheet();
  ASSERT_NE(sheet, nullptr);
  QTest::keyClick(sheet, Qt::Key_Escape);
  QApplication::processEvents();

  // The screen's own Apply stores through the window's controller and clears the mark.
  screen->footer()->applyButton()->click();
  // Polls for up to about a second (100 rounds of 10 ms), as the store may change some event turns
  // after the click. On a timeout the loop just ends and the check below reports it. The modified
  // mark gets its own wait, because it may clear later than the store changes.
  for (int i = 0; i < 100 && store->volumes()[0].customName != "Renamed"; ++i) QTest::qWait(10);
  EXPECT_EQ(store->volumes()[0].customName, "Renamed");
  for (int i = 0; i < 100 && window->isWindowModified(); ++i) QTest::qWait(10);
  EXPECT_FALSE(window->isWindowModified());
  EXPECT_TRUE(errors->reports.empty());
  window.reset();  // before the environment it points into
}

// Each selected volume gets a new screen, but the tab and the scroll position the user left a
// volume's screen in come back with it, as one screen kept per volume would.
TEST_F(MainWindowContentTest, AVolumeSelectedAgainShowsTheTabAndScrollPositionItWasLeftIn) {
  RealDetailScreens screens;
  build({alpha, beta}, [&screens](UiContext& context) { screens.install(context); });
  window->resize(1000, 520);
  selection->select(alpha.id());
  ASSERT_TRUE(show());
  // A lambda instead of a pointer, because every change of selection brings a new screen. The
  // scroll bar fetched below belongs to the first one and must not be used after the selection
  // moves.
  const auto shown = [this] { return qobject_cast<VolumeDetailScreen*>(content().detailPane()); };
  ASSERT_NE(shown(), nullptr);
  QScrollBar* bar = shown()->scrollArea()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 40) << "a short window, so the column scrolls";
  bar->setValue(40);
  shown()->optionsSection()->advancedTabButton()->click();
  QApplication::processEvents();
  // Read after the tab switch and not assumed to be 40: the other page may change the scroll
  // range, and a scroll bar clamps its value to its range.
  const int left = bar->value();
  ASSERT_GT(left, 0);

  selection->select(beta.id());
  QApplication::processEvents();
  ASSERT_NE(shown(), nullptr);
  EXPECT_EQ(shown()->model().storedVolume().id(), beta.id());
  EXPECT_TRUE(shown()->optionsSection()->normalTabButton()->isChecked()) << "a volume not seen yet starts as usual";
  EXPECT_EQ(shown()->scrollArea()->verticalScrollBar()->value(), 0);

  selection->select(alpha.id());
  // Several turns, because a scroll position can only be put back once the new screen's layout has
  // given the bar its range; set earlier, it would be clamped.
  for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
  ASSERT_NE(shown(), nullptr);
  EXPECT_EQ(shown()->model().storedVolume().id(), alpha.id());
  EXPECT_TRUE(shown()->optionsSection()->advancedTabButton()->isChecked());
  EXPECT_TRUE(shown()->optionsSection()->advancedPage()->isVisible());
  EXPECT_EQ(shown()->scrollArea()->verticalScrollBar()->value(), left);
  window.reset();  // before the environment it points into
}

// Nothing opens the volume's folder (no file manager): the path under the name and the sidebar's
// "Open in File Manager" each say so in the window, naming the folder to open by hand.
TEST_F(MainWindowContentTest, AFolderThatNothingOpensIsSaidInTheWindowWithItsPath) {
  RealDetailScreens screens;
  const Volume notes{Uuid::random(), {64, SizeUnit::MB}, "/srv/My W\u00F6rk", "Notes"};
  // The real reporter, with a telemetry source that returns null, so alerts are raised while
  // nothing is sent.
  const auto alerts = std::make_shared<ErrorReporter>([] { return std::shared_ptr<TelemetryReporting>(); });
  build({notes}, [&](UiContext& context) {
    screens.install(context);
    context.errorAlerts = alerts;
  });
  window->resize(1000, 640);
  selection->select(notes.id());
  ASSERT_TRUE(show());
  auto* screen = qobject_cast<VolumeDetailScreen*>(content().detailPane());
  ASSERT_NE(screen, nullptr);
  screens.opener->result = false;
  const QString text = QStringLiteral(
      "Tolvane could not open the folder of \"Notes\": no application on this computer opens it.\n\n"
      "Open this folder in a file manager:\n/srv/My W\u00F6rk");
  auto box = [this] { return qobject_cast<QMessageBox*>(window->modalPresenter()->shownDialog()); };
  // An ASSERT inside a lambda leaves only the lambda, so callers wrap this in
  // ASSERT_NO_FATAL_FAILURE to stop the test too. It must be called with a box showing, and it
  // waits until the box is gone so that the next one cannot be mistaken for it.
  auto dismiss = [&] {
    box()->findChild<QPushButton*>(QStringLiteral("generic-error-ok-button"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box() == nullptr; }, 2000));
  };

  QTest::mouseClick(screen->header()->pathRow(), Qt::LeftButton);
  ASSERT_EQ(screens.opener->opened.size(), 1U);
  EXPECT_EQ(screens.opener->opened[0].toLocalFile(), QStringLiteral("/srv/My W\u00F6rk"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return box() != nullptr && box()->isVisible(); }, 2000)) << "nothing said";
  EXPECT_EQ(box()->informativeText(), text);
  // The window as the user sees it: the alert over the volume's detail.
  QPixmap picture = window->grab();
  {
    // The inner block ends the painter before the picture is saved, since a pixmap should not be
    // used elsewhere while it is being painted on.
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
    const QPixmap alert = box()->grab();
    painter.drawPixmap((picture.width() - alert.width()) / 2, 40, alert);
  }
  const QString folder = QString::fromUtf8(::tolvane::test::binaryDir()) + QStringLiteral("/screenshots/main-window");
  QDir().mkpath(folder);
  EXPECT_TRUE(picture.save(folder + QStringLiteral("/folder-not-opened-alert.png")));
  ASSERT_NO_FATAL_FAILURE(dismiss());

  // Made without a parent, so the unique_ptr is its only owner. The action is triggered directly
  // and the menu never has to be shown.
  std::unique_ptr<QMenu> menu(content().sidebar()->makeContextMenu(notes, nullptr));
  menu->findChild<QAction*>(QStringLiteral("sidebar-menu-open"))->trigger();
  ASSERT_EQ(screens.opener->opened.size(), 2U);
  EXPECT_EQ(screens.opener->opened[1], screens.opener->opened[0]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return box() != nullptr && box()->isVisible(); }, 2000)) << "nothing said";
  EXPECT_EQ(box()->informativeText(), text);
  ASSERT_NO_FATAL_FAILURE(dismiss());

  // A folder that opens says nothing.
  screens.opener->result = true;
  QTest::mouseClick(screen->header()->pathRow(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(screens.opener->opened.size(), 3U);
  EXPECT_EQ(alerts->currentGenericError(), nullptr);
  window.reset();  // before the environment it points into
}

TEST(UnsavedChangesSheetTest, ReturnAppliesEscapeCancelsAndDiscardHasNoKey) {
  std::vector<std::string> answers;
  // The callbacks go in as apply, discard, cancel, and each records its name, so the order of
  // answers shows which key or button reached which one.
  UnsavedChangesSheet sheet([&] { answers.push_back("apply"); }, [&] { answers.push_back("discard"); },
                            [&] { answers.push_back("cancel"); });
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  EXPECT_EQ(sheet.width(), UnsavedChangesSheet::kWidth);
  EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);

  QTest::keyClick(&sheet, Qt::Key_Return);
  QTest::keyClick(&sheet, Qt::Key_Escape);
  EXPECT_EQ(answers, (std::vector<std::string>{"apply", "cancel"}));
  // The sheet stays until its owner hides it.
  EXPECT_TRUE(sheet.isVisible());

  EXPECT_TRUE(sheet.applyButton()->isDefault());
  EXPECT_FALSE(sheet.discardButton()->isDefault());
  // Besides not being the default, the button must not be auto-default: Qt lets an auto-default
  // button answer Return when it has focus, and then a key press could drop the edits.
  EXPECT_FALSE(sheet.discardButton()->autoDefault());
  EXPECT_TRUE(sheet.discardButton()->shortcut().isEmpty());
  QTest::mouseClick(sheet.discardButton(), Qt::LeftButton);
  EXPECT_EQ(answers.back(), "discard");
  test::grabToScreenshot(sheet, QStringLiteral("main-window"), QStringLiteral("unsaved-changes-sheet-alone"));
}

}  // namespace
}  // namespace tolvane::app
