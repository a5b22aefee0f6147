// The app's object graph over a scratch home and data folder: what each launch mode is built
// from, the start-up prune after a good and after a failed load, the booted main window, and the
// real binary in UI-test mode ended by SIGTERM through its quit flow.
#include "app/state/AppTelemetry.h"
#include "core/persistence/SharedPreferences.h"
#include "app/state/RecordingNotificationBroadcaster.h"
#include "app/state/StubVolumeBackend.h"
#include "app/state/UITestSeed.h"
#include "app/support/Grab.h"
#include "app/system/DesktopNotificationBroadcaster.h"
#include "app/system/QtExecutor.h"
#include "app/shell/AppBootstrapper.h"
#include "app/ui/AppMenuActions.h"
#include "app/ui/MainToolbar.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MainWindowVisibility.h"
#include "app/ui/UnmountVolumeSheet.h"
#include "core/persistence/SyncContainerLayout.h"
#include "frontend/AnalyticsConsent.h"
#include "frontend/Persistence.h"
#include "observability/Telemetry.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/ProcessRun.h"
#include "support/RecordingTelemetryClients.h"
#include "support/SavedEnvironment.h"
#include "support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A scratch HOME, config home and data directory for the whole process (the data directory is read
// from the environment wherever the app locates it), put back afterwards.
class AppBootstrapperTest : public ::testing::Test {
 protected:
  // The two UI-testing variables are cleared so that values inherited from the caller's
  // environment cannot reach the app. A test that wants a seed puts it into environment_, which
  // the inputs read instead.
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(data());
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
    ::setenv("TOLVANE_APP_SUPPORT_DIR", data().c_str(), 1);
    ::unsetenv("TOLVANE_UI_TESTING");
    ::unsetenv("TOLVANE_UI_TESTING_SEED");
  }

  // The test's app is a local of the test body, so it is gone by now. The shared telemetry service
  // is process-wide: putting the earlier one back keeps a service left by this test out of the
  // tests that follow.
  void TearDown() override {
    TelemetryService::setShared(previousTelemetry_);
    saved_.restore();
  }

  [[nodiscard]] fs::path home() const { return scratch_.path() / "home"; }
  [[nodiscard]] fs::path data() const { return scratch_.path() / "data"; }

  // Launch inputs that point into the scratch folder. The runtime defaults to "RELEASE" because a
  // "DEBUG" run starts no reporting, which would leave the telemetry checks nothing to see.
  AppBootstrapper::Inputs inputs(LaunchMode mode, std::string runtime = "RELEASE") {
    AppBootstrapper::Inputs made;
    made.launchMode = mode;
    made.runtimeEnvironment = std::move(runtime);
    made.persistence.dataDirectory = data();
    made.persistence.temporaryDirectory = scratch_.path();
    // Answers only from environment_, not from the process environment, and looks at call time. A
    // test therefore fills environment_ before it builds the app.
    made.persistence.environment = [this](std::string_view name) -> std::optional<std::string> {
      const auto found = environment_.find(std::string(name));
      if (found == environment_.end()) return std::nullopt;
      return found->second;
    };
    made.telemetryClients = frontend::TelemetryClients{
        analytics_, crash_, "project-key", "https://analytics.example.org", "https://k@crash.example.org/1", nullptr};
    // The same path that tests write through SharedPreferences to preset a value, so both have to
    // change together.
    made.preferencesFile = frontend::PreferencesFile(home() / ".config/Tolvane/preferences.json");
    return made;
  }

  // A container in "sync" named as the app names them.
  fs::path container(const Uuid& id, const std::string& label = "Work") {
    // The folder name is built from the volume's id and label. A container made with a fresh
    // random id therefore belongs to no stored volume, which is what the tests call an orphan.
    const fs::path folder = data() / "sync" / SyncContainerLayout::containerName(id, label);
    fs::create_directories(folder);
    std::ofstream(folder / "marker") << "x";
    return folder;
  }

  // Declared first, so it is destroyed last and the folder outlives the other members.
  test::TempDir scratch_{"tolvane-boot"};
  std::map<std::string, std::string> environment_;
  std::shared_ptr<RecordingAnalyticsClient> analytics_ = std::make_shared<RecordingAnalyticsClient>();
  std::shared_ptr<RecordingCrashReportClient> crash_ = std::make_shared<RecordingCrashReportClient>();
  // Read while the fixture is constructed, before a test can build an app, so it holds the service
  // that was shared before the test.
  std::shared_ptr<TelemetryService> previousTelemetry_ = TelemetryService::shared();
  // Also captured at construction, ahead of the changes in SetUp. A variable that SetUp newly sets
  // or clears has to be added to this list, or its change would leak into later tests.
  test::SavedEnvironment saved_{"HOME", "XDG_CONFIG_HOME", "TOLVANE_APP_SUPPORT_DIR", "TOLVANE_UI_TESTING",
                                "TOLVANE_UI_TESTING_SEED"};
  // A member rather than a local, so it outlives the apps that the test bodies build on it.
  QtExecutor executor_;
};

