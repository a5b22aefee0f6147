// The whole app in process in UI-test mode, over a scratch home and data folder: the stub backend,
// a real SQLite repository in the run's own folder and recorded notifications. Each test boots it
// with the variables a UI-test run is given (seeded volumes, failing mounts, injected errors, a
// prefilled folder), drives it as a user would and grabs each main state into
// <build>/screenshots/app/.
#include "app/state/AppBootConfiguration.h"
#include "app/state/DebugErrorInjection.h"
#include "app/state/NewVolumeSheetModel.h"
#include "app/state/StubVolumeBackend.h"
#include "app/state/UITestPrefill.h"
#include "app/state/UITestSeed.h"
#include "app/state/UnmountVolumePhase.h"
#include "app/state/VolumeDetailScreenModel.h"
#include "app/state/VolumeOptionsViewModel.h"
#include "app/support/Grab.h"
#include "app/support/HolderQuitButton.h"
#include "app/system/QtExecutor.h"
#include "app/shell/AppBootstrapper.h"
#include "app/ui/AppMenuActions.h"
#include "app/ui/ElidedLabel.h"
#include "app/ui/MainContentView.h"
#include "app/ui/MainToolbar.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MainWindowGateView.h"
#include "app/ui/MainWindowModalPresenter.h"
#include "app/ui/MenuBarPanel.h"
#include "app/ui/MenuBarScene.h"
#include "app/ui/NewVolumeSheet.h"
#include "app/ui/OnboardingView.h"
#include "app/ui/OptionCheckboxRow.h"
#include "app/ui/Switch.h"
#include "app/ui/Theme.h"
#include "app/ui/UnmountVolumeSheet.h"
#include "app/ui/VolumeDetailFooter.h"
#include "app/ui/VolumeDetailScreen.h"
#include "app/ui/VolumeOptionsSection.h"
#include "app/ui/WindowSurfacer.h"
#include "observability/Telemetry.h"
#include "support/Holder.h"
#include "support/RecordingTelemetryClients.h"
#include "support/SavedEnvironment.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 10000;

