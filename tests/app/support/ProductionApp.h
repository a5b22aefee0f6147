#pragma once

// The app's production object graph in process, as root, against a test instance of the real
// helper: a socket of its own, the test's HOME as root's home, the helper's unit enabled under
// `systemctl --root`, real tmpfs volumes, real rclone, the real SQLite repository and the built tool
// beside it. Shared by the suites that run it offscreen and in a real X session with a tray.
#include "app/system/QtExecutor.h"
#include "app/shell/AppBootstrapper.h"
#include "app/ui/MainWindow.h"
#include "app/ui/WindowSurfacer.h"
#include "core/persistence/AppSupportLocator.h"
#include "core/rclone/RCloneRunner.h"
#include "frontend/Persistence.h"
#include "observability/Telemetry.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/HelperDaemonFixture.h"
#include "support/HelperUnitRoot.h"
#include "support/ProcessRun.h"
#include "support/RecordingTelemetryClients.h"
#include "support/SavedEnvironment.h"

#include <QTest>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {

namespace fs = std::filesystem;

inline constexpr int kMountWaitMs = 60000;

class ProductionAppFixture : public test::HelperDaemonFixture {
 protected:
  void SetUp() override {
    HelperDaemonFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!fs::exists("/usr/bin/systemctl")) GTEST_SKIP() << "systemctl is not installed";
    if (!RCloneRunner::defaultExecutable()) GTEST_SKIP() << "needs rclone";
    home_ = fs::path(dir_) / "home";
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    // The helper's save jobs find the data directory from the owner's home, never from the app's
    // variables: the app must use the same one.
    ::unsetenv("TOLVANE_APP_SUPPORT_DIR");
    ::unsetenv("TOLVANE_UI_TESTING");
    ::unsetenv("TOLVANE_UI_TESTING_SEED");
    appSocket_ = dir_ + "/app-helper.sock";
    ASSERT_GT(startDaemon(appSocket_, {self_, ::tolvane::test::toolProgram(), ::tolvane::test::appProgram()},
                          {"--user-home", "0:" + home_.string()}),
              0);
    ::setenv("TOLVANE_HELPER_SOCKET", appSocket_.c_str(), 1);
    sysroot_ = fs::path(dir_) / "sysroot";
    ASSERT_NO_FATAL_FAILURE(test::enableHelperUnitUnder(sysroot_, ::tolvane::test::helperProgram()));
  }

  void TearDown() override {
    app_.reset();
    QTest::qWait(0);
    // Through the helper: an unmount by anyone else is one its guard refuses and puts back.
    if (!home_.empty()) {
      for (const auto& entry : MountTable::current()) {
        if (entry.mountPoint.rfind(home_.string() + "/", 0) != 0 || entry.source != "tolvane") continue;
        (void)exchange(unmountRequest(entry.mountPoint), appSocket_);
      }
    }
    TelemetryService::setShared(previousTelemetry_);
    saved_.restore();
    HelperDaemonFixture::TearDown();
  }

  [[nodiscard]] fs::path data() const { return AppSupportLocator::dataDirectoryForHome(home_.string()); }
  [[nodiscard]] std::string readAppLog() const {
    return fs::exists(data() / "application.log") ? test::readFile(data() / "application.log") : std::string();
  }

  // The tool's environment: the same home, helper and data directory as the app.
  [[nodiscard]] std::map<std::string, std::string> toolEnvironment() const {
    return {{"HOME", home_.string()},
            {"PATH", "/usr/bin:/bin"},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"TOLVANE_HELPER_SOCKET", appSocket_}};
  }

  test::ProcessOutput tool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), ::tolvane::test::toolProgram());
    return test::runProcess(arguments, toolEnvironment(), home_);
  }

  // The helper's unit installed and masked: a start then needs the user's setup.
  void maskHelperService() {
    fs::remove_all(sysroot_);
    ASSERT_NO_FATAL_FAILURE(test::installHelperUnitUnder(sysroot_, ::tolvane::test::helperProgram()));
    ASSERT_NO_FATAL_FAILURE(test::systemctlUnder(sysroot_, "mask"));
  }

  // With `withMainWindow` false the app runs as it does in the tray (menu-bar mode in effect): the
  // main window is not opened at the start.
  // With `recordNotifications` its notices are kept in a RecordingNotificationBroadcaster instead
  // of going to the desktop.
  // `adjust` changes the helper's unit options (an image's root with the unit enabled by default, a
  // stand-in for pkexec).
  void boot(bool withMainWindow = true, bool recordNotifications = false,
            const std::function<void(SystemdHelperServiceController::Options&)>& adjust = {}) {
    AppBootstrapper::Inputs inputs;
    inputs.launchMode = LaunchMode::production;
    if (recordNotifications) {
      AppBootConfiguration configuration = AppBootConfiguration::forLaunchMode(LaunchMode::production);
      configuration.notificationChannel = AppBootConfiguration::NotificationChannel::recording;
      inputs.configuration = configuration;
    }
    // No crash or analytics reporting starts.
    inputs.runtimeEnvironment = "DEBUG";
    inputs.telemetryClients = frontend::TelemetryClients{
        analytics_, crash_, "project-key", "https://analytics.example.org", "https://k@crash.example.org/1", nullptr};
    inputs.preferencesFile = frontend::PreferencesFile(home_ / ".config/Tolvane/preferences.json");
    // The default repository's folder is found once per process; each test has a home of its own.
    inputs.persistence.dataDirectory = data();
    auto unit = SystemdHelperServiceController::standardOptions();
    unit.root = sysroot_;
    unit.elevator.clear();
    if (adjust) adjust(unit);
    inputs.helperService = unit;
    app_ = std::make_unique<AppBootstrapper>(executor_, std::move(inputs));
    ASSERT_FALSE(app_->exitCode().has_value());
    app_->quitGate().exitApplication = [this](int code) { exits_.push_back(code); };
    app_->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app_->delegate().hasFinishedLaunching(); }, 10000));
    if (!withMainWindow) return;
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

  [[nodiscard]] bool tmpfsAt(const fs::path& path) const {
    const auto entry = mountAt(path.string());
    return entry && entry->fileSystemType == "tmpfs" && entry->source == "tolvane";
  }

  [[nodiscard]] bool mountedInApp(const Uuid& id) const {
    return app_->runtimeStore()->runtime(id).mountState.isMounted();
  }

  [[nodiscard]] bool unmountedInApp(const Uuid& id) const {
    return app_->runtimeStore()->runtime(id).mountState.isUnmounted();
  }

  // A folder with content, registered before the app starts.
  Volume seedVolume(const std::string& name, const std::string& content, VolumeOptions options = {}) {
    const fs::path folder = home_ / name;
    fs::create_directories(folder);
    std::ofstream(folder / "plan.txt") << content;
    const Volume volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, folder.string(), name, options);
    fs::create_directories(data());
    (void)frontend::openRepository(data())->updateVolumes([&](std::vector<Volume>& volumes) { volumes.push_back(volume); });
    return volume;
  }

  fs::path home_;
  fs::path sysroot_;
  std::string appSocket_;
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
                                "TOLVANE_HELPER_SOCKET",
                                "TOLVANE_UI_TESTING",
                                "TOLVANE_UI_TESTING_SEED"};
};

}  // namespace tolvane::app
