// The main window's chrome offscreen: the toolbar with its settings popover, the memory bar, the
// menu bar and the About window.
#include "app/state/AboutContent.h"
#include "app/state/ErrorReporter.h"
#include "app/state/HelpPages.h"
#include "app/state/LinkOpening.h"
#include "app/state/MainMenuCommands.h"
#include "app/state/ModalQueue.h"
#include "app/state/SettingsPopoverModel.h"
#include "app/state/SystemMemoryMonitor.h"
#include "app/support/Grab.h"
#include "app/support/MainWindowHarness.h"
#include "app/support/RecordingUiPorts.h"
#include "app/support/ScratchPreferences.h"
#include "app/support/ToolTips.h"
#include "app/support/UiTestSupport.h"
#include "app/system/QtExecutor.h"
#include "app/ui/AboutWindow.h"
#include "app/ui/AppMenuActions.h"
#include "app/ui/FocusRing.h"
#include "app/ui/MainContentView.h"
#include "app/ui/MainToolbar.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MainWindowModalPresenter.h"
#include "app/ui/MemoryBar.h"
#include "app/ui/SettingsPopover.h"
#include "app/ui/Switch.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane::app {
namespace {

// 16 GiB, or 17,179,869,184 bytes. The operand is made 64 bits wide before the shift, because 16
// << 30 does not fit a 32-bit int.
constexpr std::uint64_t kTotal = std::uint64_t{16} << 30;

// Turns a used share into free bytes: 0.5 gives 8 GiB free. The cast drops the fraction of a byte,
// so 0.1 gives 15,461,882,265 instead of 15,461,882,265.6, and ratios computed back from a
// snapshot are compared with a tolerance.
MemorySnapshot usedShare(double share) {
  MemorySnapshot snapshot;
  snapshot.totalBytes = kTotal;
  snapshot.freeBytes = static_cast<std::uint64_t>(static_cast<double>(kTotal) * (1.0 - share));
  return snapshot;
}

// A test changes the reported memory by assigning current; the monitor's reader returns whatever
// it holds at the moment of the call.
class MemoryBarTest : public ::testing::Test {
 protected:
  // The reader captures the fixture, so a monitor must not be used after the fixture is gone. Its
  // argument is ignored, as the total is already part of the snapshot.
  std::shared_ptr<SystemMemoryMonitor> monitor() {
    return SystemMemoryMonitor::make(executor, std::make_shared<VolumeRuntimeStore>(),
                                     [this](std::uint64_t) { return current; });
  }

  QtExecutor executor;
  MemorySnapshot current = usedShare(0.1);
};

// The checks depend on elapsed time: they look at the glide at its start, around its middle and
// after its end, so waits added between them would shift what they see.
TEST_F(MemoryBarTest, TheFirstFigureShowsAtOnceAndAChangeGlidesToItsEnd) {
  const auto watched = monitor();
  test::TestWindow window(420);
  // Created without a parent; adding it to the window's layout hands it to the window, which then
  // deletes it.
  auto* bar = new MemoryBar(watched);
  window.layout->addWidget(bar);
  ASSERT_TRUE(window.show());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.window.get()));
  EXPECT_NEAR(bar->displayedRatio(), 0.1, 1e-6);
  EXPECT_NE(bar->animation().state(), QAbstractAnimation::Running) << "the first figure is not animated";
  EXPECT_EQ(bar->label()->text(), QStringLiteral("MEMORY"));
  EXPECT_EQ(bar->label()->font().letterSpacing(), 0.5);
  EXPECT_EQ(bar->label()->font().letterSpacingType(), QFont::AbsoluteSpacing);
  EXPECT_EQ(bar->height(), MemoryBar::kHeight + 1) << "the row and the divider above it";

  current = usedShare(0.5);
  // Assigning current tells nobody. The refresh makes the monitor read it, and the animation must
  // be running by the time the call returns.
  watched->refresh();
  EXPECT_EQ(bar->animation().state(), QAbstractAnimation::Running);
  EXPECT_EQ(bar->animation().duration(), 300);
  // The target jumps to the new figure at once while the displayed ratio trails behind it; the two
  // agree again when the animation ends.
  EXPECT_NEAR(bar->targetRatio(), 0.5, 1e-6);
  EXPECT_LT(bar->displayedRatio(), 0.5) << "not there at once";
  // Half of the 300 ms duration, so the displayed ratio must lie strictly between the old 0.1 and
  // the new 0.5.
  QTest::qWait(150);
  EXPECT_GT(bar->displayedRatio(), 0.1);
  EXPECT_LT(bar->displayedRatio(), 0.5);
  // Together with the first wait this makes 350 ms, which leaves 50 ms beyond the duration for the
  // animation to finish.
  QTest::qWait(200);
  EXPECT_NEAR(bar->displayedRatio(), 0.5, 1e-6) << "final after about 350 ms";
  EXPECT_NE(bar->animation().state(), QAbstractAnimation::Running);
  EXPECT_NEAR(bar->track()->filledWidth(), bar->track()->width() * 0.5, 1e-6);

  // A resize keeps the filled share of the new width.
  window.window->setFixedWidth(300);
  // The new width reaches the track through layout events, so they have to be handled before its
  // width is read.
  QApplication::processEvents();
  EXPECT_NEAR(bar->track()->filledWidth(), bar->track()->width() * 0.5, 1e-6);

  // The same figure again starts nothing.
  watched->refresh();
  EXPECT_NE(bar->animation().state(), QAbstractAnimation::Running);
}

