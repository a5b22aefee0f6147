#include "app/shell/AppBootstrapper.h"

#include "app/state/AboutContent.h"
#include "app/state/AppTelemetry.h"
#include "app/state/BackgroundSyncWorkflow.h"
#include "app/state/CommandLineToolInstallation.h"
#include "app/state/DroppedFolder.h"
#include "app/state/FullDiskAccessSettings.h"
#include "app/state/HelpPages.h"
#include "app/state/HelperServiceController.h"
#include "app/state/LinkOpening.h"
#include "app/state/LoginItemController.h"
#include "app/state/MainWindowController.h"
#include "app/state/MountTableApprovalSession.h"
#include "app/state/RecordingNotificationBroadcaster.h"
#include "app/state/SuddenTerminationGuard.h"
#include "app/state/UnmountControllerSheetActions.h"
#include "app/state/UnmountOutcomeAlerts.h"
#include "app/state/VolumeActions.h"
#include "app/system/AppcastFeed.h"
#include "app/system/ApplicationActivation.h"
#include "app/system/DesktopNotificationBroadcaster.h"
#include "app/ui/AboutWindow.h"
#include "app/ui/Confirmation.h"
#include "app/ui/DeleteVolumeDialog.h"
#include "app/ui/MainWindow.h"
#include "app/ui/UnmountVolumeSheet.h"
#include "app/ui/VolumeDetailScreen.h"
#include "async/Settle.h"
#include "core/model/BuildSettings.h"
#include "core/model/RunEnvironment.h"
#include "core/model/SizeLimits.h"
#include "frontend/AnalyticsConsent.h"
#include "frontend/HelperCalls.h"
#include "frontend/RemoteStorage.h"
#include "frontend/SupportContainers.h"
#include "frontend/SystemIntegration.h"
#include "observability/Log.h"
#include "observability/backends/AnalyticsClient.h"
#include "observability/backends/HttpTransport.h"
#include "platform/MountPointProbe.h"
#include "usecases/VolumeRuntimeStore.h"

#include <QAction>
#include <QApplication>
#include <QLocale>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <utility>

namespace tolvane::app {

namespace {

// Runs `released` exactly once, whichever comes first: the quit letting go, or the quit being gone.
class ReleaseOnce {
 public:
  explicit ReleaseOnce(std::function<void()> released) : released_(std::move(released)) {}
  void run() {
    if (auto released = std::exchange(released_, nullptr)) released();
  }

