#pragma once

// Before Qt: the runtime's signals have members named like Qt's keyword macros.
#include "app/state/AnalyticsConsentSwitch.h"
#include "app/state/AppBootConfiguration.h"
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
#include "async/Executor.h"
#include "frontend/FrontEnd.h"
#include "frontend/TelemetryStart.h"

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

#include <QDBusConnection>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// The app's object graph, built once by main() on the main executor and kept for the process's
// life. Every service is a member owned here; the windows and models get the one app context
// (UiContext) it builds, and the surfaces they may raise are carried out here (AppSurfaces).
// Nothing periodic starts while it is built: `start` opens the main window and lets the app
// delegate run the launch on the next turn of the event loop.
class AppBootstrapper final : public AppSurfaces {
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
    std::optional<frontend::SharedPreferences> preferencesFile;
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
  void openFolders(const std::vector<std::string>& paths);

  [[nodiscard]] LaunchMode launchMode() const { return launchMode_; }
  [[nodiscard]] const AppBootConfiguration& bootConfiguration() const { return configuration_; }
  [[nodiscard]] const std::shared_ptr<frontend::VolumeBackend>& volumeBackend() const { return volumeBackend_; }
  [[nodiscard]] const std::shared_ptr<frontend::VolumeRepository>& repository() const { return repository_; }
  [[nodiscard]] const std::shared_ptr<VolumeStore>& store() const { return store_; }
  [[nodiscard]] const std::vector<Volume>& loadedVolumes() const { return loadedVolumes_; }
  [[nodiscard]] bool loadSucceeded() const { return loadSucceeded_; }
  [[nodiscard]] const std::filesystem::path& repositoryDirectory() const { return repositoryDirectory_; }
  [[nodiscard]] const std::shared_ptr<AppPreferences>& preferences() const { return preferences_; }
  [[nodiscard]] const std::shared_ptr<NotificationBroadcasting>& notificationBroadcaster() const {
    return notificationBroadcaster_;
  }
  [[nodiscard]] const std::shared_ptr<frontend::VolumeRuntimeStore>& runtimeStore() const { return runtimeStore_; }
  [[nodiscard]] const AppUseCases& useCases() const { return useCases_; }
  [[nodiscard]] const std::shared_ptr<QuitWorkflow>& quitWorkflow() const { return quitWorkflow_; }
  [[nodiscard]] const std::shared_ptr<UnmountVolumeController>& unmountController() const { return unmountController_; }
  [[nodiscard]] const std::shared_ptr<AppLaunchSequence>& launchSequence() const { return launchSequence_; }
  [[nodiscard]] const std::optional<OrphanContainerPrune::Outcome>& pruneOutcome() const { return pruneOutcome_; }
  [[nodiscard]] const std::shared_ptr<VolumesUsageWatcher>& usageWatcher() const { return usageWatcher_; }
  [[nodiscard]] AppDelegate& delegate() { return delegate_; }
  // What every window and model is built over; none when another start of the app already ran.
  [[nodiscard]] const std::shared_ptr<UiContext>& context() const { return context_; }
  [[nodiscard]] QuitGate& quitGate() { return gate_; }
  [[nodiscard]] WindowRegistry& windows() { return windows_; }
  // The tray icon and its panel; none when another start of the app already ran.
  [[nodiscard]] MenuBarScene* menuBarScene() const { return menuBarScene_.get(); }

 private:
  class LaunchDelegateAdapter;

  void buildPersistenceAndPreferences(Inputs& inputs);
  void buildServices();
  void pruneOrphanedContainers();
  void buildShell();
  void buildLaunchSequence(const std::optional<SystemdHelperServiceController::Options>& helperService);
  void buildChrome();
  void buildContext();
  void registerMainWindow();
  void wireAppDelegate();
  void buildMenuBarScene();
  [[nodiscard]] QWidget* makeMainWindow();
  void saveMainWindowGeometry(QWidget& window);

  // The surfaces the windows and models raise.
  void openMainWindow() override;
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
  void restoreMainWindowGeometry(QWidget& window);