// A scratch HOME, config home and data directory for the whole process (the data directory is read
// from the environment wherever the app locates it), put back afterwards.
class SeededAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As main() names it: the texts that name the app read it.
    previousName_ = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("Tolvane"));
    fs::create_directories(home());
    fs::create_directories(data());
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
    ::setenv("TOLVANE_APP_SUPPORT_DIR", data().c_str(), 1);
    ::unsetenv("TOLVANE_UI_TESTING");
    ::unsetenv("TOLVANE_UI_TESTING_SEED");
    ::unsetenv(kUITestPrefillPathVariable);
  }

  void TearDown() override {
    app_.reset();
    QTest::qWait(0);
    TelemetryService::setShared(previousTelemetry_);
    QCoreApplication::setApplicationName(previousName_);
    saved_.restore();
  }

  [[nodiscard]] fs::path home() const { return scratch_.path() / "home"; }
  [[nodiscard]] fs::path data() const { return scratch_.path() / "data"; }
  [[nodiscard]] std::string folder(const std::string& name) const { return (home() / name).string(); }

  // Boots the app as a UI-test run with `environment_` as its variables and waits for the launch.
  void boot(LaunchMode mode = LaunchMode::uiTest, std::optional<AppBootConfiguration> configuration = std::nullopt,
            std::optional<SystemdHelperServiceController::Options> helperService = std::nullopt) {
    AppBootstrapper::Inputs inputs;
    inputs.launchMode = mode;
    inputs.configuration = configuration;
    // No crash or analytics reporting starts, whatever the mode.
    inputs.runtimeEnvironment = "DEBUG";
    inputs.persistence.dataDirectory = data();
    inputs.persistence.temporaryDirectory = scratch_.path();
    inputs.persistence.environment = [this](std::string_view name) -> std::optional<std::string> {
      const auto found = environment_.find(std::string(name));
      if (found == environment_.end()) return std::nullopt;
      return found->second;
    };
    inputs.telemetryClients = frontend::TelemetryClients{
        analytics_, crash_, "project-key", "https://analytics.example.org", "https://k@crash.example.org/1", nullptr};
    inputs.preferencesFile = frontend::PreferencesFile(home() / ".config/Tolvane/preferences.json");
    inputs.helperService = helperService;
    app_ = std::make_unique<AppBootstrapper>(executor_, std::move(inputs));
    ASSERT_FALSE(app_->exitCode().has_value());
    app_->quitGate().exitApplication = [this](int code) { exits_.push_back(code); };
    app_->start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return app_->launchSequence()->didRun(); }, kWaitMs));
    window_ = qobject_cast<MainWindow*>(findMainWindow());
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }

  [[nodiscard]] std::optional<Volume> stored(const std::string& name) const {
    for (const Volume& volume : app_->store()->volumes()) {
      if (volume.name() == name) return volume;
    }
    return std::nullopt;
  }

  [[nodiscard]] bool mounted(const Volume& volume) const {
    return app_->runtimeStore()->runtime(volume.id()).mountState.isMounted();
  }
  [[nodiscard]] bool unmounted(const Volume& volume) const {
    return app_->runtimeStore()->runtime(volume.id()).mountState.isUnmounted();
  }

  template <typename Widget = QWidget>
  [[nodiscard]] Widget* rowChild(const QString& prefix, const Volume& volume) const {
    return window_->findChild<Widget*>(prefix + qs(volume.id().string()));
  }

  // The row's state as the sidebar shows it (a hidden label for tests and assistive tools).
  [[nodiscard]] QString rowState(const Volume& volume) const {
    const auto* label =
        window_->findChild<QLabel*>(QStringLiteral("sidebar-row-%1-state").arg(qs(volume.id().string())));
    return label != nullptr ? label->text() : QString();
  }

  // The row is selected by a click beside its button, as a user picks a volume.
  void selectInSidebar(const Volume& volume) {
    QWidget* name = rowChild(QStringLiteral("sidebar-row-name-"), volume);
    ASSERT_NE(name, nullptr);
    QTest::mouseClick(name, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          auto* screen = window_->findChild<VolumeDetailScreen*>();
          return screen != nullptr && screen->isVisible() && screen->model().editor().draft.get().id() == volume.id();
        },
        kWaitMs));
  }

  [[nodiscard]] QMessageBox* shownAlert() const {
    return qobject_cast<QMessageBox*>(window_->modalPresenter()->shownDialog());
  }

  // The recorded notifications as the window shows them: object name → accessible name.
  [[nodiscard]] std::map<QString, QString> notificationBadges() const {
    std::map<QString, QString> badges;
    for (QWidget* widget : window_->findChildren<QWidget*>()) {
      if (widget->objectName().startsWith(QStringLiteral("uitest-notification-")) && widget->isVisible()) {
        badges[widget->objectName()] = widget->accessibleName();
      }
    }
    return badges;
  }

  test::TempDir scratch_{"tolvane-seeded"};
  std::map<std::string, std::string> environment_;
  QtExecutor executor_;
  std::unique_ptr<AppBootstrapper> app_;
  MainWindow* window_ = nullptr;
  std::vector<int> exits_;
  std::shared_ptr<RecordingAnalyticsClient> analytics_ = std::make_shared<RecordingAnalyticsClient>();
  std::shared_ptr<RecordingCrashReportClient> crash_ = std::make_shared<RecordingCrashReportClient>();
  std::shared_ptr<TelemetryService> previousTelemetry_ = TelemetryService::shared();
  test::SavedEnvironment saved_{"HOME",
                                "XDG_CONFIG_HOME",
                                "TOLVANE_APP_SUPPORT_DIR",
                                "TOLVANE_UI_TESTING",
                                "TOLVANE_UI_TESTING_SEED",
                                kUITestPrefillPathVariable};
  QString previousName_;
};

TEST_F(SeededAppTest, ARunWithoutSeedShowsTheEmptyMainWindowItsAboutWindowAndTheTrayPanel) {
  ASSERT_NO_FATAL_FAILURE(boot());
  EXPECT_TRUE(app_->store()->volumes().empty());
  EXPECT_EQ(window_->gateView()->currentWidget(), window_->gateView()->volumesPage()) << "the probe is bypassed";
  EXPECT_EQ(window_->modalPresenter()->shownDialog(), nullptr);
  test::grabToScreenshot(*window_, QStringLiteral("app"), QStringLiteral("mainWindowEmpty"));

  // The toolbar's "+" opens an empty new-volume sheet.
  QApplication::setActiveWindow(window_);
  QTest::keyClick(window_, Qt::Key_N, Qt::ControlModifier);
  NewVolumeSheet* sheet = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        sheet = qobject_cast<NewVolumeSheet*>(window_->modalPresenter()->shownDialog());
        return sheet != nullptr && sheet->isVisible();
      },
      kWaitMs))
      << "Ctrl+N opens the new-volume sheet";
  EXPECT_TRUE(sheet->model().mountPath().empty());
  EXPECT_FALSE(sheet->createButton()->isEnabled());
  test::grabToScreenshot(*sheet, QStringLiteral("app"), QStringLiteral("newVolumeSheetEmpty"));
  sheet->cancelButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->modalPresenter()->shownDialog() == nullptr; }, kWaitMs));

  window_->menuActions()->about()->trigger();
  QApplication::processEvents();
  QWidget* about = app_->windows().window(QStringLiteral("about"));
  ASSERT_NE(about, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
  test::grabToScreenshot(*about, QStringLiteral("app"), QStringLiteral("about"));
  about->close();

  // The icon's click; the offscreen desktop has no tray to show it in, but the panel opens.
  ASSERT_NE(app_->menuBarScene(), nullptr);
  app_->menuBarScene()->activate();
  MenuBarPanel* panel = app_->menuBarScene()->panel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, kWaitMs));
  EXPECT_TRUE(panel->rows().empty());
  test::grabToScreenshot(*panel, QStringLiteral("app"), QStringLiteral("trayPanelEmpty"));
  app_->menuBarScene()->activate();
  EXPECT_FALSE(panel->isVisible()) << "a second click closes it";
}