 private:
  std::function<void()> released_;
};

async::Task<void> letGoForShutdown(std::weak_ptr<QuitWorkflow> workflow, std::function<void()> released) {
  const auto once = std::make_shared<ReleaseOnce>(std::move(released));
  if (const auto flow = workflow.lock()) {
    auto lettingGo = flow->abandonForShutdown([once] { once->run(); });
    // Ended early (the workflow went with the app): the lock goes all the same, below.
    const async::Settled<void> ended = co_await async::settle(lettingGo);
    (void)ended;
  }
  once->run();
}

}  // namespace

AppBootstrapper::Inputs AppBootstrapper::Inputs::forProcess(const QStringList& arguments) {
  Inputs inputs;
  inputs.launchMode = currentLaunchMode();
  inputs.sessionBus = QDBusConnection::sessionBus();
  inputs.openedUris = SingleInstance::urisFromArguments(arguments);
  if (const char* root = std::getenv("TOLVANE_HELPER_SYSTEMD_ROOT"); root != nullptr && *root == '/') {
    auto options = SystemdHelperServiceController::standardOptions();
    options.root = root;
    // A root of unit files is written directly: systemctl starts nothing there.
    options.elevator.clear();
    inputs.helperService = std::move(options);
  }
  return inputs;
}

AppBootstrapper::AppBootstrapper(async::Executor& executor, Inputs inputs)
    : executor_(executor),
      launchMode_(inputs.launchMode),
      configuration_(inputs.configuration.value_or(AppBootConfiguration::forLaunchMode(inputs.launchMode))),
      openedUris_(inputs.openedUris),
      delegate_(std::make_shared<AppDelegate>(executor, inputs.launchMode)),
      gate_(*delegate_),
      policy_([] {
        if (QWidget* window = findMainWindow()) bringForward(*window);
      }),
      surfacer_(windows_, executor, policy_),
      closeGuard_(*delegate_, gate_),
      context_(std::make_shared<UiContext>(executor)) {
  delegate_->attachShell(*this);
  // One app per session: a later start hands its folder (or just "show yourself") to the running
  // one and ends here, before anything else is built.
  if (inputs.sessionBus) {
    singleInstance_ = std::make_unique<SingleInstance>(
        *inputs.sessionBus,
        // Through the delegate, which answers every start of the app after the first.
        SingleInstance::Handlers{[this] { (void)delegate_->reopen(); },
                                 [this](const std::vector<std::string>& paths) { delegate_->openUrls(paths); }});
    switch (singleInstance_->claim(openedUris_)) {
      case SingleInstance::Role::handedOver: exitCode_ = 0; return;
      case SingleInstance::Role::handOverFailed: exitCode_ = 1; return;
      case SingleInstance::Role::primary:
      case SingleInstance::Role::alone: break;
    }
  }
  buildPersistenceAndPreferences(inputs);
  buildServices();
  pruneOrphanedContainers();
  wireQuitGate();
  buildLaunchSequence(inputs.helperService);
  buildChrome();
  registerMainWindow();
  wireAppDelegate();
  buildMenuBarScene();
}

AppBootstrapper::~AppBootstrapper() {
  // The windows go first: they hold the services below.
  if (QWidget* window = findMainWindow()) {
    if (window->isVisible()) saveMainWindowGeometry(*window);
    delete window;
  }
  if (unmountApprovalCoordinator_) unmountApprovalCoordinator_->stop();
  if (scheduler_) scheduler_->stopAll();
}

void AppBootstrapper::buildPersistenceAndPreferences(Inputs& inputs) {
  errorReporter_ = std::make_shared<ErrorReporter>();
  context_->errorReporting = errorReporter_;
  context_->errorAlerts = errorReporter_;
  context_->runtimeStore = std::make_shared<VolumeRuntimeStore>();
  AppPersistenceBootstrap boot =
      AppPersistenceBootstrap::make(configuration_, *context_->runtimeStore, *errorReporter_, inputs.persistence);
  volumeBackend_ = std::move(boot.volumeBackend);
  repository_ = std::move(boot.repository);
  context_->store = std::move(boot.store);
  loadedVolumes_ = std::move(boot.loadedVolumes);
  loadSucceeded_ = boot.loadSucceeded;
  repositoryDirectory_ = std::move(boot.repositoryDirectory);

  if (configuration_.notificationChannel == AppBootConfiguration::NotificationChannel::recording) {
    context_->notifications = RecordingNotificationBroadcaster::make(executor_);
  } else {
    auto desktop = std::make_shared<DesktopNotificationBroadcaster>();
    desktop->setResponseHook([this](const std::string&, const std::string&) { delegate_->notificationResponse(); });
    context_->notifications = desktop;
  }

  const frontend::PreferencesFile preferencesFile =
      inputs.preferencesFile ? *inputs.preferencesFile : frontend::PreferencesFile::standard();
  const auto defaults = std::make_shared<AppDefaults>(preferencesFile);
  context_->defaults = defaults;
  // No home and no override: the log file and the kept analytics id are left out.
  std::filesystem::path dataDirectory;
  try {
    dataDirectory = frontend::dataDirectory();
  } catch (const std::exception&) {
    qWarning("No data directory: the app keeps no log file.");
  }
  const bool production = launchMode_ == LaunchMode::production;
  const bool consent = production && frontend::analyticsConsent(preferencesFile.path());
  if (configuration_.installsObservabilityStack) {
    const frontend::TelemetryClients clients =
        inputs.telemetryClients
            ? *inputs.telemetryClients
            : frontend::TelemetryClients::standard(
                  [dataDirectory] { return AppTelemetry::persistedAnalyticsId(dataDirectory); }, "Tolvane");
    telemetryBackends_ = frontend::TelemetryBackends::over(clients);
    consentSwitch_ = std::make_shared<AnalyticsConsentSwitch>(telemetryBackends_->analytics,
                                                              telemetryBackends_->crashReport, consent);
    context_->preferences =
        AppPreferences::forLaunchMode(launchMode_, {defaults, LoginItemController::standard(), consentSwitch_});
    AppTelemetry::Inputs telemetry;
    telemetry.processLaunchMode = launchMode_;
    telemetry.runtimeEnvironment = inputs.runtimeEnvironment.empty()
                                       ? std::string(RunEnvironment::current().runtimeEnvironment())
                                       : inputs.runtimeEnvironment;
    telemetry.dataDirectory = dataDirectory;
    telemetry.clients = clients;
    telemetry.backends = *telemetryBackends_;
    telemetry.preferences = context_->preferences;
    telemetry.consentGate = consentSwitch_->consentFunction();
    AppTelemetry::installObservabilityStack(telemetry);
    AppTelemetry::start(telemetry);
  } else {
    context_->preferences =
        AppPreferences::forLaunchMode(launchMode_, {defaults, LoginItemController::standard(), nullptr});
  }
}

void AppBootstrapper::buildServices() {
  UiContext& context = *context_;
  context.selection = std::make_shared<VolumeSelectionState>();
  context.operations = std::make_shared<VolumeOngoingOperations>();
  unmountApprovalCoordinator_ = UnmountApprovalCoordinator::make(
      [&executor = executor_] { return std::make_unique<MountTableApprovalSession>(executor); });

  // The helper alone reaches root: the app has no terminal to ask for a password on.
  frontend::Options options;
  options.claimRole = ClaimRole::app;
  options.privilegeRoute = frontend::PrivilegeRoute::helper;
  options.volumeBackend = volumeBackend_;
  options.runtimeStore = context.runtimeStore;
  if (configuration_.repositoryRoot == AppBootConfiguration::RepositoryRoot::temporary) {
    options.claimRoot = repositoryDirectory_;
  }
  scheduler_ = PeriodicSyncScheduler::create(executor_, context.runtimeStore, frontend::livePeriodicSave(),
                                             frontend::volumeClaims(options));
  context.scheduler = scheduler_;
  // Every road that presents a sheet (the tray's eject before any window was opened, an outside
  // folder, the quit) opens or raises the main window, which carries the sheet.
  context.unmountController = std::make_shared<UnmountVolumeController>(
      executor_, VolumeHolderResolver{}, context.runtimeStore, context.preferences, UnmountControllerTiming{}, this);
  revealer_ = std::make_shared<FileManagerRevealer>(executor_);
  urlOpener_ = std::make_shared<DesktopUrlOpener>();

  frontend::Ports ports;
  ports.store = context.store;
  ports.errorReporter = errorReporter_;
  ports.scheduler = scheduler_;
  ports.revealer = revealer_;
  ports.busyResolver = context.unmountController;
  ports.selfBypass = unmountApprovalCoordinator_;
  ports.selection = context.selection;
  frontEnd_.emplace(frontend::FrontEnd::build(ports, options, executor_));

  context.remoteProvisioning = std::make_shared<LiveRemoteProvisioning>(frontend::RemoteSetup::live());
  // Every unmount of the windows and the tray that ends short of a whole save is said in the window.
  context.useCases = AppUseCases::from(frontEnd_->operations(), SaveAndUnmountFlows::create(),
                                       std::make_shared<UnmountOutcomeAlerts>(context.unmountController, this));
  context.volumeActions = std::make_shared<UseCaseVolumeActions>(context.useCases);
  context.lifecycle = frontEnd_->mountedReporting();
  context.providers = frontend::bundledProviders();

  // The quit's answer goes back to the gate (acceptQuit, refuseQuit), which ends the app or keeps it.
  quitWorkflow_ = QuitWorkflow::create(context_, scheduler_, unmountApprovalCoordinator_, *this, *this);
}

void AppBootstrapper::pruneOrphanedContainers() {
  if (!configuration_.prunesSyncContainersAtBoot) return;
  OrphanContainerPrune::Inputs prune;
  prune.loadSucceeded = loadSucceeded_ && repository_ != nullptr;
  for (const Volume& volume : loadedVolumes_) prune.loadedVolumeIDs.push_back(volume.id());
  prune.rereadVolumes = [repository = repository_] { return repository->load(); };
  prune.syncRoot = frontend::supportContainersRoot();
  prune.recoveredRoot = frontend::recoveredContainersRoot();
  pruneOutcome_ = OrphanContainerPrune::run(std::move(prune));
}

// Every road to the end of the app comes to the quit gate: the Quit action and the tray's, the
// main window's close and the last window closing, a signal, the session's end, the shutdown.
void AppBootstrapper::wireQuitGate() {
  QObject::connect(&terminationSignals_, &TerminationSignals::received, &gate_,
                   [this](int) { gate_.requestTermination(QuitGate::Road::signal); });
  gate_.watchSessionEnd();
  QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &gate_, [this] {
    if (delegate_->shouldTerminateAfterLastWindowClosed()) gate_.requestTermination(QuitGate::Road::lastWindowClosed);
  });