  async::Executor& executor_;
  const LaunchMode launchMode_;
  const AppBootConfiguration configuration_;
  std::optional<int> exitCode_;
  bool started_ = false;
  QStringList openedUris_;

  // The shell: made before everything else, since the single-instance claim decides whether the
  // rest is built at all.
  AppDelegate delegate_;
  QuitGate gate_;
  TerminationSignals terminationSignals_;
  WindowRegistry windows_;
  ActivationPolicyState policy_;
  WindowSurfacer surfacer_;
  MainWindowCloseGuard closeGuard_;
  std::unique_ptr<SingleInstance> singleInstance_;

  // Persistence, preferences and telemetry.
  std::shared_ptr<ErrorReporter> errorReporter_;
  std::shared_ptr<frontend::VolumeRuntimeStore> runtimeStore_;
  std::shared_ptr<frontend::VolumeBackend> volumeBackend_;
  std::shared_ptr<frontend::VolumeRepository> repository_;
  std::shared_ptr<VolumeStore> store_;
  std::vector<Volume> loadedVolumes_;
  bool loadSucceeded_ = false;
  std::filesystem::path repositoryDirectory_;
  std::shared_ptr<NotificationBroadcasting> notificationBroadcaster_;
  std::shared_ptr<AppDefaults> defaults_;
  std::optional<frontend::TelemetryBackends> telemetryBackends_;
  std::shared_ptr<AnalyticsConsentSwitch> consentSwitch_;
  std::shared_ptr<AppPreferences> preferences_;

  // The shared state, the unmount machinery and the use cases.
  std::shared_ptr<VolumeSelectionState> selection_;
  std::shared_ptr<VolumeOngoingOperations> operations_;
  std::shared_ptr<UnmountApprovalCoordinator> unmountApprovalCoordinator_;
  std::shared_ptr<PeriodicSyncScheduler> scheduler_;
  std::shared_ptr<UnmountVolumeController> unmountController_;
  std::shared_ptr<FileManagerRevealer> revealer_;
  std::shared_ptr<SaveAndUnmountFlows> flows_;
  std::optional<frontend::FrontEnd> frontEnd_;
  std::shared_ptr<frontend::RemoteProvisioner> remoteProvisioner_;
  std::shared_ptr<LiveRemoteProvisioning> remoteProvisioning_;
  AppUseCases useCases_;
  std::shared_ptr<QuitWorkflow> quitWorkflow_;
  std::optional<OrphanContainerPrune::Outcome> pruneOutcome_;

  // The system watchers, helper registration, permissions and the launch.
  std::shared_ptr<SystemMemoryMonitor> memoryMonitor_;
  std::shared_ptr<RepositoryWatcher> repositoryWatcher_;
  std::shared_ptr<MountedVolumesWatcher> mountedVolumesWatcher_;
  std::shared_ptr<VolumesUsageWatcher> usageWatcher_;
  // Whether the main window is on screen (not minimised, hidden or closed), for the usage watcher.
  WindowVisibilityProbe mainWindowVisibility_;
  std::shared_ptr<HelperServiceController> helperService_;
  std::shared_ptr<HelperRegistrar> helperRegistrar_;
  std::shared_ptr<PermissionStatusController> permissions_;
  std::shared_ptr<LogindInhibitor> inhibitor_;
  std::shared_ptr<AppLaunchSequence> launchSequence_;
  std::shared_ptr<LaunchDelegateAdapter> launchDelegate_;

  // Links and files open in the desktop's applications; the About window's too.
  std::shared_ptr<UrlOpener> urlOpener_;
  // The About window and the menus' update check.
  std::shared_ptr<UpdaterController> updater_;
  // What every window and model is built over.
  std::shared_ptr<UiContext> context_;
  // Logs each folder request, which the tests of the hand-over read.
  async::Connection requestLogging_;

  // The tray: last, so it goes before the services its panel shows.
  std::unique_ptr<MenuBarScene> menuBarScene_;
};

}  // namespace tolvane::app