TEST_F(AppBootstrapperTest, ProductionBuildsTheHelperRoadTheDataDirectoryRepositoryDesktopNoticesAndStartsReporting) {
  // The stored volume and its container share one id, while the second container gets an id that
  // no volume has. That difference alone decides which of the two the prune may remove.
  const Volume stored(Uuid::random(), VolumeSize{32, SizeUnit::MB}, (home() / "Work").string(), std::string("Work"));
  (void)frontend::openRepository(data())->updateVolumes([&](std::vector<Volume>& volumes) { volumes = {stored}; });
  const fs::path kept = container(stored.id());
  const fs::path orphan = container(Uuid::random(), "Gone");

  // Building the app already loads the repository and prunes: the checks below read both results
  // although start() is not called. The volume and the containers must be on disk before this
  // line.
  AppBootstrapper app(executor_, inputs(LaunchMode::production));
  ASSERT_FALSE(app.exitCode().has_value());
  EXPECT_EQ(dynamic_cast<StubVolumeBackend*>(app.volumeBackend().get()), nullptr) << "the helper mounts";
  EXPECT_EQ(app.repositoryDirectory(), data());
  EXPECT_TRUE(app.loadSucceeded());
  ASSERT_EQ(app.store()->volumes().size(), 1U);
  EXPECT_NE(dynamic_cast<DesktopNotificationBroadcaster*>(app.notificationBroadcaster().get()), nullptr);
  // Consent never given reads as given: crash reports start before analytics; then the prune's
  // one report reaches both.
  const auto crash = crash_->operations();
  ASSERT_FALSE(crash.empty());
  EXPECT_EQ(crash.front(), "start");
  EXPECT_EQ(std::count(crash.begin(), crash.end(), "error"), 1);
  const auto analytics = analytics_->operations();
  // Guards the iterator range below, which takes the first four entries. Operations recorded after
  // those four are left open.
  ASSERT_GE(analytics.size(), 4U);
  EXPECT_EQ(std::vector<std::string>(analytics.begin(), analytics.begin() + 4),
            (std::vector<std::string>{"register", "setup", "optIn", "exception"}));
  EXPECT_TRUE(fs::exists(data() / "application.log")) << "the log file sink is installed";

  ASSERT_TRUE(app.pruneOutcome().has_value());
  // Compares the whole list, so a prune that removed the kept container as well would fail here
  // too.
  EXPECT_EQ(app.pruneOutcome()->removed, std::vector<std::string>{orphan.filename().string()});
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(orphan));
  // The quit runs over the shared unmount controller, and the delegate is not launched yet.
  EXPECT_EQ(app.quitWorkflow()->controller(), app.unmountController());
  EXPECT_FALSE(app.delegate().hasFinishedLaunching());
}

TEST_F(AppBootstrapperTest, ADebugProductionRunKeepsToTheLogFileAndStartsNoReporting) {
  // The recording clients are handed over as in a release run, so the empty lists below show that
  // the app left them alone, not that it had none.
  AppBootstrapper app(executor_, inputs(LaunchMode::production, "DEBUG"));
  EXPECT_TRUE(crash_->operations().empty());
  EXPECT_TRUE(analytics_->operations().empty());
  EXPECT_TRUE(fs::exists(data() / "application.log"));
}