TEST_F(SeededAppTest, TheSeededVolumesAreListedTheFailedMountIsNotifiedAndTheInjectedErrorsComeOneAfterTheOther) {
  environment_[std::string(kUITestSeedVariable)] =
      folder("Alpha") + ":mounted:Alpha," + folder("Bravo") + ":launch:Bravo," + folder("Charlie") + ":launch:Charlie";
  environment_[std::string(StubVolumeBackend::kFailMountsVariable)] = folder("Charlie");
  environment_[std::string(kDebugReportErrorsVariable)] = "2";
  ASSERT_NO_FATAL_FAILURE(boot());

  // The injected errors, each in a box of its own, the second once the first is dismissed.
  for (const char* token : {"errortoken1", "errortoken2"}) {
    SCOPED_TRACE(token);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shownAlert() != nullptr && shownAlert()->informativeText().contains(QLatin1String(token)); },
        kWaitMs))
        << (shownAlert() ? shownAlert()->informativeText().toStdString() : std::string("no alert"));
    QMessageBox* alert = shownAlert();
    EXPECT_EQ(alert->objectName(), QStringLiteral("generic-error-alert"));
    EXPECT_EQ(alert->text(), QStringLiteral("Tolvane Error"));
    test::grabToScreenshot(*alert, QStringLiteral("app"), QStringLiteral("injectedError-%1").arg(QLatin1String(token)));
    auto* ok = alert->findChild<QPushButton*>(QStringLiteral("generic-error-ok-button"));
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->modalPresenter()->shownDialog() == nullptr; }, kWaitMs));
  QTest::qWait(100);
  EXPECT_EQ(window_->modalPresenter()->shownDialog(), nullptr) << "two errors, two boxes";

  // The three volumes in the sidebar, in their states.
  ASSERT_EQ(app_->store()->volumes().size(), 3U);
  const Volume alpha = *stored("Alpha");
  const Volume bravo = *stored("Bravo");
  const Volume charlie = *stored("Charlie");
  ASSERT_TRUE(QTest::qWaitFor([&] { return mounted(alpha) && mounted(bravo) && unmounted(charlie); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return rowChild(QStringLiteral("sidebar-row-eject-"), alpha) != nullptr &&
               rowChild(QStringLiteral("sidebar-row-eject-"), bravo) != nullptr &&
               rowChild(QStringLiteral("sidebar-row-mount-"), charlie) != nullptr;
      },
      kWaitMs));
  EXPECT_EQ(rowState(alpha), QStringLiteral("mounted"));
  EXPECT_EQ(rowState(bravo), QStringLiteral("mounted"));
  EXPECT_EQ(rowState(charlie), QStringLiteral("unmounted"));
  for (const Volume& volume : {alpha, bravo, charlie}) {
    auto* name = rowChild<ElidedLabel>(QStringLiteral("sidebar-row-name-"), volume);
    ASSERT_NE(name, nullptr) << volume.name();
    EXPECT_EQ(name->text(), qs(volume.name()));
  }

  // The failed launch mount's notice, recorded and shown for tests to read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return notificationBadges().count(QStringLiteral("uitest-notification-0")) == 1; },
                              kWaitMs))
      << [&] {
           std::string shown;
           for (const auto& [name, text] : notificationBadges()) shown += (name + " = " + text + "\n").toStdString();
           return shown;
         }();
  EXPECT_TRUE(notificationBadges()[QStringLiteral("uitest-notification-0")].startsWith(
      QStringLiteral("Tolvane mount failed: Charlie: ")))
      << notificationBadges()[QStringLiteral("uitest-notification-0")].toStdString();
  test::grabToScreenshot(*window_, QStringLiteral("app"), QStringLiteral("mainWindowVolumes"));

  // The detail screen of a picked volume (the launch selected the first), clean and then with a
  // switch turned.
  ASSERT_NO_FATAL_FAILURE(selectInSidebar(bravo));
  auto* screen = window_->findChild<VolumeDetailScreen*>();
  EXPECT_FALSE(screen->footer()->applyButton()->isEnabled()) << "nothing edited yet";
  test::grabToScreenshot(*window_, QStringLiteral("app"), QStringLiteral("detailClean"));
  // The column fits the window: no scroll bar stands beside it with nothing to scroll.
  QScrollBar* columnBar = screen->scrollArea()->verticalScrollBar();
  EXPECT_FALSE(columnBar->isVisible() && columnBar->maximum() == 0) << "an empty scroll bar";
  OptionCheckboxRow* row = screen->optionsSection()->row(OptionRow::mountAtLaunch);
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->switchControl()->isVisible());
  const bool wasOn = row->isOn();
  QTest::mouseClick(row->switchControl(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->footer()->applyButton()->isEnabled(); }, kWaitMs))
      << "a turned switch enables Apply";
  EXPECT_NE(screen->model().editor().draft.get().options.mountAtLaunch, wasOn);
  test::grabToScreenshot(*window_, QStringLiteral("app"), QStringLiteral("detailEdited"));
  QTest::mouseClick(screen->footer()->discardButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->footer()->applyButton()->isEnabled(); }, kWaitMs));

  // The tray panel lists the same volumes.
  app_->menuBarScene()->activate();
  MenuBarPanel* panel = app_->menuBarScene()->panel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible() && panel->rows().size() == 3; }, kWaitMs));
  test::grabToScreenshot(*panel, QStringLiteral("app"), QStringLiteral("trayPanel"));
  app_->menuBarScene()->activate();
}

