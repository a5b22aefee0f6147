#pragma once

#include "app/state/AnalyticsConsentSwitch.h"
#include "app/state/AppBootConfiguration.h"
#include "app/state/AppContext.h"
#include "app/state/AppDefaults.h"
#include "app/state/AppDelegate.h"
#include "app/state/AppLaunchSequence.h"
#include "app/state/AppPersistenceBootstrap.h"
#include "app/state/AppPreferences.h"
#include "app/state/AppSurfaces.h"
#include "app/state/AppUseCases.h"
#include "app/state/ErrorReporter.h"
#include "app/state/HelperRegistrar.h"
#include "app/state/HelperServiceController.h"
#include "app/state/LaunchMode.h"
#include "app/state/LiveRemoteProvisioning.h"
#include "app/state/MountedVolumesWatcher.h"
#include "app/state/NotificationBroadcasting.h"
#include "app/state/OrphanContainerPrune.h"
#include "app/state/PeriodicSyncScheduler.h"
#include "app/state/PermissionStatusController.h"
#include "app/state/QuitFlow.h"
#include "app/state/QuitWorkflow.h"
#include "app/state/RepositoryWatcher.h"
#include "app/state/SaveAndUnmountFlows.h"
#include "app/state/SystemMemoryMonitor.h"
#include "app/state/UnmountApprovalCoordinator.h"
#include "app/state/UnmountVolumeController.h"
#include "app/state/UpdaterController.h"
#include "app/state/VolumeOngoingOperations.h"
#include "app/state/VolumeSelectionState.h"
#include "app/state/VolumeStore.h"
#include "app/state/VolumesUsageWatcher.h"
#include "app/state/WindowSurfacing.h"
#include "app/system/FileManagerRevealer.h"
#include "app/system/LogindInhibitor.h"
#include "app/system/QuitGate.h"
#include "app/system/SingleInstance.h"
#include "app/system/TerminationSignals.h"
#include "app/ui/MainWindowCloseGuard.h"
#include "app/ui/MenuBarScene.h"
#include "app/ui/UiContext.h"
#include "app/ui/UrlOpener.h"
#include "app/ui/WindowRegistry.h"
#include "app/ui/WindowSurfacer.h"
#include "app/ui/WindowVisibilityProbe.h"
#include "async/Executor.h"
#include "frontend/FrontEnd.h"
#include "frontend/Preferences.h"
#include "frontend/TelemetryStart.h"
#include "usecases/VolumeRuntimeStore.h"

#include <QDBusConnection>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// The app's object graph, built once by main() on the main executor and kept for the process's
// life. It builds every service, the one app context (UiContext) the windows and models reach them
// by, the launch and the quit road, and carries out what the parts ask of the shell: the surfaces
// the windows may raise (AppSurfaces), the app delegate's windows and tray (AppDelegateShell) and
// the answer to a deferred quit (QuitAnswering, through the quit gate). Nothing periodic starts
// while it is built: `start` opens the main window and lets the app delegate run the launch on the
// next turn of the event loop.
class AppBootstrapper final : public AppSurfaces, public AppDelegateShell, public QuitAnswering, public QuitMountCheck {
 public:
  // Where the main window's place and size are kept in the preferences file.
  static constexpr std::string_view kMainWindowGeometryKey = "mainWindowGeometry";

  struct Inputs {
    LaunchMode launchMode = LaunchMode::production;
    // None: the launch mode's own.
    std::optional<AppBootConfiguration> configuration;
    AppPersistenceBootstrap::Inputs persistence;
    // RunEnvironment::current()'s when empty; tests give theirs ("DEBUG" starts no reporting).
    std::string runtimeEnvironment;
    // None: the process's clients under the persisted analytics id (made only when observability
    // is installed).
    std::optional<frontend::TelemetryClients> telemetryClients;
    // The user's preferences file when none.
    std::optional<frontend::PreferencesFile> preferencesFile;
    // One app per session on this bus; none: this process runs alone without asking.
    std::optional<QDBusConnection> sessionBus;
    // The file URIs the app was started with.
    QStringList openedUris;
    // Where the helper's unit is looked up and enabled; none: the running system's, through the
    // administrator's consent.
    std::optional<SystemdHelperServiceController::Options> helperService;