// Each share gets its own window, bar and monitor, so no figure is reached by a glide from the one
// before.
TEST_F(MemoryBarTest, TheFillEndsGreenAtTenYellowToOrangeAtFiftyAndRedAtNinetyFive) {
  for (const int percent : {10, 50, 95}) {
    // Set before the monitor and bar are made: a first figure is shown without animation, so the
    // picture can be taken without waiting for a glide to end.
    current = usedShare(percent / 100.0);
    test::TestWindow window(420);
    auto* bar = new MemoryBar(monitor());
    window.layout->addWidget(bar);
    ASSERT_TRUE(window.show());
    const QString path = test::grabToScreenshot(*window.window, QStringLiteral("memory-bar"),
                                                QStringLiteral("used-%1-percent").arg(percent));
    // The colour just inside the end of the fill.
    const QImage image = bar->track()->grab().toImage();
    // Two pixels back from the end of the fill, which keeps the sample on the filled part and off
    // its edge. With a fill 200 pixels wide, column 198 is read, at half the track's height.
    const int end = static_cast<int>(bar->track()->filledWidth()) - 2;
    const QColor color = image.pixelColor(end, MemoryBarTrack::kHeight / 2);
    if (percent == 10) {
      EXPECT_GT(color.green(), color.red()) << path.toStdString();
    } else if (percent == 50) {
      // Yellow and orange both mix strong red with a fair amount of green, so a lower bound on
      // each channel accepts the whole range between them and rules out plain green or plain red.
      EXPECT_GT(color.red(), 150) << "between yellow and orange";
      EXPECT_GT(color.green(), 100) << "between yellow and orange";
    } else {
      EXPECT_GT(color.red(), 2 * color.green()) << "red near the end";
    }
  }
}

// A main window over an in-memory list with its chrome, the links a test gives and a recording
// opener.
class ChromeWindowTest : public test::MainWindowHarness {
 protected:
  // The window points at this fixture's own opener and preferences: it goes before them.
  ~ChromeWindowTest() override { window.reset(); }

  // Sets up the context in a fixed order: volumes, then this fixture's defaults, then the test's
  // own adjust, and the window last. A test can therefore replace or remove a default through
  // adjust, while links and trayAvailable are simply assigned before the call. Toolbar, menus and
  // the other accessors may be used only after it.
  void build(std::function<void(UiContext&)> adjust = {}) {
    load({alpha, beta});
    const auto context = baseContext();
    // A constant reading, so the memory bar in these windows has one expected ratio, 0.42.
    context->memoryMonitor =
        SystemMemoryMonitor::make(executor, runtimeStore, [](std::uint64_t) { return usedShare(0.42); });
    // The context wants shared ownership, but the object belongs to the fixture. The deleter does
    // nothing, since deleting a member through the pointer would be an error; the opener below is
    // passed in the same way.
    context->preferences = std::shared_ptr<AppPreferences>(&preferences.get(), [](AppPreferences*) {});
    // Asked through the fixture at each call, so the answer follows trayAvailable and is not
    // frozen here.
    surfaces.trayIsAvailable = [this] { return trayAvailable; };
    context->urlOpener = std::shared_ptr<UrlOpener>(&opener, [](UrlOpener*) {});
    context->links = links;
    surfaces.distinctId = "device-7";
    surfaces.onShowAbout = [this] { ++aboutShown; };
    surfaces.onInstallCommandLineTool = [this] { ++installs; };
    context->surfaces = &surfaces;
    // An empty function tests as false, so a plain build() skips this step instead of calling
    // nothing and throwing.
    if (adjust) adjust(*context);
    // The new window is constructed before the assignment destroys an old one. A test that builds
    // twice resets the window first, so that two never exist side by side.
    window = std::make_unique<MainWindow>(context);
  }

  // These tests need the window active.
  bool show() { return MainWindowHarness::show(Activation::required, 1); }

  [[nodiscard]] MainToolbar& toolbar() const { return *window->toolbar(); }
  [[nodiscard]] AppMenuActions& actions() const { return *window->menuActions(); }
  // Looks the menu up by object name, such as "menu-file", and not by its visible title; an
  // unknown name gives null.
  [[nodiscard]] QMenu* menu(const char* name) const { return window->menuBar()->findChild<QMenu*>(name); }
  // Sends the key to the window itself, so that it is matched against the shortcuts, then handles
  // pending events so that the caller can check the effect right away.
  void key(int keyCode, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(window.get(), static_cast<Qt::Key>(keyCode), modifiers);
    QApplication::processEvents();
  }
  // Clicks the real button, so on an open popover this would not be a plain getter. Null means
  // there is no button or no popover. A popover that was closed can still be returned by the
  // toolbar, which is why tests ask for its visibility and not just for the pointer.
  SettingsPopover* openSettings() {
    QToolButton* button = toolbar().settingsButton();
    if (button == nullptr) return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
    return toolbar().popover();
  }