// The app's own clients, as a production run builds them: nothing is sent at the start, so no
// analytics id is made or kept, with consent or without.
TEST_F(AppBootstrapperTest, AProductionStartKeepsNoAnalyticsIdBeforeAnythingIsSent) {
  // Both rounds use the same data folder, and each app is destroyed at the end of its round. An id
  // file left by the round with consent would still be found in the round without.
  for (const bool consent : {true, false}) {
    SCOPED_TRACE(consent);
    auto launch = inputs(LaunchMode::production);
    // Without the recording clients the app has to make its own, which is the case under test.
    launch.telemetryClients.reset();
    // Written before the app is built, so the choice is already in the file when the app first
    // reads its preferences.
    SharedPreferences(launch.preferencesFile->path()).setValue(frontend::kAnalyticsConsentKey, consent);
    AppBootstrapper app(executor_, launch);
    ASSERT_FALSE(app.exitCode().has_value());
    EXPECT_TRUE(fs::exists(data() / "application.log"));
    EXPECT_FALSE(fs::exists(data() / AppTelemetry::kAnalyticsIdFileName));
  }
}

TEST_F(AppBootstrapperTest, AFailedLoadDeletesNoSavedCopy) {
  fs::create_directories(data());
  // The file exists but does not begin with the SQLite header, so the load fails instead of
  // starting with an empty list.
  std::ofstream(data() / "repository.db") << "not a database at all, just text that fills the first page";
  const fs::path container1 = container(Uuid::random(), "One");
  const fs::path container2 = container(Uuid::random(), "Two");

  AppBootstrapper app(executor_, inputs(LaunchMode::production));
  EXPECT_FALSE(app.loadSucceeded());
  ASSERT_TRUE(app.pruneOutcome().has_value());
  // After a failed load the app knows no volumes, so each container would look like an orphan. The
  // outcome is present and gives the reason, unlike in the test modes, where there is no outcome
  // at all.
  EXPECT_EQ(app.pruneOutcome()->skipped, OrphanContainerPrune::Outcome::Skipped::loadFailed);
  EXPECT_TRUE(fs::exists(container1));
  EXPECT_TRUE(fs::exists(container2));
}

