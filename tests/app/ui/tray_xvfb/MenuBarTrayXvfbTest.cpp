// The tray icon in a real tray: Xvfb gives an X display, trayer hosts the system tray on it, and the
// app's tray scene puts its icon there; a click on the icon opens the panel beside it. Then the
// whole production app in that tray, as root, against a real helper: an eject from the tray of a
// volume a shell is working in.
#include "app/state/AppDefaults.h"
#include "core/persistence/SharedPreferences.h"
#include "app/state/PermissionStatusController.h"
#include "app/state/VolumeStore.h"
#include "app/ui/MenuBarPanel.h"
#include "app/ui/MenuBarScene.h"
#include "usecases/VolumeRuntimeStore.h"
#include "support/BuildPaths.h"
#include "support/TempDir.h"

#include "app/support/AppDoubles.h"
#include "app/support/Grab.h"
#include "app/support/HolderQuitButton.h"
#include "app/system/QtExecutor.h"
#include "app/ui/MainToolbar.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MainWindowGateView.h"
#include "app/ui/MainWindowModalPresenter.h"
#include "app/ui/MenuBarVolumeRow.h"
#include "app/ui/OnboardingView.h"
#include "app/ui/SettingsPopover.h"
#include "app/ui/UnmountVolumeSheet.h"
#include "app/ui/tray_xvfb/XvfbSession.h"
#include "support/ChangingFileWriters.h"
#include "support/HelperUnitRoot.h"
#include "support/Holder.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using test::trayIconWindow;

TEST(MenuBarTrayXvfbTest, TheIconAppearsInARealTrayAndAClickShowsThePanel) {
  if (test::xvfbDisplay().empty()) GTEST_SKIP() << test::xvfbSkipReason();
  ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000))
      << "trayer never took the tray on " << test::xvfbDisplay();

  QtExecutor executor;
  test::TempDir folder{"menubar-xvfb"};
  auto defaults = std::make_shared<AppDefaults>(frontend::PreferencesFile(folder.path() / "preferences.json"));
  (void)defaults->setValue(DefaultsKey::menuBarMode, true);
  auto runtimeStore = std::make_shared<VolumeRuntimeStore>();
  Volume work{Uuid::random(), {512, SizeUnit::MB}, "/srv/work"};
  Volume cache{Uuid::random(), {2, SizeUnit::GB}, "/srv/cache"};
  runtimeStore->update(work.id(), [](VolumeRuntime& runtime) {
    runtime.mountState = MountState::mounted();
    runtime.capacityUsedBytes = 120 * 1'048'576;
    runtime.isCapacityUsedBytesComputed = true;
  });
  std::vector<std::string> calls;
  test::FakeSurfaces surfaces;
  surfaces.onOpenMainWindow = [&calls] { calls.push_back("open main window"); };
  surfaces.onRequestQuit = [&calls] { calls.push_back("quit"); };
  auto context = std::make_shared<UiContext>(executor);
  context->store = std::make_shared<VolumeStore>(std::vector<Volume>{work, cache}, nullptr);
  context->runtimeStore = runtimeStore;
  context->permissions = PermissionStatusController::make(executor, nullptr, nullptr, true);
  context->operations = std::make_shared<VolumeOngoingOperations>();
  context->defaults = defaults;
  context->surfaces = &surfaces;
  MenuBarScene scene(std::move(context));

  EXPECT_TRUE(scene.menuBarModeInEffect());
  EXPECT_TRUE(scene.trayIcon()->isVisible());
  // Embedded: the host gives the icon its place on the screen.
  ASSERT_TRUE(QTest::qWaitFor([&scene] { return !scene.trayIcon()->geometry().isEmpty(); }, 15000))
      << "the icon never got a place in the tray";
  // Qt may replace the icon's window while the tray host settles: look it up until one is shown.
  QPointer<QWidget> icon;
  ASSERT_TRUE(QTest::qWaitFor(
      [&icon] {
        icon = trayIconWindow();
        return icon != nullptr && icon->windowHandle() != nullptr && icon->windowHandle()->isExposed();
      },
      15000))
      << "the icon's window was never shown";

  QTest::mouseClick(icon->windowHandle(), Qt::LeftButton, Qt::NoModifier, icon->rect().center());
  MenuBarPanel* panel = scene.panel();
  ASSERT_TRUE(QTest::qWaitFor([panel] { return panel->isVisible(); }, 5000)) << "the click opened no panel";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
  QTest::qWait(200);
  EXPECT_EQ(panel->width(), MenuBarPanel::kWidth);
  EXPECT_EQ(panel->rows().size(), 2u);
  // The tray is at the top of the screen: the panel opens under the icon, inside the screen.
  const QRect iconRect = scene.trayIcon()->geometry();
  EXPECT_GE(panel->geometry().top(), iconRect.bottom());
  EXPECT_TRUE(panel->screen()->geometry().contains(panel->frameGeometry()));
  test::grabToScreenshot(*panel, QStringLiteral("menubar-xvfb"), QStringLiteral("panel"));
  const QString screen =
      QString::fromUtf8(::tolvane::test::binaryDir()) + QStringLiteral("/screenshots/menubar-xvfb/screen.png");
  EXPECT_TRUE(panel->screen()->grabWindow(0).save(screen));

  // The tray host goes away while the main window is closed: the scene notices on its own and the
  // window comes back, so the app stays within reach.
  test::stopTrayHost();
  const bool noticed =
      QTest::qWaitFor([&scene] { return !scene.menuBarModeInEffect(); }, MenuBarScene::kAvailabilityCheckMs * 4);
  ASSERT_TRUE(noticed) << "the tray's end went unnoticed";
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(calls, (std::vector<std::string>{"open main window"}));
}