  inhibitor_ = std::make_shared<LogindInhibitor>();
  QObject::connect(inhibitor_.get(), &LogindInhibitor::shutdownStarting, &gate_,
                   [this] { gate_.requestTermination(QuitGate::Road::shutdown); });
  // A shutdown past the lock: the quit starts no further save and cancels its running ones, so
  // their claims are free when the lock goes and the helper's stop save takes those volumes.
  inhibitor_->setShutdownHook([this](std::function<void()> released) {
    const std::weak_ptr<QuitWorkflow> workflow = quitWorkflow_;
    async::spawn(executor_,
                 [workflow, released = std::move(released)] { return letGoForShutdown(workflow, released); });
  });
}

void AppBootstrapper::buildLaunchSequence(const std::optional<SystemdHelperServiceController::Options>& helperService) {
  UiContext& context = *context_;
  context.memoryMonitor = SystemMemoryMonitor::make(executor_, context.runtimeStore);
  repositoryWatcher_ = RepositoryWatcher::make(executor_, context.store, repository_);
  mountedVolumesWatcher_ = MountedVolumesWatcher::make(executor_, context.store, context.runtimeStore);
  context.usageWatcher = VolumesUsageWatcher::make(executor_, context.store, context.runtimeStore);
  const auto processRunner = frontend::systemProcessRunner();
  helperService_ = std::make_shared<SystemdHelperServiceController>(
      processRunner, helperService.value_or(SystemdHelperServiceController::standardOptions()));
  context.helperRegistrar = HelperRegistrar::make(
      executor_, HelperRegistrar::Services{
                     errorReporter_, helperService_, frontend::liveHelperPing(), processRunner, context.defaults,
                     HelperRegistrar::helperExecutableFor(QCoreApplication::applicationFilePath().toStdString()),
                     context.notifications});
  context.permissions = PermissionStatusController::make(executor_, helperService_, volumeBackend_,
                                                         configuration_.bypassesPermissionProbe);
  // The setup window's "Enable Helper Service": the window explains a failure, the registrar
  // reports it, and after a success checks that the helper answers.
  const std::weak_ptr<HelperRegistrar> registrar = context.helperRegistrar;
  context.permissions->setRegistrationFailureHandler(
      [registrar](std::exception_ptr failure, HelperServiceStatus before) {
        if (const auto strong = registrar.lock()) strong->reportRegistrationFailure(failure, before);
      });
  context.permissions->setRegistrationSuccessHandler([registrar, &executor = executor_] {
    if (const auto strong = registrar.lock())
      async::spawn(executor, [strong] { return strong->confirmRegistration(); });
  });

  AppLaunchSequence::System system;
  system.launchMode = launchMode_;
  system.repositoryWatcher = repositoryWatcher_;
  system.mountedVolumesWatcher = mountedVolumesWatcher_;
  system.unmountApprovalCoordinator = unmountApprovalCoordinator_;
  system.claimStore = frontEnd_->claims();
  system.syncScheduler = scheduler_;
  system.quitFlow = quitWorkflow_;
  system.activationSubscription = applicationActivation();
  system.makeSuddenTerminationGuard =
      [&executor = executor_, inhibitor = std::weak_ptr<LogindInhibitor>(inhibitor_)](
          std::shared_ptr<VolumeStore> store,
          std::shared_ptr<VolumeRuntimeStore> runtimeStore) -> std::shared_ptr<void> {
    auto lock = inhibitor.lock();
    if (!lock) return nullptr;
    auto guard = SuddenTerminationGuard::create(executor, std::move(store), std::move(runtimeStore), lock);
    guard->track();
    return guard;
  };
  launchSequence_ = AppLaunchSequence::make(context_, std::move(system));
}