TEST_F(AppBootstrapperTest, AUITestRunUsesTheStubARunFolderOfItsOwnRecordedNoticesAndNoPruneNorTelemetry) {
  const fs::path orphan = container(Uuid::random(), "Gone");
  const std::string mounted = (scratch_.path() / "Mounted").string();
  // The seed is a path, a state and a name joined by colons. Here it describes a volume named
  // "Seeded" that counts as mounted from the start.
  environment_[std::string(kUITestSeedVariable)] = mounted + ":mounted:Seeded";

  AppBootstrapper app(executor_, inputs(LaunchMode::uiTest));
  EXPECT_NE(dynamic_cast<StubVolumeBackend*>(app.volumeBackend().get()), nullptr);
  // The parent is the temporary directory given in the inputs, not data(), so a UI-test run does
  // not touch the stored volume list.
  EXPECT_EQ(app.repositoryDirectory().parent_path(), scratch_.path()) << "the run's repository has a folder of its own";
  EXPECT_NE(dynamic_cast<RecordingNotificationBroadcaster*>(app.notificationBroadcaster().get()), nullptr);
  // An empty optional means that no prune ran; a prune that ran and declined would carry a skip
  // reason.
  EXPECT_FALSE(app.pruneOutcome().has_value());
  EXPECT_TRUE(fs::exists(orphan));
  EXPECT_TRUE(crash_->operations().empty());
  EXPECT_TRUE(analytics_->operations().empty());
  EXPECT_FALSE(app.preferences()->analyticsConsent()) << "test runs are preset without consent";

  // Booted: the main window over the seeded volume, which the launch selects.
  app.start();
  // qWaitFor keeps the event loop turning, which the window needs in order to appear. The 5000 ms
  // are an upper limit: the wait ends as soon as the condition holds.
  ASSERT_TRUE(QTest::qWaitFor([] { return findMainWindow() != nullptr; }, 5000));
  QWidget* window = findMainWindow();
  ASSERT_NE(qobject_cast<MainWindow*>(window), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  ASSERT_TRUE(
      QTest::qWaitFor([&app] { return app.delegate().launchWorkStarted() && app.launchSequence()->didRun(); }, 5000));
  // Gives work still queued after the launch sequence time to run before the size and the mount
  // state are read.
  QTest::qWait(200);
  EXPECT_EQ(window->size(), QSize(1000, 800));
  ASSERT_EQ(app.store()->volumes().size(), 1U);
  EXPECT_TRUE(app.runtimeStore()->runtime(app.store()->volumes()[0].id()).mountState.isMounted());
  test::grabToScreenshot(*window, QStringLiteral("app-boot"), QStringLiteral("ui-test-main-window"));
}

TEST_F(AppBootstrapperTest, ATerminationRequestInAUITestRunSavesTheMountedVolumeThroughTheQuitFlowThenEnds) {
  const std::string mounted = (scratch_.path() / "Mounted").string();
  environment_[std::string(kUITestSeedVariable)] = mounted + ":mounted:Seeded";
  AppBootstrapper app(executor_, inputs(LaunchMode::uiTest));
  std::optional<int> exitCode;
  // Replaces the gate's exit step: a granted quit leaves its code here instead of ending the test
  // process. While the optional is empty, the gate has not let the app end.
  app.quitGate().exitApplication = [&exitCode](int code) { exitCode = code; };
  app.start();
  ASSERT_TRUE(QTest::qWaitFor([&app] { return app.launchSequence()->didRun(); }, 5000));
  QTest::qWait(200);
  const Uuid id = app.store()->volumes().at(0).id();
  // Without a mounted volume the quit would have nothing to save, and the check at the end would
  // pass without proving anything.
  ASSERT_TRUE(app.runtimeStore()->runtime(id).mountState.isMounted());

  (void)app.quitGate().requestTermination(QuitGate::Road::signal);
  // The quit sheet comes up over the main window while the volume is saved.
  const auto sheet = [] {
    // Looks the window and the sheet up afresh on each call and gives null when either is missing,
    // so it can be polled before they exist.
    QWidget* window = findMainWindow();
    return window ? window->findChild<UnmountVolumeSheet*>() : nullptr;
  };
  // Being there is not enough, because a sheet can exist while hidden; the screenshot needs it on
  // screen.
  ASSERT_TRUE(QTest::qWaitFor([&sheet] { return sheet() != nullptr && sheet()->isVisible(); }, 5000));
  test::grabToScreenshot(*sheet(), QStringLiteral("app-boot"), QStringLiteral("quit-sheet"));
  // A longer limit than for the other waits, since the save and the unmount have to finish within
  // it.
  const bool ended = QTest::qWaitFor([&exitCode] { return exitCode.has_value(); }, 10000);
  ASSERT_TRUE(ended) << "the quit flow never answered the gate";
  EXPECT_EQ(*exitCode, 0);
  EXPECT_FALSE(app.runtimeStore()->runtime(id).mountState.isMounted()) << "the quit saved and unmounted it";
}

TEST_F(AppBootstrapperTest, TheMenuOpensOneAboutWindowAndCtrlQGoesThroughTheQuitGate) {
  AppBootstrapper app(executor_, inputs(LaunchMode::uiTest));
  std::optional<int> exitCode;
  app.quitGate().exitApplication = [&exitCode](int code) { exitCode = code; };
  app.start();
  ASSERT_TRUE(QTest::qWaitFor([] { return findMainWindow() != nullptr; }, 5000));
  auto* window = qobject_cast<MainWindow*>(findMainWindow());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  ASSERT_TRUE(QTest::qWaitFor([&app] { return app.launchSequence()->didRun(); }, 5000));
  ASSERT_NE(window->toolbar(), nullptr);
  EXPECT_TRUE(window->toolbar()->settingsAction()->isEnabled()) << "the preferences reach the popover";
  EXPECT_FALSE(window->menuActions()->checkForUpdates()->isEnabled()) << "no update checks outside production";
  ASSERT_NE(window->memoryBar(), nullptr);

  // Triggered twice on purpose: the second request has to reuse the window that the first one
  // opened.
  window->menuActions()->about()->trigger();
  window->menuActions()->about()->trigger();
  QApplication::processEvents();
  QWidget* about = app.windows().window(QStringLiteral("about"));
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->objectName(), QStringLiteral("about-window"));
  EXPECT_EQ(about->size(), QSize(400, 250));
  // Counted over the top-level widgets by object name, because the lookup above returns a single
  // window and would not reveal a second one.
  int abouts = 0;
  for (QWidget* top : QApplication::topLevelWidgets())
    abouts += top->objectName() == QStringLiteral("about-window") ? 1 : 0;
  EXPECT_EQ(abouts, 1) << "one About window however often it is asked for";
  EXPECT_EQ(findMainWindow(), window) << "the About window is not the main window";
  about->close();

  // A shortcut goes by default to the active window, and the About window was open a moment ago.
  // The main window is made active again before the key is sent.
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&exitCode] { return exitCode.has_value(); }, 5000));
  // No seed was set for this test, so there is no mounted volume to save and the quit needs no
  // sheet.
  EXPECT_EQ(*exitCode, 0) << "nothing to save: the gate ends the app at once";
}