TEST_F(SeededAppTest, ThePrefillPathOpensTheNewVolumeSheetForThatFolder) {
  const fs::path prefilled = home() / "Projects";
  fs::create_directories(prefilled);
  ::setenv(kUITestPrefillPathVariable, prefilled.c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(boot());

  NewVolumeSheet* sheet = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        sheet = qobject_cast<NewVolumeSheet*>(window_->modalPresenter()->shownDialog());
        return sheet != nullptr && sheet->isVisible() && sheet->createButton()->isEnabled();
      },
      kWaitMs))
      << "the sheet opens with the folder filled in";
  EXPECT_EQ(sheet->model().mountPath(), prefilled.string());
  EXPECT_EQ(sheet->pathLabel()->text(), qs(prefilled.string()));
  EXPECT_EQ(sheet->nameField()->placeholderText(), QStringLiteral("Projects"));
  test::grabToScreenshot(*sheet, QStringLiteral("app"), QStringLiteral("newVolumeSheetPrefilled"));

  // Created from the sheet: the stub mounts it and the sidebar lists it.
  QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return stored("Projects") && mounted(*stored("Projects")); }, kWaitMs));
  EXPECT_EQ(window_->modalPresenter()->shownDialog(), nullptr);
}

TEST_F(SeededAppTest, EjectingAVolumeAProcessHoldsShowsTheUnmountSheetWithThatProcess) {
  environment_[std::string(kUITestSeedVariable)] = folder("Held") + ":mounted:Held";
  ASSERT_NO_FATAL_FAILURE(boot());
  const Volume held = *stored("Held");
  ASSERT_TRUE(QTest::qWaitFor([&] { return mounted(held); }, kWaitMs));
  test::Holder holder(held.mountPath(), false);

  QAbstractButton* eject = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (eject = rowChild<QAbstractButton>(QStringLiteral("sidebar-row-eject-"), held)) != nullptr; },
      kWaitMs));
  QTest::mouseClick(eject, Qt::LeftButton);
  auto* sheet = window_->findChild<UnmountVolumeSheet*>();
  ASSERT_NE(sheet, nullptr);
  const auto quitButton = [&] { return test::visibleHolderQuitButton(*sheet); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible() && quitButton() != nullptr; }, kWaitMs))
      << "the sheet lists the process holding the folder";
  test::grabToScreenshot(*sheet, QStringLiteral("app"), QStringLiteral("unmountSheetHolder"));

  QTest::mouseClick(quitButton(), Qt::LeftButton);
  EXPECT_EQ(holder.endedBySignal(), SIGTERM);
  ASSERT_TRUE(QTest::qWaitFor([&] { return unmounted(held); }, kWaitMs)) << "the eject goes on once it let go";
  EXPECT_TRUE(exits_.empty());
}