// The About window and what the toolbar and menus need: the update check (production builds that
// name a feed), the tool installation, the links and the help pages.
void AppBootstrapper::buildChrome() {
  UiContext& context = *context_;
  if (launchMode_ == LaunchMode::production) {
    const std::weak_ptr<AppDefaults> defaults = context.defaults;
    context.updater = UpdaterController::make(
        context.executor, std::string(EnvironmentVariables::APPCAST_FEED_URL),
        appcastFeedReader(std::make_shared<CurlHttpTransport>(std::chrono::seconds(15))),
        [defaults] {
          const auto strong = defaults.lock();
          return strong && strong->boolValue(DefaultsKey::betaUpdates).value_or(false);
        },
        std::string(EnvironmentVariables::VERSION));
  }
  windows_.registerWindow(QStringLiteral("about"),
                          [this] { return new AboutWindow(AboutContent::forThisBuild(), *urlOpener_); });

  context.surfaces = this;
  context.preview = launchMode_ == LaunchMode::preview;
  context.appliesUITestSeed = configuration_.appliesUITestSeed;
  context.physicalMemoryBytes = SizeLimits::physicalMemoryBytes();
  context.localeName = QLocale().name().toStdString();
  // "Open Help" of the setup window and the root-access alert: the help page's section on it.
  context.rootAccessHelp = HelpPages::forThisInstall(HelpTopic::rootAccess);
  context.syncHelpAddress = HelpPages::forThisInstall(HelpTopic::synchronization).address.value_or("");
  context.urlOpener = urlOpener_;
  context.confirmation = std::make_shared<MessageBoxConfirmation>();
  context.detailPanes = [](std::shared_ptr<const UiContext> shared, VolumeDetailContext pane,
                           QWidget* parent) -> VolumeDetailPane* {
    return new VolumeDetailScreen(std::move(shared), std::move(pane), parent);
  };
}