using TrayProductionTest = XvfbProductionTest;

// Clicks the tray icon and waits for the panel it opens.
MenuBarPanel* openPanelFromTheTray(MenuBarScene& scene) {
  if (!QTest::qWaitFor([&] { return !scene.trayIcon()->geometry().isEmpty(); }, 15000)) return nullptr;
  QPointer<QWidget> icon;
  const bool shown = QTest::qWaitFor(
      [&icon] {
        icon = trayIconWindow();
        return icon != nullptr && icon->windowHandle() != nullptr && icon->windowHandle()->isExposed();
      },
      15000);
  if (!shown) return nullptr;
  QTest::mouseClick(icon->windowHandle(), Qt::LeftButton, Qt::NoModifier, icon->rect().center());
  MenuBarPanel* panel = scene.panel();
  if (!QTest::qWaitFor([panel] { return panel->isVisible(); }, 5000)) return nullptr;
  if (!QTest::qWaitForWindowExposed(panel)) return nullptr;
  QTest::qWait(100);
  return panel;
}

// Menu-bar mode turned on in a running app, from the settings, after the tool added a volume: the
// panel's first opening draws every row whole (its name, its state line and its pill inside the
// row), as a later start does.
TEST_F(TrayProductionTest, TheFirstOpeningAfterMenuBarModeIsTurnedOnDrawsEveryRowWhole) {
  ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000))
      << "trayer never took the tray on " << test::xvfbDisplay();
  (void)seedVolume("Work", "plans");
  ASSERT_NO_FATAL_FAILURE(boot());
  MenuBarScene* scene = app_->menuBarScene();
  ASSERT_NE(scene, nullptr);
  ASSERT_FALSE(scene->menuBarModeInEffect());
  const fs::path folder = home_ / "Drafts";
  fs::create_directories(folder);
  const auto created = tool({"create", folder.string(), "--size", "32MB", "--name", "Drafts"});
  ASSERT_EQ(created.status, 0) << created.out << created.err;
  ASSERT_TRUE(QTest::qWaitFor([&] { return stored("Drafts") && mountedInApp(stored("Drafts")->id()); }, kMountWaitMs))
      << readAppLog();

  // Settings ▸ "Show in menu instead of Dock", clicked.
  QTest::mouseClick(window_->toolbar()->settingsButton(), Qt::LeftButton);
  SettingsPopover* settings = window_->toolbar()->popover();
  ASSERT_TRUE(QTest::qWaitFor([&] { return settings != nullptr && settings->isVisible(); }, 5000));
  SettingsRow* trayRow = settings->row(SettingsPopoverModel::Row::menuBarMode);
  QTest::mouseClick(trayRow, Qt::LeftButton, Qt::NoModifier, trayRow->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return scene->menuBarModeInEffect(); }, 5000));
  QTest::keyClick(settings, Qt::Key_Escape);

  MenuBarPanel* panel = openPanelFromTheTray(*scene);
  ASSERT_NE(panel, nullptr) << "the click opened no panel";
  test::grabToScreenshot(*panel, QStringLiteral("menubar-xvfb"), QStringLiteral("panelFirstOpening"));
  ASSERT_EQ(panel->rows().size(), 2u);
  for (MenuBarVolumeRow* row : panel->rows()) {
    SCOPED_TRACE(row->volume().name());
    EXPECT_GE(row->height(), row->sizeHint().height()) << "the row is squashed";
    EXPECT_TRUE(row->rect().contains(QRect(row->pill()->pos(), row->pill()->size()))) << "the pill is cut";
    QLabel* status = row->statusLabel();
    EXPECT_GE(status->height(), status->sizeHint().height()) << "the state line is cut";
  }
  EXPECT_TRUE(panel->rows()[1]->statusLabel()->text().startsWith(QStringLiteral("Mounted")));
}