TEST_F(AppBootstrapperTest, TheMainWindowComesBackWithThePlaceAndSizeItHadWhenTheAppEnded) {
  {
    // The inner block ends the first app before the preferences are read, since the geometry is
    // looked for as it stands after the app has ended.
    AppBootstrapper app(executor_, inputs(LaunchMode::uiTest));
    app.start();
    ASSERT_TRUE(QTest::qWaitFor([] { return findMainWindow() != nullptr; }, 5000));
    QWidget* window = findMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->size(), QSize(1000, 800)) << "the default size";
    // Differs from the default 1000 by 800 in both directions, so the last check cannot pass on a
    // window that merely opened at its default size.
    window->resize(900, 700);
    QApplication::processEvents();
  }
  const frontend::PreferencesFile preferences(home() / ".config/Tolvane/preferences.json");
  ASSERT_TRUE(preferences.value(AppBootstrapper::kMainWindowGeometryKey).has_value());

  // Built from the same inputs, hence from the same preferences file: that file is what carries
  // the size from one app to the next.
  AppBootstrapper again(executor_, inputs(LaunchMode::uiTest));
  again.start();
  ASSERT_TRUE(QTest::qWaitFor([] { return findMainWindow() != nullptr; }, 5000));
  EXPECT_EQ(findMainWindow()->size(), QSize(900, 700));
}

// The usage watcher measures often only while the main window is on screen: minimised it is not.
TEST_F(AppBootstrapperTest, AMinimisedMainWindowIsNotVisibleToTheUsageMeasurements) {
  AppBootstrapper app(executor_, inputs(LaunchMode::uiTest));
  // Hiding the last window asks the app to end: recorded, not done.
  std::optional<int> exitCode;
  app.quitGate().exitApplication = [&exitCode](int code) { exitCode = code; };
  app.start();
  ASSERT_TRUE(QTest::qWaitFor([] { return findMainWindow() != nullptr; }, 5000));
  QWidget* window = findMainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  ASSERT_TRUE(QTest::qWaitFor([&app] { return app.launchSequence()->didRun(); }, 5000));
  // Asks the watcher anew on each call, so the waits below follow changes instead of a value read
  // once.
  const auto mainWindowCounts = [&app] {
    return app.usageWatcher()->visibleSurfaces().contains(VolumesUsageWatcher::Surface::mainWindow);
  };
  // The window has to count first; otherwise the wait after minimising would succeed at once
  // without a change.
  ASSERT_TRUE(QTest::qWaitFor(mainWindowCounts, 5000));

  window->showMinimized();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !mainWindowCounts(); }, 5000)) << "a minimised window still counts";
  // Shown again in between, so that hiding starts from a window that counts and is tested apart
  // from minimising.
  window->showNormal();
  EXPECT_TRUE(QTest::qWaitFor(mainWindowCounts, 5000));
  window->hide();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !mainWindowCounts(); }, 5000));
}