void AppBootstrapper::registerMainWindow() {
  windows_.registerWindow(WindowRegistry::kMainWindowId, [this] { return makeMainWindow(); });
}

QWidget* AppBootstrapper::makeMainWindow() {
  auto* window = new MainWindow(context_);
  window->resize(1000, 800);
  restoreMainWindowGeometry(*window);
  // The unmount and quit sheet over the window: it shows whenever the shared controller presents;
  // its Quit, Stay and Cancel go to the quit workflow, and its own timer answers a quit whose
  // saves all ended well.
  new UnmountVolumeSheet(context_->unmountController,
                         std::make_shared<UnmountControllerSheetActions>(context_->unmountController, quitWorkflow_),
                         executor_, window);
  closeGuard_.install(*window);
  mainWindowVisibility_.onChange = [watcher =
                                        std::weak_ptr<VolumesUsageWatcher>(context_->usageWatcher)](bool visible) {
    if (const auto usage = watcher.lock()) usage->setSurfaceVisible(VolumesUsageWatcher::Surface::mainWindow, visible);
  };
  mainWindowVisibility_.attach(*window);
  // Quit goes through the gate: QApplication::quit would first ask the windows to close.
  QObject::disconnect(window->quitAction(), &QAction::triggered, qApp, nullptr);
  QObject::connect(window->quitAction(), &QAction::triggered, &gate_,
                   [this] { gate_.requestTermination(QuitGate::Road::quitAction); });
  return window;
}