// Menu-bar mode with a real tray: the main window was never opened. The tray's Unmount of a volume
// a shell is working in opens the main window with the unmount sheet, which lists the shell; its
// Quit ends it, and the volume is saved and unmounted.
TEST_F(TrayProductionTest, AnEjectFromTheTrayOfAVolumeAShellHoldsOpensTheMainWindowWithTheSheet) {
  ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000))
      << "trayer never took the tray on " << test::xvfbDisplay();
  const Volume volume = seedVolume("Held", "before");
  const fs::path folder = volume.mountPath();
  SharedPreferences(home_ / ".config/Tolvane/preferences.json").setValue("menuBarMode", true);
  ASSERT_NO_FATAL_FAILURE(boot(false));
  MenuBarScene* scene = app_->menuBarScene();
  ASSERT_NE(scene, nullptr);
  ASSERT_TRUE(scene->menuBarModeInEffect());
  ASSERT_EQ(findMainWindow(), nullptr) << "in the tray the window waits for a click";

  scene->controller()->mount(volume);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mountedInApp(volume.id()) && tmpfsAt(folder); }, kMountWaitMs))
      << readAppLog();
  std::ofstream(folder / "written-in-ram.txt") << "kept";
  test::Holder shell(folder, false);

  // The panel's Unmount pill, clicked in the real tray's panel.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !scene->trayIcon()->geometry().isEmpty(); }, 15000));
  QWidget* icon = trayIconWindow();
  ASSERT_NE(icon, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(icon));
  QTest::mouseClick(icon->windowHandle(), Qt::LeftButton, Qt::NoModifier, icon->rect().center());
  MenuBarPanel* panel = scene->panel();
  ASSERT_TRUE(QTest::qWaitFor([panel] { return panel->isVisible(); }, 5000));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
  ASSERT_EQ(panel->rows().size(), 1u);
  MenuBarVolumeRow* row = panel->rows().front();
  ASSERT_TRUE(QTest::qWaitFor([row] { return row->pill() != nullptr && row->pill()->isVisible(); }, 5000));
  ASSERT_FALSE(row->pill()->mounts());
  QTest::mouseClick(row->pill(), Qt::LeftButton);

  UnmountVolumeSheet* sheet = nullptr;
  const bool shown = QTest::qWaitFor(
      [&] {
        QWidget* window = findMainWindow();
        sheet = window != nullptr ? window->findChild<UnmountVolumeSheet*>() : nullptr;
        return window != nullptr && window->isVisible() && sheet != nullptr && sheet->isVisible() &&
               test::visibleHolderQuitButton(*sheet) != nullptr;
      },
      kMountWaitMs);
  ASSERT_TRUE(shown) << "the eject raised no sheet\n" << readAppLog();
  EXPECT_EQ(app_->unmountController()->mode.get(), UnmountVolumeMode::userInitiatedUnmount);
  test::grabToScreenshot(*sheet, QStringLiteral("menubar-xvfb"), QStringLiteral("trayEjectSheet"));

  QTest::mouseClick(test::visibleHolderQuitButton(*sheet), Qt::LeftButton);
  EXPECT_EQ(shell.endedBySignal(), SIGTERM);
  ASSERT_TRUE(QTest::qWaitFor([&] { return unmountedInApp(volume.id()) && !tmpfsAt(folder); }, kMountWaitMs))
      << readAppLog();
  EXPECT_EQ(test::readFile(folder / "written-in-ram.txt"), "kept") << "the eject saved the RAM content";
}