    // The running process: its launch mode, its session bus and its arguments. TOLVANE_HELPER_SYSTEMD_ROOT
    // names a systemd root (an image's, a test's) whose unit files stand for the system's.
    [[nodiscard]] static Inputs forProcess(const QStringList& arguments);
  };

  AppBootstrapper(async::Executor& executor, Inputs inputs);
  ~AppBootstrapper() override;
  AppBootstrapper(const AppBootstrapper&) = delete;
  AppBootstrapper& operator=(const AppBootstrapper&) = delete;

  // Set when another start of the app already runs and this one handed its folder over (0) or
  // failed to (1): nothing else was built and the process ends with this code.
  [[nodiscard]] std::optional<int> exitCode() const { return exitCode_; }

  // Opens the main window (unless menu-bar mode keeps it in the tray), hands over the folders the
  // app was started with, and finishes launching on the next turn. Once.
  void start();

  // Shows the main window (opening it when closed) and brings it forward.
  void showMainWindow();
  // The folders opened from outside: only the first becomes a new-volume request.
  void openFolders(const std::vector<std::string>& paths) override;

  [[nodiscard]] LaunchMode launchMode() const { return launchMode_; }
  [[nodiscard]] const AppBootConfiguration& bootConfiguration() const { return configuration_; }
  // What every window and model is built over.
  [[nodiscard]] const std::shared_ptr<UiContext>& context() const { return context_; }
  [[nodiscard]] const std::shared_ptr<frontend::VolumeMounting>& volumeBackend() const { return volumeBackend_; }
  [[nodiscard]] const std::shared_ptr<frontend::VolumeRepository>& repository() const { return repository_; }
  [[nodiscard]] const std::shared_ptr<VolumeStore>& store() const { return context_->store; }
  [[nodiscard]] const std::vector<Volume>& loadedVolumes() const { return loadedVolumes_; }
  [[nodiscard]] bool loadSucceeded() const { return loadSucceeded_; }
  [[nodiscard]] const std::filesystem::path& repositoryDirectory() const { return repositoryDirectory_; }
  [[nodiscard]] const std::shared_ptr<AppPreferences>& preferences() const { return context_->preferences; }
  [[nodiscard]] const std::shared_ptr<NotificationBroadcasting>& notificationBroadcaster() const {
    return context_->notifications;
  }
  [[nodiscard]] const std::shared_ptr<VolumeRuntimeStore>& runtimeStore() const {
    return context_->runtimeStore;
  }
  [[nodiscard]] const AppUseCases& useCases() const { return context_->useCases; }
  [[nodiscard]] const std::shared_ptr<QuitWorkflow>& quitWorkflow() const { return quitWorkflow_; }
  [[nodiscard]] const std::shared_ptr<UnmountVolumeController>& unmountController() const {
    return context_->unmountController;
  }
  [[nodiscard]] const std::shared_ptr<AppLaunchSequence>& launchSequence() const { return launchSequence_; }
  [[nodiscard]] const std::optional<OrphanContainerPrune::Outcome>& pruneOutcome() const { return pruneOutcome_; }
  [[nodiscard]] const std::shared_ptr<VolumesUsageWatcher>& usageWatcher() const { return context_->usageWatcher; }
  [[nodiscard]] AppDelegate& delegate() { return *delegate_; }
  [[nodiscard]] QuitGate& quitGate() { return gate_; }
  // The taskbar presence the app keeps now.
  [[nodiscard]] ActivationPolicy activationPolicy() const { return policy_.current(); }
  [[nodiscard]] WindowRegistry& windows() { return windows_; }
  // The tray icon and its panel; none when another start of the app already ran.
  [[nodiscard]] MenuBarScene* menuBarScene() const { return menuBarScene_.get(); }

  // ---- The surfaces the windows and models raise ----
  void openMainWindow() override;
  void raiseMainWindowForSheet() override;
  [[nodiscard]] bool isMainWindowVisible() const override;
  void mainWindowShownChanged(bool shown) override;
  void showAbout() override;
  void requestQuit() override;
  void installCommandLineTool() override;
  void retryHelperRegistration() override;
  [[nodiscard]] bool trayAvailable() const override;
  [[nodiscard]] std::string analyticsDistinctId() const override;
  void openRootAccessHelp() override;
  void showFolder(const std::string& folder) override;