// The user stays (the quit sheet's Stay, or its Cancel): the gate is told no, the delegate leaves
// its quitting state so the next request is decided afresh, and the taskbar presence follows the
// menu-bar preference and the window again.
TEST_F(AppBootstrapperTest, ARefusedQuitClearsTheQuittingStateAndFollowsThePreferenceAndTheWindow) {
  // Set before the app is built, so the app starts with menu-bar mode preferred.
  SharedPreferences(home() / ".config/Tolvane/preferences.json").setValue("menuBarMode", true);
  AppBootstrapper app(executor_, inputs(LaunchMode::uiTest));
  app.start();
  ASSERT_TRUE(QTest::qWaitFor([] { return hasVisibleMainWindow(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&app] { return app.launchSequence()->didRun(); }, 5000));

  // The refusal is given through the QuitAnswering interface, with the app itself as the answering
  // side.
  QuitAnswering& answers = app;
  // Sets the state by hand in place of a real quit under way, so only the effects of the refusal
  // are tested and no volume or sheet is involved.
  app.delegate().setQuitting(true);
  answers.refuseQuit();
  EXPECT_FALSE(app.delegate().isQuitting());
  EXPECT_EQ(app.activationPolicy(), ActivationPolicy::regular) << "menu-bar mode, but the window shows";

  // Hidden meanwhile: the window comes back for the app that stays, and the presence with it.
  findMainWindow()->hide();
  // Makes sure that the window is really gone, so that its return below can only come from the
  // refusal.
  ASSERT_FALSE(hasVisibleMainWindow());
  EXPECT_EQ(app.activationPolicy(), ActivationPolicy::accessory) << "menu-bar mode and no window";
  app.delegate().setQuitting(true);
  answers.refuseQuit();
  EXPECT_FALSE(app.delegate().isQuitting());
  EXPECT_TRUE(QTest::qWaitFor([] { return hasVisibleMainWindow(); }, 5000)) << "the main window comes back";
  EXPECT_EQ(app.activationPolicy(), ActivationPolicy::regular);
}

// Menu-bar mode on a desktop without a tray (the offscreen platform has none): the app must not run
// with neither window nor icon, so the main window opens and closing it ends the app.
TEST_F(AppBootstrapperTest, MenuBarModeWithoutATrayShowsTheMainWindowAndClosingItEndsTheApp) {
  SharedPreferences(home() / ".config/Tolvane/preferences.json").setValue("menuBarMode", true);
  AppBootstrapper app(executor_, inputs(LaunchMode::uiTest));
  std::optional<int> exitCode;
  app.quitGate().exitApplication = [&exitCode](int code) { exitCode = code; };
  ASSERT_NE(app.menuBarScene(), nullptr);
  // The preference is on but not in effect, and the delegate goes by the effect. If it went by the
  // preference, closing the window would leave the app running with nothing to reach it by.
  EXPECT_FALSE(app.menuBarScene()->menuBarModeInEffect());
  EXPECT_FALSE(app.delegate().isMenuBarMode());
  app.start();
  ASSERT_TRUE(QTest::qWaitFor([] { return hasVisibleMainWindow(); }, 5000)) << "no window and no icon";
  ASSERT_TRUE(QTest::qWaitFor([&app] { return app.launchSequence()->didRun(); }, 5000));

  // No quit is requested here: the close alone has to lead to the gate's exit step.
  findMainWindow()->close();
  ASSERT_TRUE(QTest::qWaitFor([&exitCode] { return exitCode.has_value(); }, 5000)) << "closing did not end the app";
  EXPECT_EQ(*exitCode, 0);
}

TEST_F(AppBootstrapperTest, PreviewAndUnitTestRunsBuildTheStubOverAnInMemoryListWithoutPruneNorTelemetry) {
  for (const LaunchMode mode : {LaunchMode::preview, LaunchMode::unitTest}) {
    SCOPED_TRACE(std::string(launchModeName(mode)));
    // Each round adds an orphan of its own, and the one from the first round is still there in the
    // second.
    const fs::path orphan = container(Uuid::random(), "Gone");
    AppBootstrapper app(executor_, inputs(mode));
    EXPECT_NE(dynamic_cast<StubVolumeBackend*>(app.volumeBackend().get()), nullptr);
    EXPECT_FALSE(fs::exists(data() / "repository.db")) << "nothing is stored on disk";
    EXPECT_FALSE(app.pruneOutcome().has_value());
    EXPECT_TRUE(fs::exists(orphan));
    EXPECT_TRUE(crash_->operations().empty());
    EXPECT_TRUE(analytics_->operations().empty());
    EXPECT_NE(app.launchSequence(), nullptr);
  }
}

// The real binary, offscreen, in UI-test mode with one mounted volume seeded (the stub backend).
TEST(AppBinaryBootTest, TolvaneStartsInUITestModeOffscreenAndQuitsCleanlyOnRequest) {
  // A plain test without the fixture: the environment is set in the child after the fork, so this
  // process keeps its own and has nothing to restore.
  test::TempDir scratch("tolvane-boot-binary");
  fs::create_directories(scratch.path() / "home");
  const fs::path log = scratch.path() / "app.log";
  const std::string seed = (scratch.path() / "Mounted").string() + ":mounted:Seeded";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("HOME", (scratch.path() / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch.path() / "home/.config").c_str(), 1);
    ::setenv("TOLVANE_APP_SUPPORT_DIR", (scratch.path() / "data").c_str(), 1);
    ::setenv("TMPDIR", scratch.path().c_str(), 1);
    ::setenv("TOLVANE_UI_TESTING", "1", 1);
    ::setenv(std::string(kUITestSeedVariable).c_str(), seed.c_str(), 1);
    // Alone: no session bus to hand over on, no system bus for the shutdown lock.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (scratch.path() / "no-bus").string()).c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (scratch.path() / "no-bus").string()).c_str(), 1);
    // Standard output and standard error both go into this file, which the parent reads to follow
    // the start and to explain a failure. If the program cannot be started, the child leaves with
    // status 127.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execl(::tolvane::test::appProgram(), ::tolvane::test::appProgram(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // Reads the log every 50 ms for up to 20 seconds and returns at the first match. An app that
  // dies early is noticed only when the time is up.
  const auto logged = [&log](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(log) && test::readFile(log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  // The signal has to wait for this line: a SIGTERM that arrives before the app handles it would
  // kill the process outright, and the check for a normal exit would fail.
  ASSERT_TRUE(logged("Main window opened.")) << test::readFile(log);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const std::optional<int> ended = test::reapWithin(pid, 20s);
  // Kills and reaps the child before FAIL leaves the test, so that neither a running app nor a
  // zombie stays behind.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    FAIL() << "the app did not end\n" << test::readFile(log);
  }
  const int status = *ended;
  // True only for a process that ended by exiting, not for one ended by a signal. The exit status
  // on the next line has a meaning only in that case.
  ASSERT_TRUE(WIFEXITED(status)) << test::readFile(log);
  EXPECT_EQ(WEXITSTATUS(status), 0) << test::readFile(log);
  // The seeded volume needed saving, so the end came through the quit flow, whose save put the
  // volume's payload into its container.
  std::vector<fs::path> snapshots;
  // The container's name depends on the volume's id, which this process does not know, so the
  // containers are searched for the saved file instead of building its path.
  for (const auto& entry : fs::directory_iterator(scratch.path() / "data/sync")) {
    if (fs::exists(entry.path() / "snapshot/file.txt")) snapshots.push_back(entry.path() / "snapshot/file.txt");
  }
  // Exactly one container may hold the saved file; an empty list stops the test here, before the
  // first element is read.
  ASSERT_EQ(snapshots.size(), 1U) << test::readFile(log);
  EXPECT_EQ(test::readFile(snapshots[0]), "payload");
}

}  // namespace
}  // namespace tolvane::app