// Menu-bar mode with a real tray, the main window never opened: the tray's Unmount of a volume whose
// log a program keeps appending to (a thread of this process, which the holder search leaves out as
// it leaves out the app, so no sheet opens) opens the main window with the alert that names the log
// as one that grew while it was saved.
TEST_F(TrayProductionTest, AnEjectFromTheTrayWhoseLogGrewWhileItWasSavedOpensTheMainWindowWithTheAlert) {
  ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000))
      << "trayer never took the tray on " << test::xvfbDisplay();
  const Volume volume = seedVolume("Logs", "plan");
  const fs::path folder = volume.mountPath();
  std::ofstream(folder / "growing.log") << std::string(1 << 20, 'x');
  SharedPreferences(home_ / ".config/Tolvane/preferences.json").setValue("menuBarMode", true);
  ASSERT_NO_FATAL_FAILURE(boot(false));
  MenuBarScene* scene = app_->menuBarScene();
  ASSERT_NE(scene, nullptr);
  ASSERT_TRUE(scene->menuBarModeInEffect());
  ASSERT_EQ(findMainWindow(), nullptr) << "in the tray the window waits for a click";
  scene->controller()->mount(volume);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mountedInApp(volume.id()) && tmpfsAt(folder); }, kMountWaitMs))
      << readAppLog();

  test::Appender appender(folder / "growing.log");
  MenuBarPanel* panel = openPanelFromTheTray(*scene);
  ASSERT_NE(panel, nullptr) << "the click opened no panel";
  ASSERT_EQ(panel->rows().size(), 1u);
  MenuBarVolumeRow* row = panel->rows().front();
  ASSERT_TRUE(QTest::qWaitFor([row] { return row->pill() != nullptr && row->pill()->isVisible(); }, 5000));
  ASSERT_FALSE(row->pill()->mounts());
  QTest::mouseClick(row->pill(), Qt::LeftButton);

  MainWindow* window = nullptr;
  QMessageBox* alert = nullptr;
  const bool shown = QTest::qWaitFor(
      [&] {
        window = qobject_cast<MainWindow*>(findMainWindow());
        if (window == nullptr || !window->isVisible()) return false;
        alert = qobject_cast<QMessageBox*>(window->modalPresenter()->shownDialog());
        return alert != nullptr && alert->isVisible() && alert->objectName() == QStringLiteral("unmount-outcome-alert");
      },
      kMountWaitMs);
  appender.stop();
  ASSERT_TRUE(shown) << "the eject opened no window with the alert\n" << readAppLog();
  EXPECT_EQ(alert->text().toStdString(),
            "Unmounted \"Logs\" (partial save: 1 file grew while it was saved: growing.log)");
  EXPECT_NE(alert->informativeText().toStdString().find(
                "which holds all of its earlier version and what was appended to it by then"),
            std::string::npos)
      << alert->informativeText().toStdString();
  EXPECT_FALSE(window->findChild<UnmountVolumeSheet*>()->isVisible()) << "nothing held the volume";
  EXPECT_TRUE(unmountedInApp(volume.id()));
  EXPECT_FALSE(tmpfsAt(folder));
  test::grabToScreenshot(*alert, QStringLiteral("menubar-xvfb"), QStringLiteral("trayEjectPartialSaveAlert"));
  alert->findChild<QPushButton*>(QStringLiteral("unmount-outcome-ok-button"))->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->modalPresenter()->shownDialog() == nullptr; }, 5000));
}

// Menu-bar mode with a real tray and a helper service that is masked: the start needs the user, so
// the main window opens by itself with the setup, rather than waiting for a click on the tray icon.
TEST_F(TrayProductionTest, AStartThatNeedsTheSetupOpensTheMainWindowWithIt) {
  ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000))
      << "trayer never took the tray on " << test::xvfbDisplay();
  ASSERT_NO_FATAL_FAILURE(maskHelperService());
  SharedPreferences(home_ / ".config/Tolvane/preferences.json").setValue("menuBarMode", true);
  ASSERT_NO_FATAL_FAILURE(boot(false));
  MenuBarScene* scene = app_->menuBarScene();
  ASSERT_NE(scene, nullptr);
  ASSERT_TRUE(scene->menuBarModeInEffect());

  MainWindow* window = nullptr;
  const bool opened = QTest::qWaitFor(
      [&] {
        window = qobject_cast<MainWindow*>(findMainWindow());
        return window != nullptr && window->isVisible() &&
               window->gateView()->currentWidget() == window->gateView()->onboardingPage();
      },
      15000);
  ASSERT_TRUE(opened) << "the setup waited behind the tray icon\n" << readAppLog();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->gateView()->onboardingPage()->recheckButton()->isEnabled(); }, 5000));
  test::grabToScreenshot(*window, QStringLiteral("menubar-xvfb"), QStringLiteral("setupOpenedFromTray"));
  EXPECT_NE(readAppLog().find("The setup needs the user: opening the main window"), std::string::npos) << readAppLog();

  // Done in a terminal: the launch goes on, and the window stays as the user left it.
  ASSERT_NO_FATAL_FAILURE(test::systemctlUnder(sysroot_, "unmask"));
  ASSERT_NO_FATAL_FAILURE(test::systemctlUnder(sysroot_, "enable"));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return window->gateView()->currentWidget() == window->gateView()->volumesPage(); }, 15000));
}

}  // namespace
}  // namespace tolvane::app