  // The window reaches these members through pointers and captured references, so they have to
  // outlive it.
  test::ScratchPreferences preferences;
  test::FakeSurfaces surfaces;
  bool trayAvailable = true;
  test::RecordingUrlOpener opener;
  MainMenuCommands::HelpLinks links;
  // Counted by the callbacks that build() installs, in place of opening an About window or
  // installing anything.
  int aboutShown = 0;
  int installs = 0;
};

TEST_F(ChromeWindowTest, TheToolbarOffersItsThreeItemsInBothLabelStylesAndTheMemoryBarSitsBelowTheDetail) {
  links.helpCenter = "https://help.example.org/tolvane";
  build();
  ASSERT_TRUE(show());
  ASSERT_NE(window->findChild<QToolBar*>(QStringLiteral("main-toolbar")), nullptr);
  EXPECT_EQ(toolbar().feedbackAction()->text(), QStringLiteral("Feedback"));
  EXPECT_EQ(toolbar().helpCenterAction()->toolTip(), QStringLiteral("Opens the Help Center in your browser"));
  EXPECT_EQ(toolbar().settingsAction()->toolTip(), QStringLiteral("Opens application settings"));
  EXPECT_EQ(toolbar().toolButtonStyle(), Qt::ToolButtonTextUnderIcon) << "title and icon by default";
  ASSERT_NE(window->memoryBar(), nullptr);
  EXPECT_TRUE(window->memoryBar()->isVisible());
  // The exact ratio can be expected at once because the first figure is not animated.
  EXPECT_NEAR(window->memoryBar()->displayedRatio(), 0.42, 1e-6);
  test::grabToScreenshot(toolbar(), QStringLiteral("main-toolbar"), QStringLiteral("title-and-icon"));
  test::grabToScreenshot(*window, QStringLiteral("main-toolbar"), QStringLiteral("main-window"));

  // The style is changed in the stored defaults and not on the toolbar. The toolbar has to follow
  // while the window is open, with no rebuild and no events pumped in between.
  setToolbarLabelStyle(*defaults, ToolbarLabelStyle::iconOnly);
  EXPECT_EQ(toolbar().toolButtonStyle(), Qt::ToolButtonIconOnly);
  test::grabToScreenshot(toolbar(), QStringLiteral("main-toolbar"), QStringLiteral("icon-only"));
  setToolbarLabelStyle(*defaults, ToolbarLabelStyle::titleOnly);
  EXPECT_EQ(toolbar().toolButtonStyle(), Qt::ToolButtonTextOnly);
}

TEST_F(ChromeWindowTest, AnInvalidHelpAddressNeverReachesTheOpenerAndAValidOneDoes) {
  // The survey address is left unset too, which is why Feedback is expected to be disabled along
  // with the Help Center.
  links.helpCenter = std::nullopt;  // what webLink makes of "not a link"
  build();
  ASSERT_TRUE(show());
  EXPECT_FALSE(toolbar().helpCenterAction()->isEnabled());
  // Disabled for want of a page, it says so, as every help link does.
  EXPECT_EQ(toolbar().helpCenterAction()->toolTip().toStdString(), HelpPages::kUnavailableReason);
  EXPECT_EQ(actions().helpCenter()->toolTip().toStdString(), HelpPages::kUnavailableReason);
  EXPECT_FALSE(toolbar().feedbackAction()->isEnabled());
  // Triggering a disabled QAction emits nothing, so the opener's list must stay empty after all
  // three calls.
  toolbar().helpCenterAction()->trigger();
  toolbar().feedbackAction()->trigger();
  actions().helpCenter()->trigger();
  EXPECT_TRUE(opener.opened.empty());

  // The first window has to go before build() loads the volumes again and makes the second one;
  // links are read during build(), so changing them under an existing window would not do.
  window.reset();
  links.helpCenter = "https://help.example.org/tolvane";
  links.feedbackSurvey = "https://survey.example.org/s?old=1";
  build();
  ASSERT_TRUE(show());
  // The click goes to the button the toolbar made for the action, which also covers the way from
  // button to action that trigger() would skip.
  QTest::mouseClick(qobject_cast<QToolButton*>(toolbar().widgetForAction(toolbar().helpCenterAction())),
                    Qt::LeftButton);
  QTest::mouseClick(qobject_cast<QToolButton*>(toolbar().widgetForAction(toolbar().feedbackAction())), Qt::LeftButton);
  ASSERT_EQ(opener.opened.size(), 2u);
  EXPECT_EQ(opener.opened[0], QUrl(QStringLiteral("https://help.example.org/tolvane")));
  // The survey address came with old=1, and the opened one holds nothing but the device id: its
  // query is replaced, not extended.
  EXPECT_EQ(QUrlQuery(opener.opened[1]).query(), QStringLiteral("distinct_id=device-7"));
}