// The window's place and size are kept in the preferences file; a menu-bar app keeps none, since
// its window is a passing one.
void AppBootstrapper::saveMainWindowGeometry(QWidget& window) {
  if (!context_->defaults || menuBarModePreference()) return;
  (void)context_->defaults->setValue(kMainWindowGeometryKey, window.saveGeometry().toBase64().toStdString());
}

void AppBootstrapper::restoreMainWindowGeometry(QWidget& window) {
  if (!context_->defaults || menuBarModePreference()) return;
  const auto saved = context_->defaults->stringValue(kMainWindowGeometryKey);
  if (!saved) return;
  // Unreadable: the window keeps its default size.
  (void)window.restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)));
}

void AppBootstrapper::wireAppDelegate() {
  launchSequence_->setAppDelegate(delegate_);
  // The launch runs only in production and UI-test runs (the delegate decides).
  delegate_->setLaunchWork(launchSequence_);
}

// The tray scene: menu-bar mode holds the app only while a tray shows its icon; the delegate, the
// close guard and the start read that, so a desktop without a tray gets the main window.
void AppBootstrapper::buildMenuBarScene() {
  MenuBarScene::Options tray;
  // A row's "delete folder" asks with the main window's delete dialog, for that row's volume.
  tray.confirmDeleteFolder = [](const Volume& volume, std::function<void(DeleteChoice)> answer) {
    (void)askDeleteVolume(nullptr, volume, std::move(answer));
  };
  menuBarScene_ = std::make_unique<MenuBarScene>(context_, std::move(tray));
  QObject::connect(menuBarScene_.get(), &MenuBarScene::menuBarModeChanged, &gate_,
                   [this](bool inEffect) { policy_.update(inEffect, hasVisibleMainWindow()); });
}

// ---- The surfaces the windows and models raise ----

void AppBootstrapper::openMainWindow() { showMainWindow(); }

void AppBootstrapper::raiseMainWindowForSheet() {
  // A preview opens nothing by itself.
  if (launchMode_ == LaunchMode::preview) return;
  surfacer_.openMainWindowForQuit();
}

bool AppBootstrapper::isMainWindowVisible() const { return hasVisibleMainWindow(); }

void AppBootstrapper::mainWindowShownChanged(bool shown) {
  if (QWidget* window = findMainWindow(); window != nullptr && !shown) saveMainWindowGeometry(*window);
  policy_.update(menuBarModePreference(), shown);
}

void AppBootstrapper::showAbout() {
  if (QWidget* about = windows_.open(QStringLiteral("about"))) bringForward(*about);
}

void AppBootstrapper::requestQuit() { gate_.requestTermination(QuitGate::Road::quitAction); }

void AppBootstrapper::installCommandLineTool() {
  auto install = [operations = context_->operations, reporter = errorReporter_] {
    return app::installCommandLineTool(operations, reporter);
  };
  async::spawn(executor_, std::move(install));
}

void AppBootstrapper::retryHelperRegistration() {
  const auto registrar = context_->helperRegistrar;
  if (!registrar) return;
  auto check = [registrar] { return registrar->checkAtLaunch(); };
  async::spawn(executor_, std::move(check));
}