  // ---- What the app delegate asks of the shell ----
  [[nodiscard]] bool isMenuBarMode() const override;
  [[nodiscard]] bool menuBarModePreference() const override;
  void requestTerminate() override;
  [[nodiscard]] bool openMainWindowForQuit() override;
  void applyActivationPolicy(bool menuBarMode) override;
  void activateApplication() override;

  // ---- The quit's answer, through the quit gate ----
  void acceptQuit() override;
  void refuseQuit() override;
  // ---- How the quit checks a save: the mount table ----
  [[nodiscard]] bool isMountPoint(const std::string& path) const override;

 private:
  void buildPersistenceAndPreferences(Inputs& inputs);
  void buildServices();
  void pruneOrphanedContainers();
  void wireQuitGate();
  void buildLaunchSequence(const std::optional<SystemdHelperServiceController::Options>& helperService);
  void buildChrome();
  void registerMainWindow();
  void wireAppDelegate();
  void buildMenuBarScene();
  [[nodiscard]] QWidget* makeMainWindow();
  void saveMainWindowGeometry(QWidget& window);
  void restoreMainWindowGeometry(QWidget& window);

  async::Executor& executor_;
  const LaunchMode launchMode_;
  const AppBootConfiguration configuration_;
  std::optional<int> exitCode_;
  bool started_ = false;
  QStringList openedUris_;

  // The shell: made before everything else, since the single-instance claim decides whether the
  // rest is built at all.
  const std::shared_ptr<AppDelegate> delegate_;
  QuitGate gate_;
  TerminationSignals terminationSignals_;
  WindowRegistry windows_;
  ActivationPolicyState policy_;
  WindowSurfacer surfacer_;
  MainWindowCloseGuard closeGuard_;
  std::unique_ptr<SingleInstance> singleInstance_;

  // The one app context, filled as the services are built; it outlives the windows and the
  // workflows that hold it.
  const std::shared_ptr<UiContext> context_;

  // What only the shell holds: persistence, telemetry, the front end, the system's watchers and
  // sessions, the quit and the launch.
  std::shared_ptr<frontend::VolumeMounting> volumeBackend_;
  std::shared_ptr<frontend::VolumeRepository> repository_;
  std::vector<Volume> loadedVolumes_;
  bool loadSucceeded_ = false;
  std::filesystem::path repositoryDirectory_;
  std::optional<frontend::TelemetryBackends> telemetryBackends_;
  std::shared_ptr<AnalyticsConsentSwitch> consentSwitch_;
  std::shared_ptr<ErrorReporter> errorReporter_;
  std::shared_ptr<UnmountApprovalCoordinator> unmountApprovalCoordinator_;
  std::shared_ptr<PeriodicSyncScheduler> scheduler_;
  std::shared_ptr<FileManagerRevealer> revealer_;
  std::optional<frontend::FrontEnd> frontEnd_;
  std::shared_ptr<QuitWorkflow> quitWorkflow_;
  std::optional<OrphanContainerPrune::Outcome> pruneOutcome_;
  std::shared_ptr<RepositoryWatcher> repositoryWatcher_;
  std::shared_ptr<MountedVolumesWatcher> mountedVolumesWatcher_;
  // Whether the main window is on screen (not minimised, hidden or closed), for the usage watcher.
  WindowVisibilityProbe mainWindowVisibility_;
  std::shared_ptr<HelperServiceController> helperService_;
  std::shared_ptr<LogindInhibitor> inhibitor_;
  std::shared_ptr<AppLaunchSequence> launchSequence_;
  // Links and files open in the desktop's applications; the About window's too.
  std::shared_ptr<UrlOpener> urlOpener_;
  // Logs each folder request, which the tests of the hand-over read.
  async::Connection requestLogging_;

  // The tray: last, so it goes before the services its panel shows.
  std::unique_ptr<MenuBarScene> menuBarScene_;
};

}  // namespace tolvane::app