// Walks one popover through its life: opened by a click, rows flipped at different spots, closed
// from outside, then opened and closed by Settings itself. The stored value and the switch are
// checked, as either could change without the other.
TEST_F(ChromeWindowTest, ARowFlipsItsSettingOnceFromItsTextOrItsEmptySpaceAndAnOutsideClickClosesThePopover) {
  build();
  ASSERT_TRUE(show());
  SettingsPopover* popover = openSettings();
  ASSERT_NE(popover, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
  EXPECT_TRUE(toolbar().model().showingSettings.get());
  // The popover's window is wider than its content by one inset on the left and one on the right.
  EXPECT_EQ(popover->width(), SettingsPopover::kWidth + 2 * SettingsPopover::kInset);
  // The popover is a window of its own with global coordinates, so the button's lower edge is
  // mapped to the same system before the two are compared.
  const QPoint buttonBottom = toolbar().settingsButton()->mapToGlobal(QPoint(0, toolbar().settingsButton()->height()));
  EXPECT_NEAR(popover->geometry().top(), buttonBottom.y(), 4) << "it opens below the button";

  SettingsRow* login = popover->row(SettingsPopoverModel::Row::openAtLogin);
  SettingsRow* tray = popover->row(SettingsPopoverModel::Row::menuBarMode);
  SettingsRow* analytics = popover->row(SettingsPopoverModel::Row::analyticsConsent);
  ASSERT_TRUE(login && tray && analytics);
  EXPECT_FALSE(tray->toggle()->isOn()) << "no stored key: off";
  EXPECT_TRUE(tray->isEnabled());
  test::grabToScreenshot(*popover, QStringLiteral("settings-popover"), QStringLiteral("all-off"));

  // On the text.
  QTest::mouseClick(login, Qt::LeftButton, Qt::NoModifier, login->label()->geometry().center());
  EXPECT_TRUE(preferences.get().openAtLogin());
  EXPECT_TRUE(login->toggle()->isOn());
  // On the empty space between the text and the switch.
  const int gap = (login->label()->fontMetrics().horizontalAdvance(login->label()->text()) +
                   login->label()->geometry().left() + login->toggle()->geometry().left()) /
                  2;
  // The gap is the midpoint between the end of the text and the switch. With the label at 12, a
  // text 100 wide and the switch at 212, the text ends at 112 and (100 + 12 + 212) / 2 gives 162.
  QTest::mouseClick(login, Qt::LeftButton, Qt::NoModifier, QPoint(gap, login->height() / 2));
  // The first click turned the setting on, so a single flip turns it off. Were the click handled
  // by both the row and a child, two flips would leave it on.
  EXPECT_FALSE(preferences.get().openAtLogin()) << "flipped once more, not twice";
  QTest::mouseClick(tray, Qt::LeftButton, Qt::NoModifier, tray->label()->geometry().center());
  EXPECT_EQ(defaults->boolValue(DefaultsKey::menuBarMode), true);
  EXPECT_TRUE(tray->toggle()->isOn());
  // Four pixels from the left edge, so the margin of a row counts as part of it as well.
  QTest::mouseClick(analytics, Qt::LeftButton, Qt::NoModifier, QPoint(4, analytics->height() / 2));
  EXPECT_TRUE(preferences.get().analyticsConsent());

  QTest::mouseMove(analytics, analytics->rect().center());
  QApplication::processEvents();
  test::grabToScreenshot(*popover, QStringLiteral("settings-popover"), QStringLiteral("switched-on-hovered"));

  // A click elsewhere in the window closes it and clears the flag.
  const QPoint outside = window->content()->mapTo(window.get(), window->content()->rect().center());
  // Sent to the window handle and not to a widget, so the press takes Qt's window-level dispatch
  // as a real one does. Delivered straight to the content widget, it would skip the step where an
  // open popup gets its say.
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, outside);
  QApplication::processEvents();
  EXPECT_FALSE(popover->isVisible());
  EXPECT_FALSE(toolbar().model().showingSettings.get());

  // Settings opens it again; Settings while open closes it.
  ASSERT_NE(openSettings(), nullptr);
  EXPECT_TRUE(toolbar().popover()->isVisible());
  // The same action that opens the popover has to close it when it is showing, and the model's
  // flag must follow.
  toolbar().settingsAction()->trigger();
  QApplication::processEvents();
  EXPECT_FALSE(toolbar().popover()->isVisible());
  EXPECT_FALSE(toolbar().model().showingSettings.get());
}

TEST_F(ChromeWindowTest, WithoutATrayTheTrayRowIsDisabledAndItsTipSaysWhy) {
  // Set before build(), so the tray is already absent when the popover and its rows come into
  // being.
  trayAvailable = false;
  build();
  ASSERT_TRUE(show());
  SettingsPopover* popover = openSettings();
  ASSERT_NE(popover, nullptr);
  SettingsRow* tray = popover->row(SettingsPopoverModel::Row::menuBarMode);
  EXPECT_FALSE(tray->isEnabled());
  EXPECT_EQ(tray->toolTip().toStdString(), SettingsPopoverModel::kNoTrayTip);
  QTest::mouseClick(tray, Qt::LeftButton, Qt::NoModifier, tray->label()->geometry().center());
  // Checks that the key is absent, not that it is false: a click on the disabled row must not
  // write anything, not even the value the setting already has.
  EXPECT_FALSE(defaults->contains(DefaultsKey::menuBarMode));
  test::grabToScreenshot(*popover, QStringLiteral("settings-popover"), QStringLiteral("no-tray"));
  popover->close();
}