bool AppBootstrapper::trayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

std::string AppBootstrapper::analyticsDistinctId() const {
  if (!telemetryBackends_ || !telemetryBackends_->analytics || !telemetryBackends_->analytics->client()) return {};
  return telemetryBackends_->analytics->client()->anonymousId();
}

void AppBootstrapper::openRootAccessHelp() {
  const HelpLink& help = context_->rootAccessHelp;
  if (!help.address) return;
  // Each link that opened nothing is logged there; the user is told here, with the file to open by
  // hand.
  if (!FullDiskAccessSettings::open(addressOpener(*urlOpener_), {*help.address})) {
    LinkOpening::tell(*help.address, LinkOpening::kHelpPage, errorReporter_);
  }
}

void AppBootstrapper::showFolder(const std::string& folder) {
  if (revealer_) revealer_->showFolder(folder);
}

// ---- What the app delegate asks of the shell ----

bool AppBootstrapper::isMenuBarMode() const {
  // Until the tray scene is built, which then answers.
  return menuBarScene_ != nullptr && menuBarScene_->menuBarModeInEffect();
}

bool AppBootstrapper::menuBarModePreference() const {
  return context_->defaults && context_->defaults->boolValue(DefaultsKey::menuBarMode).value_or(false);
}

void AppBootstrapper::requestTerminate() { gate_.requestTermination(QuitGate::Road::mainWindowClosed); }

bool AppBootstrapper::openMainWindowForQuit() {
  surfacer_.openMainWindowForQuit();
  return true;
}

void AppBootstrapper::applyActivationPolicy(bool menuBarMode) { policy_.update(menuBarMode, hasVisibleMainWindow()); }

void AppBootstrapper::activateApplication() { showMainWindow(); }

// ---- The quit's answer, through the quit gate ----

void AppBootstrapper::acceptQuit() { gate_.replyToTermination(true); }

bool AppBootstrapper::isMountPoint(const std::string& path) const { return MountPointProbe::isMountPoint(path); }

void AppBootstrapper::refuseQuit() {
  gate_.replyToTermination(false);
  surfacer_.openMainWindow();
  // The quit is abandoned: the next request is decided afresh, and the taskbar presence follows
  // the windows again.
  delegate_->setQuitting(false);
  policy_.update(menuBarModePreference(), hasVisibleMainWindow());
}

void AppBootstrapper::showMainWindow() {
  if (exitCode_) return;
  surfacer_.openMainWindow();
  if (QWidget* window = findMainWindow(); window != nullptr && window->isVisible()) qInfo("Main window shown.");
}

void AppBootstrapper::openFolders(const std::vector<std::string>& paths) {
  if (exitCode_ || paths.empty()) return;
  const OpenedFolders opened{context_->operations, errorReporter_, [this] { showMainWindow(); }, {}};
  opened.handle(paths, executor_);
}

void AppBootstrapper::start() {
  if (exitCode_ || started_) return;
  started_ = true;
  requestLogging_ = context_->operations->pendingNewDiskRequest.observe([](const auto& request) {
    if (request && request->source == PendingNewDiskRequest::Source::drop && request->prefilledMountPath) {
      qInfo("New-volume request for the folder %s.", request->prefilledMountPath->c_str());
    }
  });
  // In menu-bar mode with a tray the window waits for the tray's click.
  if (!delegate_->isMenuBarMode()) {
    if (QWidget* window = windows_.open(WindowRegistry::kMainWindowId); window != nullptr && window->isVisible()) {
      qInfo("Main window opened.");
    }
  }
  // A folder given to the first start is opened as one handed over later would be.
  if (!openedUris_.isEmpty()) openFolders(SingleInstance::localPaths(openedUris_));
  // Bound to a member, not to qApp: an app taken down before the next turn must not be called.
  QTimer::singleShot(0, &gate_, [this] { (void)delegate_->didFinishLaunching(); });
}

}  // namespace tolvane::app