TEST_F(SeededAppTest, QuittingWithAMountedVolumeShowsTheQuitSheetUntilItsRowsAreDone) {
  environment_[std::string(kUITestSeedVariable)] =
      folder("Alpha") + ":mounted:Alpha," + folder("Bravo") + ":mounted:Bravo";
  ASSERT_NO_FATAL_FAILURE(boot());
  const Volume alpha = *stored("Alpha");
  const Volume bravo = *stored("Bravo");
  ASSERT_TRUE(QTest::qWaitFor([&] { return mounted(alpha) && mounted(bravo); }, kWaitMs));

  app_->quitGate().requestTermination(QuitGate::Road::quitAction);
  auto* sheet = window_->findChild<UnmountVolumeSheet*>();
  ASSERT_NE(sheet, nullptr);
  const auto& controller = app_->unmountController();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return sheet->isVisible() && controller->phase.get().kind() == UnmountVolumePhase::Kind::finished; },
      kWaitMs))
      << "the quit sheet shows every row done";
  EXPECT_FALSE(controller->phase.get().hasFailures());
  test::grabToScreenshot(*sheet, QStringLiteral("app"), QStringLiteral("quitSheetFinished"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !exits_.empty(); }, kWaitMs)) << "the quit ends the app";
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_TRUE(unmounted(alpha));
  EXPECT_TRUE(unmounted(bravo));
}

// A UI-test run never probes the helper (its configuration bypasses the probe, and only a
// production launch integrates with the system). The onboarding is reached as on a machine where
// the helper's unit was never enabled: a production launch over a systemd root without the unit,
// with the UI-test run's stub backend, run folder and recorded notifications, and no installed unit
// file for the registration to enable.
TEST_F(SeededAppTest, AProductionLaunchWithoutTheHelperUnitOpensOnTheOnboarding) {
  AppBootConfiguration configuration = AppBootConfiguration::forLaunchMode(LaunchMode::uiTest);
  configuration.bypassesPermissionProbe = false;
  auto unit = SystemdHelperServiceController::standardOptions();
  unit.root = scratch_.path() / "sysroot";
  // A machine where systemd runs, without the helper's unit.
  fs::create_directories(*unit.root / "run/systemd/system");
  unit.elevator.clear();
  unit.installedUnitFile.reset();
  ASSERT_NO_FATAL_FAILURE(boot(LaunchMode::production, configuration, unit));

  OnboardingView* onboarding = window_->gateView()->onboardingPage();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->gateView()->currentWidget() == onboarding; }, kWaitMs))
      << "the helper is not enabled: the setup is incomplete; page " << static_cast<int>(window_->gate()->page());
  // Once the first look answered, both steps wait for the user; enabling is asked for here, where
  // the setup says why, not at launch: no alert comes.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return onboarding->helperBadgeState() == QStringLiteral("waiting") &&
               onboarding->accessBadgeState() == QStringLiteral("waiting") && onboarding->recheckButton()->isEnabled();
      },
      kWaitMs))
      << onboarding->helperBadgeState().toStdString() << " " << onboarding->accessBadgeState().toStdString();
  EXPECT_TRUE(onboarding->enableHelperButton()->isEnabled());
  EXPECT_FALSE(onboarding->helperNoteLabel()->isVisible());
  QTest::qWait(300);
  EXPECT_EQ(window_->helperAlert(), nullptr);
  EXPECT_FALSE(window_->toolbar()->isVisible()) << "no toolbar while the setup is incomplete";
  test::grabToScreenshot(*window_, QStringLiteral("app"), QStringLiteral("onboarding"));

  // No unit to enable: the setup says what systemctl answered and what to do.
  QTest::mouseClick(onboarding->enableHelperButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return onboarding->helperNoteLabel()->isVisible(); }, kWaitMs));
  const QString note = onboarding->helperNoteLabel()->text();
  EXPECT_TRUE(note.startsWith(QStringLiteral("The helper service is not installed ("))) << note.toStdString();
  EXPECT_TRUE(note.contains(QStringLiteral("sudo ./scripts/install.sh"))) << note.toStdString();
  EXPECT_TRUE(note.contains(QStringLiteral("com.marbleth.tolvane.helper.service"))) << note.toStdString();
  EXPECT_EQ(window_->helperAlert(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return onboarding->recheckButton()->isEnabled(); }, kWaitMs));
  test::grabToScreenshot(*window_, QStringLiteral("app"), QStringLiteral("onboardingEnableFailed"));
}

}  // namespace
}  // namespace tolvane::app