// One window serves the whole sequence, so each part has to close its dialog and bring the window
// back to the front before the next shortcut is sent.
TEST_F(ChromeWindowTest, TheShortcutsPostRequestsToggleTheSidebarAndQuit) {
  build();
  ASSERT_TRUE(show());

  key(Qt::Key_N, Qt::ControlModifier);
  // The request is still pending after the key's events were handled; it stays so while its sheet
  // is open and is cleared when the sheet closes.
  ASSERT_TRUE(operations->pendingNewDiskRequest.get().has_value());
  EXPECT_EQ(operations->pendingNewDiskRequest.get()->source, PendingNewDiskRequest::Source::toolbarButton);
  // The window answers it with the new-volume sheet; closing the sheet ends the request.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return window->modalPresenter()->shownSurface() == std::optional<ModalSurface>(ModalSurface::newVolume); },
      2000));
  QTest::keyClick(window->modalPresenter()->shownDialog(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !operations->pendingNewDiskRequest.get().has_value(); }, 2000));
  // Window shortcuts match only in the active window, and the sheet had taken that place. Without
  // this the next key could go nowhere.
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

  // Each Delete raises the main window's delete dialog for the selected volume; the window answers
  // the request and clears it.
  const auto deleteDialogFor = [&](const Uuid& id) {
    // The surface alone would not tell which volume the dialog is about, so the controller's
    // target is compared too. Handling events first lets the window answer a request that was just
    // posted.
    QApplication::processEvents();
    return window->modalPresenter()->shownSurface() == std::optional<ModalSurface>(ModalSurface::deleteDialog) &&
           window->controller()->deleteTarget.get() == std::optional<Uuid>(id);
  };
  // Escape goes to the dialog itself. Activating the main window afterwards is what lets the
  // following round's shortcut arrive.
  const auto dismissDialog = [&] {
    QTest::keyClick(window->modalPresenter()->shownDialog(), Qt::Key_Escape);
    QApplication::processEvents();
    QApplication::setActiveWindow(window.get());
    (void)QTest::qWaitForWindowActive(window.get());
  };
  EXPECT_FALSE(actions().deleteVolume()->isEnabled()) << "nothing selected";
  // The action is disabled, so its shortcut must post nothing, and no dialog may show.
  key(Qt::Key_Backspace, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(window->modalPresenter()->shownSurface(), std::nullopt);

  selection->select(beta.id());
  QApplication::processEvents();
  EXPECT_TRUE(actions().deleteVolume()->isEnabled());
  // Two rounds for the same volume: a request or target left over from the first would make the
  // second look like no change, and its dialog might not come.
  for (int round = 0; round < 2; ++round) {
    key(Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return deleteDialogFor(beta.id()); }, 2000)) << "delete " << round + 1;
    // The request is already cleared while the dialog is still open; from here on the controller's
    // target carries the volume.
    EXPECT_EQ(operations->pendingDeleteRequest.get(), std::nullopt);
    dismissDialog();
  }

  // Delete in the focused volume list asks as well.
  window->content()->sidebarList()->setFocus();
  QApplication::processEvents();
  // Delete without a modifier, sent to the list itself, takes another way than the Ctrl+Backspace
  // shortcut and must end in the same dialog.
  QTest::keyClick(window->content()->sidebarList(), Qt::Key_Delete);
  ASSERT_TRUE(QTest::qWaitFor([&] { return deleteDialogFor(beta.id()); }, 2000));
  dismissDialog();

  // The volume goes from the list: Delete goes grey.
  store->volumesProperty().set({alpha});
  EXPECT_FALSE(actions().deleteVolume()->isEnabled());

  QAction* sidebar = window->sidebarToggleAction();
  EXPECT_EQ(sidebar->text(), QStringLiteral("Hide Sidebar"));
  key(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
  // isHidden() tells whether the column itself was hidden, regardless of the state of its parents;
  // the action's text names what the next use will do.
  EXPECT_TRUE(window->content()->sidebarColumn()->isHidden());
  EXPECT_EQ(sidebar->text(), QStringLiteral("Show Sidebar"));
  key(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(window->content()->sidebarColumn()->isHidden());
  EXPECT_EQ(sidebar->text(), QStringLiteral("Hide Sidebar"));

  // Quit is the window's quit action, which the app routes to its quit gate.
  int quits = 0;
  // Cuts the connections from the quit action to the application object, so that Ctrl+Q is counted
  // here and does not reach the running test program.
  QObject::disconnect(window->quitAction(), &QAction::triggered, qApp, nullptr);
  // The counter is a local captured by reference, so the action must not be triggered after this
  // test body has ended.
  QObject::connect(window->quitAction(), &QAction::triggered, [&quits] { ++quits; });
  key(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quits, 1);
}

TEST_F(ChromeWindowTest, TheMenusHoldTheirItemsInOrderAndTheHelpItemsGoToTheOpener) {
  links.helpCenter = "https://help.example.org/";
  links.feedbackSurvey = "https://survey.example.org/";
  links.askQuestion = "https://issues.example.org/new?template=question";
  links.featureRequest = "https://issues.example.org/new";
  build();
  ASSERT_TRUE(show());

  // Writes a separator as "-", so a single comparison covers the items, their order and their
  // grouping.
  const auto titles = [](QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
  };
  QStringList bar;
  for (QAction* action : window->menuBar()->actions()) bar << action->text();
  EXPECT_EQ(bar, (QStringList{"Tolvane", "File", "View", "Help"}));
  EXPECT_EQ(titles(menu("menu-app")),
            (QStringList{"About Tolvane", "-", QString::fromUtf8("Settings\u2026"), "-",
                         QString::fromUtf8("Install Command Line tool\u2026"), QString::fromUtf8("Check for Updates\u2026"),
                         "-", "Quit Tolvane"}));
  EXPECT_EQ(titles(menu("menu-file")),
            (QStringList{"New Tolvane", "Delete Tolvane", "-", "Mount Tolvane", "Unmount Tolvane"}));
  EXPECT_EQ(titles(menu("menu-help")),
            (QStringList{"Online Help Center", "-", QString::fromUtf8("Submit Feedback\u2026"),
                         QString::fromUtf8("Ask a Question\u2026"), "-",
                         QString::fromUtf8("Submit a Feature Request / Bug Report\u2026")}));
  EXPECT_FALSE(actions().checkForUpdates()->isEnabled()) << "no update feed";
  EXPECT_EQ(window->quitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
  EXPECT_EQ(actions().newVolume()->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
  EXPECT_EQ(actions().deleteVolume()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Backspace")));
  EXPECT_EQ(window->sidebarToggleAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+S")));

  actions().about()->trigger();
  actions().installCommandLineTool()->trigger();
  EXPECT_EQ(aboutShown, 1);
  EXPECT_EQ(installs, 1);

  actions().helpCenter()->trigger();
  actions().submitFeedback()->trigger();
  actions().askQuestion()->trigger();
  actions().featureRequest()->trigger();
  ASSERT_EQ(opener.opened.size(), 4u);
  EXPECT_EQ(opener.opened[0], QUrl(QStringLiteral("https://help.example.org/")));
  // An address without a query gets the device id as its query. The question page's address below
  // keeps its own query and gains no id, so the id goes with the feedback survey and not with the
  // issue pages.
  EXPECT_EQ(opener.opened[1], QUrl(QStringLiteral("https://survey.example.org/?distinct_id=device-7")));
  EXPECT_EQ(opener.opened[2], QUrl(QStringLiteral("https://issues.example.org/new?template=question")));
  EXPECT_EQ(opener.opened[3], QUrl(QStringLiteral("https://issues.example.org/new")));

  // With a volume selected, the items that need one are enabled when the menus are pictured.
  selection->select(alpha.id());
  for (const char* name : {"menu-app", "menu-file", "menu-view", "menu-help"}) {
    QMenu* shown = menu(name);
    ASSERT_NE(shown, nullptr) << name;
    // popup() returns at once, whereas exec() would block the loop until the menu was closed.
    shown->popup(window->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    test::grabToScreenshot(*shown, QStringLiteral("menus"), QString::fromLatin1(name));
    shown->close();
  }
}

// Settings without a mouse: Ctrl+, (or the app menu's "Settings…") opens the popover with the focus
// on its first row, drawn; Tab moves to the next row, Space flips it, Escape closes the popover. The
// toolbar's buttons are reached with Tab too, and Space on Settings opens it the same way.
TEST_F(ChromeWindowTest, SettingsOpensFromTheKeyboardAndItsRowsAreWorkedWithTabAndSpace) {
  build();
  ASSERT_TRUE(show());
  // Looked up by object name, so the test does not depend on the title with its ellipsis
  // character.
  QAction* item = menu("menu-app")->findChild<QAction*>(QStringLiteral("menu-settings"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
  for (QAction* action : {toolbar().feedbackAction(), toolbar().helpCenterAction(), toolbar().settingsAction()}) {
    // TabFocus lets the buttons be reached with Tab while a mouse click on them leaves the focus
    // where it was.
    EXPECT_EQ(toolbar().widgetForAction(action)->focusPolicy(), Qt::TabFocus) << action->text().toStdString();
  }

  key(Qt::Key_Comma, Qt::ControlModifier);
  SettingsPopover* popover = toolbar().popover();
  ASSERT_NE(popover, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
  SettingsRow* login = popover->row(SettingsPopoverModel::Row::openAtLogin);
  SettingsRow* tray = popover->row(SettingsPopoverModel::Row::menuBarMode);
  // The focus may arrive a little after the popover is exposed, so it is waited for and not read
  // once. The ring is checked separately, as a row can have the focus without drawing it.
  ASSERT_TRUE(QTest::qWaitFor([login] { return login->hasFocus(); }, 2000));
  EXPECT_TRUE(FocusRing::isShown(*login));
  test::grabToScreenshot(*popover, QStringLiteral("settings-popover"), QStringLiteral("keyboard-focus"));

  QTest::keyClick(login, Qt::Key_Tab);
  EXPECT_TRUE(tray->hasFocus());
  EXPECT_TRUE(FocusRing::isShown(*tray));
  QTest::keyClick(tray, Qt::Key_Space);
  EXPECT_EQ(defaults->boolValue(DefaultsKey::menuBarMode), true) << "Space flipped the focused row";
  QTest::keyClick(tray, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(popover->isVisible());
  EXPECT_FALSE(toolbar().model().showingSettings.get());

  // Space on the toolbar's Settings button, reached by keyboard.
  QToolButton* button = toolbar().settingsButton();
  // Qt sets this attribute itself when the user moves the focus with the keyboard. Calling
  // setFocus() does not, so it is set by hand to make the button look reached by Tab.
  window->setAttribute(Qt::WA_KeyboardFocusChange);
  button->setFocus(Qt::TabFocusReason);
  QTest::keyClick(button, Qt::Key_Space);
  QApplication::processEvents();
  ASSERT_TRUE(toolbar().popover() && toolbar().popover()->isVisible());
  // The row pointer is from the first opening. Using it again relies on the toolbar keeping the
  // same popover, with its rows, between openings.
  EXPECT_TRUE(QTest::qWaitFor([login] { return login->hasFocus(); }, 2000));
  QTest::keyClick(toolbar().popover(), Qt::Key_Escape);
}

// A build without the feedback page or the issue tracker: the toolbar's Feedback and the Help items
// are off, and their tooltips say why (not what they would do).
TEST_F(ChromeWindowTest, ADisabledLinkItemSaysWhyItIsOff) {
  // The one link that is given; the survey, question and feature request addresses stay unset and
  // bring out the three reasons checked below.
  links.helpCenter = "https://help.example.org/";
  build();
  ASSERT_TRUE(show());
  QWidget* feedback = toolbar().widgetForAction(toolbar().feedbackAction());
  ASSERT_FALSE(feedback->isEnabled());
  const QString noFeedback = QStringLiteral("This copy of Tolvane was built without a feedback page.");
  EXPECT_EQ(test::hoverToolTip(*feedback, feedback->rect().center()), noFeedback);
  test::grabWithToolTip(toolbar(), QStringLiteral("main-toolbar"), QStringLiteral("feedback-disabled-tooltip"));
  // Clears the tip just checked, so that it cannot be taken for the first one of the menu.
  QToolTip::hideText();

  QMenu* help = menu("menu-help");
  help->popup(window->mapToGlobal(QPoint(20, 20)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
  struct Item {
    QAction* action;
    QString reason;
  };
  // Menu items are not widgets, so the hover goes to the menu at the centre of the item's
  // rectangle. Each item has a reason of its own, and the feedback one matches the toolbar's word
  // for word.
  for (const Item& item : {Item{actions().submitFeedback(), noFeedback},
                           Item{actions().askQuestion(), QStringLiteral("This copy of Tolvane was built without a page for questions.")},
                           Item{actions().featureRequest(), QStringLiteral("This copy of Tolvane was built without an issue tracker.")}}) {
    EXPECT_FALSE(item.action->isEnabled());
    EXPECT_EQ(test::hoverToolTip(*help, help->actionGeometry(item.action).center()), item.reason)
        << item.action->text().toStdString();
  }
  test::grabWithToolTip(*help, QStringLiteral("menus"), QStringLiteral("help-disabled-tooltip"));
  EXPECT_TRUE(actions().helpCenter()->isEnabled());
  // An item that works has no tooltip: the last one goes.
  (void)test::hoverToolTip(*help, help->actionGeometry(actions().helpCenter()).center());
  // The tip may take a moment to go, so its disappearance is waited for.
  EXPECT_TRUE(QTest::qWaitFor([] { return test::shownToolTip() == nullptr; }, 2000));
  help->close();
}

// No application takes the link: the window says so, with the page's file or address to open by hand.
TEST_F(ChromeWindowTest, ALinkThatNothingOpensIsSaidInTheWindow) {
  links.helpCenter = "file:///usr/share/tolvane/help.html";
  links.featureRequest = "https://issues.example.org/new";
  // A reporter without telemetry: the function it is given returns a null pointer. It has to be in
  // the context before the window is built, hence the adjust function.
  const auto alerts = std::make_shared<ErrorReporter>([] { return std::shared_ptr<TelemetryReporting>(); });
  build([&](UiContext& context) { context.errorAlerts = alerts; });
  ASSERT_TRUE(show());
  // The context points at this same object, so changing it after build() still takes effect. From
  // here on the opener reports failure, yet it goes on recording what it was asked to open.
  opener.result = false;
  toolbar().helpCenterAction()->trigger();
  // Looks up the dialog at each call, because two different boxes appear in turn and a stored
  // pointer would outlive the first. Null means no dialog, or one that is not a message box.
  auto box = [this] { return qobject_cast<QMessageBox*>(window->modalPresenter()->shownDialog()); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return box() != nullptr; }, 2000));
  EXPECT_EQ(box()->informativeText().toStdString(),
            LinkOpening::failureText(LinkOpening::kHelpPage, "file:///usr/share/tolvane/help.html"));
  EXPECT_TRUE(box()->informativeText().contains(QStringLiteral("\n/usr/share/tolvane/help.html")));
  box()->findChild<QPushButton*>(QStringLiteral("generic-error-ok-button"))->click();
  // The first box must be gone before the next trigger; otherwise the wait for the second would be
  // met by the first.
  ASSERT_TRUE(QTest::qWaitFor([&] { return box() == nullptr; }, 2000));

  actions().featureRequest()->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return box() != nullptr; }, 2000));
  // A web address is shown whole, unlike the file one.
  EXPECT_TRUE(box()->informativeText().contains(QStringLiteral("https://issues.example.org/new")));
  EXPECT_EQ(opener.opened.size(), 2U);
}

TEST_F(ChromeWindowTest, WithoutLinksOrAnOpenerTheHelpItemsAreDisabled) {
  // Runs after the fixture's defaults were filled in, so it can take them away again before the
  // window sees the context.
  build([](UiContext& context) {
    // No preferences, opener, links or surfaces: nothing the menus and the toolbar would need.
    context.preferences = nullptr;
    context.urlOpener = nullptr;
    context.links = {};
    context.surfaces = nullptr;
  });
  ASSERT_TRUE(show());
  for (QAction* action : {actions().helpCenter(), actions().submitFeedback(), actions().askQuestion(),
                          actions().featureRequest(), actions().about(), actions().installCommandLineTool(),
                          actions().checkForUpdates(), toolbar().settingsAction()}) {
    EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
  }
  // Creating a volume needs none of what was removed, so its item has to stay enabled.
  EXPECT_TRUE(actions().newVolume()->isEnabled());
}

// Covers the layout at its fixed size, then the links in the order in which the opener's list
// grows: the privacy page first, the credit's link second.
TEST(AboutWindowTest, TheVersionLineTheFixedSizeAndALinkGoingToTheOpener) {
  test::RecordingUrlOpener opener;
  AboutWindow about(AboutContent::make("1.4.0", "212", "https://example.org/privacy"), opener);
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  QApplication::setActiveWindow(&about);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&about));
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About Tolvane"));
  EXPECT_EQ(about.size(), QSize(400, 250));
  EXPECT_EQ(about.minimumSize(), about.maximumSize()) << "not resizable";
  EXPECT_EQ(about.versionLabel()->text(), QStringLiteral("Version 1.4.0 (Build 212)"));
  // Everything fits inside the fixed size with the default font.
  EXPECT_LE(about.layout()->minimumSize().height(), AboutWindow::kHeight);
  // Each visible child is mapped to window coordinates and must lie wholly inside the window. A
  // label that does not wrap must also be as wide as its size hint, or its text is cut; wrapping
  // labels are left out, as they may be narrower and use more lines.
  for (QWidget* child : about.findChildren<QWidget*>()) {
    if (!child->isVisible()) continue;
    const QRect inWindow(child->mapTo(&about, QPoint(0, 0)), child->size());
    EXPECT_TRUE(about.rect().contains(inWindow)) << child->objectName().toStdString();
    if (auto* label = qobject_cast<QLabel*>(child); label != nullptr && !label->wordWrap()) {
      EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString() << " is cut";
    }
  }
  test::grabToScreenshot(about, QStringLiteral("about-window"), QStringLiteral("with-build"));

  QLabel* link = about.privacyLink();
  QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, link->rect().center());
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0], QUrl(QStringLiteral("https://example.org/privacy")));

  // The signal is emitted directly, since the place of a link inside the credit's rich text is not
  // known here. The web address must reach the opener and the javascript one must not: with the
  // privacy page that makes two entries, not three.
  Q_EMIT about.creditLabel()->linkActivated(QStringLiteral("https://rclone.org/licence/"));
  Q_EMIT about.creditLabel()->linkActivated(QStringLiteral("javascript:alert(1) x"));
  ASSERT_EQ(opener.opened.size(), 2u);
  EXPECT_EQ(opener.opened[1], QUrl(QStringLiteral("https://rclone.org/licence/")));
}

TEST(AboutWindowTest, WithoutABuildNumberTheLineEndsAtTheVersionAndTheCreditIsEscaped) {
  test::RecordingUrlOpener opener;
  // An empty build number drops the whole " (Build …)" part instead of leaving empty brackets, and
  // an empty privacy address disables the link.
  AboutWindow about(AboutContent::make("0.1.0", "", ""), opener);
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  EXPECT_EQ(about.versionLabel()->text(), QStringLiteral("Version 0.1.0"));
  EXPECT_FALSE(about.privacyLink()->isEnabled()) << "no address in this build";
  QTest::mouseClick(about.privacyLink(), Qt::LeftButton, Qt::NoModifier, about.privacyLink()->rect().center());
  EXPECT_TRUE(opener.opened.empty());
  test::grabToScreenshot(about, QStringLiteral("about-window"), QStringLiteral("without-build"));

  // Pieces are joined with nothing between them: one without an address becomes plain text, one
  // with an address a link. Text and address are both escaped, so "&" turns into "&amp;" even
  // inside the href and the quotes in the title into "&quot;".
  const QString html =
      AboutWindow::creditHtml({{"Fish & <chips>", std::nullopt}, {"a \"b\"", "https://x.org/?a=1&b=2"}});
  EXPECT_EQ(html, QStringLiteral("Fish &amp; &lt;chips&gt;<a href=\"https://x.org/?a=1&amp;b=2\">a &quot;b&quot;</a>"));
}

}  // namespace
}  // namespace tolvane::app
