// Before Qt: the runtime's signals have members named like Qt's keyword macros.
#include "app/shell/AppBootstrapper.h"

#include "app/state/AboutContent.h"
#include "app/state/AppTelemetry.h"
#include "app/state/BackgroundSyncWorkflow.h"
#include "app/state/CommandLineToolInstallation.h"
#include "app/state/DroppedFolder.h"
#include "app/state/FullDiskAccessSettings.h"
#include "app/state/HelpPages.h"
#include "app/state/HelperServiceController.h"
#include "app/state/LoginItemController.h"
#include "app/state/MainWindowController.h"
#include "app/state/MountTableApprovalSession.h"
#include "app/state/RecordingNotificationBroadcaster.h"
#include "app/state/SuddenTerminationGuard.h"
#include "app/state/UnmountControllerSheetActions.h"
#include "core/model/BuildSettings.h"
#include "core/model/RunEnvironment.h"
#include "core/model/SizeLimits.h"
#include "frontend/AnalyticsConsent.h"
#include "frontend/HelperConnection.h"
#include "frontend/PeriodicSave.h"
#include "frontend/RemoteStorage.h"
#include "frontend/SupportContainers.h"
#include "frontend/SystemIntegration.h"
#include "observability/Log.h"
#include "observability/backends/AnalyticsClient.h"
#include "observability/backends/HttpTransport.h"

#include "app/system/AppcastFeed.h"
#include "app/system/ApplicationActivation.h"
#include "app/system/DesktopNotificationBroadcaster.h"
#include "app/ui/AboutWindow.h"
#include "app/ui/Confirmation.h"
#include "app/ui/DeleteVolumeDialog.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MainWindowVisibility.h"
#include "app/ui/UnmountVolumeSheet.h"
#include "app/ui/VolumeDetailScreen.h"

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

async::Task<void> letGoForShutdown(std::weak_ptr<QuitWorkflow> workflow, std::function<void()> released) {
  const auto flow = workflow.lock();
  if (!flow) {
    released();
    co_return;
  }
  auto lettingGo = flow->abandonForShutdown(std::move(released));
  co_await lettingGo;
}

}  // namespace

// The launch holds the delegate weakly and must not keep the shell alive; this forwarder lives as
// long as the bootstrapper, which owns the delegate.
class AppBootstrapper::LaunchDelegateAdapter final : public LaunchDelegate {
 public:
  explicit LaunchDelegateAdapter(AppDelegate& delegate) : delegate_(delegate) {}

  void adoptSharedState(std::shared_ptr<VolumeStore> store, std::shared_ptr<PeriodicSyncScheduler> scheduler,
                        std::shared_ptr<frontend::VolumeRuntimeStore> runtimeStore) override {
    delegate_.adoptSharedState(std::move(store), std::move(scheduler), std::move(runtimeStore));
  }
  void setStartQuitFlow(std::function<void(std::vector<Volume>)> startQuitFlow) override {
    delegate_.setStartQuitFlow(std::move(startQuitFlow));
  }
  [[nodiscard]] bool isQuitting() const override { return delegate_.isQuitting(); }
  void setQuitting(bool quitting) override { delegate_.setQuitting(quitting); }

 private:
  AppDelegate& delegate_;
};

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
      delegate_(executor),
      gate_(delegate_),
      policy_([] {
        if (QWidget* window = findMainWindow()) bringForward(*window);
      }),
      surfacer_(windows_, executor, policy_),
      closeGuard_(delegate_, gate_) {
  // One app per session: a later start hands its folder (or just "show yourself") to the running
  // one and ends here, before anything else is built.
  if (inputs.sessionBus) {
    singleInstance_ = std::make_unique<SingleInstance>(
        *inputs.sessionBus,
        // Through the delegate, which answers every start of the app after the first.
        SingleInstance::Handlers{[this] { (void)delegate_.reopen(); },
                                 [this](const std::vector<std::string>& paths) { delegate_.openUrls(paths); }});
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
  buildShell();
  buildLaunchSequence(inputs.helperService);
  buildChrome();
  buildContext();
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
  runtimeStore_ = std::make_shared<frontend::VolumeRuntimeStore>();
  AppPersistenceBootstrap boot =
      AppPersistenceBootstrap::make(configuration_, *runtimeStore_, *errorReporter_, inputs.persistence);
  volumeBackend_ = std::move(boot.volumeBackend);
  repository_ = std::move(boot.repository);
  store_ = std::move(boot.store);
  loadedVolumes_ = std::move(boot.loadedVolumes);
  loadSucceeded_ = boot.loadSucceeded;
  repositoryDirectory_ = std::move(boot.repositoryDirectory);

  if (configuration_.notificationChannel == AppBootConfiguration::NotificationChannel::recording) {
    notificationBroadcaster_ = RecordingNotificationBroadcaster::make(executor_);
  } else {
    auto desktop = std::make_shared<DesktopNotificationBroadcaster>();
    desktop->setResponseHook([this](const std::string&, const std::string&) { delegate_.notificationResponse(); });
    notificationBroadcaster_ = desktop;
  }

  const frontend::SharedPreferences preferencesFile =
      inputs.preferencesFile ? *inputs.preferencesFile : frontend::SharedPreferences::standard();
  defaults_ = std::make_shared<AppDefaults>(preferencesFile);
  // No home and no override: the log file and the kept analytics id are left out.
  std::filesystem::path dataDirectory;
  try {
    dataDirectory = frontend::dataDirectory();
  } catch (const std::exception&) {
    qWarning("No data directory: the app keeps no log file.");
  }
  const bool production = launchMode_ == LaunchMode::production;
  const bool consent = production && frontend::analyticsConsent(preferencesFile);
  if (configuration_.installsObservabilityStack) {
    const frontend::TelemetryClients clients =
        inputs.telemetryClients
            ? *inputs.telemetryClients
            : frontend::TelemetryClients::standard(
                  [dataDirectory] { return AppTelemetry::persistedAnalyticsId(dataDirectory); }, "Tolvane");
    telemetryBackends_ = frontend::TelemetryBackends::over(clients);
    consentSwitch_ = std::make_shared<AnalyticsConsentSwitch>(telemetryBackends_->analytics,
                                                              telemetryBackends_->crashReport, consent);
    preferences_ =
        AppPreferences::forLaunchMode(launchMode_, {defaults_, LoginItemController::standard(), consentSwitch_});
    AppTelemetry::Inputs telemetry;
    telemetry.processLaunchMode = launchMode_;
    telemetry.runtimeEnvironment = inputs.runtimeEnvironment.empty()
                                       ? std::string(RunEnvironment::current().runtimeEnvironment())
                                       : inputs.runtimeEnvironment;
    telemetry.dataDirectory = dataDirectory;
    telemetry.clients = clients;
    telemetry.backends = *telemetryBackends_;
    telemetry.preferences = preferences_;
    telemetry.consentGate = consentSwitch_->consentFunction();
    AppTelemetry::installObservabilityStack(telemetry);
    AppTelemetry::start(telemetry);
  } else {
    preferences_ = AppPreferences::forLaunchMode(launchMode_, {defaults_, LoginItemController::standard(), nullptr});
  }
}

void AppBootstrapper::buildServices() {
  selection_ = std::make_shared<VolumeSelectionState>();
  operations_ = std::make_shared<VolumeOngoingOperations>();
  unmountApprovalCoordinator_ = UnmountApprovalCoordinator::make(
      [&executor = executor_] { return std::make_unique<MountTableApprovalSession>(executor); });

  // The helper alone reaches root: the app has no terminal to ask for a password on.
  frontend::Options options;
  options.claimRole = ClaimRole::app;
  options.privilegeRoute = frontend::PrivilegeRoute::helper;
  options.volumeBackend = volumeBackend_;
  options.runtimeStore = runtimeStore_;
  if (configuration_.repositoryRoot == AppBootConfiguration::RepositoryRoot::temporary) {
    options.claimRoot = repositoryDirectory_;
  }
  const frontend::Services services = frontend::makeServices(options);
  scheduler_ = PeriodicSyncScheduler::create(
      executor_, runtimeStore_, backgroundSyncWorkflow(frontend::periodicSave(services)), services.claimStore);
  unmountController_ =
      std::make_shared<UnmountVolumeController>(executor_, VolumeHolderResolver{}, runtimeStore_, preferences_);
  // Every road that presents a sheet (the tray's eject before any window was opened, an outside
  // folder, the quit) opens or raises the main window, which carries the sheet. A preview opens
  // nothing by itself.
  if (launchMode_ != LaunchMode::preview) {
    unmountController_->surfaceWindow = [this] { surfacer_.openMainWindowForQuit(); };
  }
  revealer_ = std::make_shared<FileManagerRevealer>(executor_);
  urlOpener_ = std::make_shared<DesktopUrlOpener>();

  frontend::Ports ports;
  ports.store = store_;
  ports.errorReporter = errorReporter_;
  ports.scheduler = scheduler_;
  ports.revealer = revealer_;
  ports.busyResolver = unmountController_;
  ports.selfBypass = unmountApprovalCoordinator_;
  ports.selection = selection_;
  frontEnd_.emplace(frontend::FrontEnd::build(ports, options, executor_));

  remoteProvisioner_ = std::make_shared<frontend::RemoteProvisioner>(frontend::liveProvisioner());
  remoteProvisioning_ = std::make_shared<LiveRemoteProvisioning>(frontend::liveProvisioner());
  flows_ = SaveAndUnmountFlows::create();
  useCases_ = AppUseCases::from(frontEnd_->useCases(), remoteProvisioner_, flows_);

  QuitWorkflow::Dependencies quit;
  quit.store = store_;
  quit.runtimeStore = runtimeStore_;
  quit.scheduler = scheduler_;
  quit.controller = unmountController_;
  quit.unmountForQuit = [unmount = useCases_.unmount](Uuid id) { return unmount->unmountForQuit(id); };
  quit.flows = flows_;
  quitWorkflow_ = QuitWorkflow::create(executor_, std::move(quit));
  quitWorkflow_->installSheetActions();
  // The quit's answer goes back to the gate, which ends the app or keeps it.
  quitWorkflow_->terminator = [this] { gate_.replyToTermination(true); };
  quitWorkflow_->cancelResponder = [this] {
    gate_.replyToTermination(false);
    surfacer_.openMainWindow();
  };
}

void AppBootstrapper::pruneOrphanedContainers() {
  if (!configuration_.prunesSyncContainersAtBoot) return;
  OrphanContainerPrune::Inputs prune;
  prune.loadSucceeded = loadSucceeded_ && repository_ != nullptr;
  for (const Volume& volume : loadedVolumes_) prune.loadedVolumeIDs.push_back(volume.id());
  prune.rereadVolumes = [repository = repository_] { return repository->load(); };
  prune.syncRoot = frontend::SyncContainerLayout::syncRoot();
  prune.recoveredRoot = frontend::SyncContainerLayout::recoveredRoot();
  pruneOutcome_ = OrphanContainerPrune::run(std::move(prune));
}

void AppBootstrapper::buildShell() {
  delegate_.launchMode = [mode = launchMode_] { return mode; };
  delegate_.requestTerminate = [this] { gate_.requestTermination(QuitGate::Road::mainWindowClosed); };
  delegate_.isMainWindowVisible = [] { return hasVisibleMainWindow(); };
  delegate_.menuBarModePreference = [defaults = defaults_] {
    return defaults->boolValue("menuBarMode").value_or(false);
  };
  // Until the tray scene is built (buildMenuBarScene), which then answers.
  delegate_.isMenuBarMode = [] { return false; };
  delegate_.applyActivationPolicy = [this](bool menuBarMode) { policy_.update(menuBarMode, hasVisibleMainWindow()); };
  delegate_.openMainWindowForQuit = [this] { surfacer_.openMainWindowForQuit(); };
  delegate_.openMainWindow = [this] { showMainWindow(); };
  delegate_.activateApplication = [this] { showMainWindow(); };
  delegate_.setVolumesNeedingSave(&QuitWorkflow::volumesNeedingSave);

  QObject::connect(&terminationSignals_, &TerminationSignals::received, &gate_,
                   [this](int) { gate_.requestTermination(QuitGate::Road::signal); });
  gate_.watchSessionEnd();
  QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &gate_, [this] {
    if (delegate_.shouldTerminateAfterLastWindowClosed()) gate_.requestTermination(QuitGate::Road::lastWindowClosed);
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
  memoryMonitor_ = SystemMemoryMonitor::make(executor_, runtimeStore_);
  repositoryWatcher_ = RepositoryWatcher::make(executor_, store_, repository_);
  mountedVolumesWatcher_ = MountedVolumesWatcher::make(executor_, store_, runtimeStore_);
  usageWatcher_ = VolumesUsageWatcher::make(executor_, store_, runtimeStore_);
  const auto processRunner = frontend::systemProcessRunner();
  helperService_ = std::make_shared<SystemdHelperServiceController>(
      processRunner, helperService.value_or(SystemdHelperServiceController::standardOptions()));
  helperRegistrar_ = HelperRegistrar::make(
      executor_, HelperRegistrar::Services{
                     errorReporter_, helperService_, HelperLivenessProbe::live(), processRunner, defaults_,
                     HelperRegistrar::helperExecutableFor(QCoreApplication::applicationFilePath().toStdString()),
                     notificationBroadcaster_});
  permissions_ = PermissionStatusController::make(executor_, helperService_, volumeBackend_,
                                                  configuration_.bypassesPermissionProbe);
  // The setup window's "Enable Helper Service": the window explains a failure, the registrar
  // reports it, and after a success checks that the helper answers.
  const std::weak_ptr<HelperRegistrar> registrar = helperRegistrar_;
  permissions_->setRegistrationFailureHandler([registrar](std::exception_ptr failure, HelperServiceStatus before) {
    if (const auto strong = registrar.lock()) strong->reportRegistrationFailure(failure, before);
  });
  permissions_->setRegistrationSuccessHandler([registrar, &executor = executor_] {
    if (const auto strong = registrar.lock()) async::spawn(executor, [strong] { return strong->confirmRegistration(); });
  });

  AppLaunchSequence::Dependencies deps;
  deps.launchMode = launchMode_;
  deps.store = store_;
  deps.runtimeStore = runtimeStore_;
  deps.selection = selection_;
  deps.memoryMonitor = memoryMonitor_;
  deps.repositoryWatcher = repositoryWatcher_;
  deps.mountedVolumesWatcher = mountedVolumesWatcher_;
  deps.usageWatcher = usageWatcher_;
  deps.unmountApprovalCoordinator = unmountApprovalCoordinator_;
  deps.claimStore = frontEnd_->services().claimStore;
  deps.syncScheduler = scheduler_;
  deps.mount = [mount = useCases_.mount](Volume volume, bool silentErrors) {
    return mount->mount(std::move(volume), silentErrors);
  };
  deps.helperRegistrar = helperRegistrar_;
  deps.permissions = permissions_;
  deps.activationSubscription = applicationActivation();
  deps.notificationBroadcaster = notificationBroadcaster_;
  const std::weak_ptr<QuitWorkflow> workflow = quitWorkflow_;
  deps.quitFlow.installSheetActions = [workflow] {
    if (auto flow = workflow.lock()) flow->installSheetActions();
  };
  deps.quitFlow.setAfterStay = [workflow](std::function<void()> afterStay) {
    if (auto flow = workflow.lock()) flow->afterStay = std::move(afterStay);
  };
  deps.quitFlow.setStopApproval = [workflow](std::function<void()> stopApproval) {
    if (auto flow = workflow.lock()) flow->stopApproval = std::move(stopApproval);
  };
  deps.quitFlow.startForTermination = [workflow, &executor = executor_](std::vector<Volume> volumes) {
    auto run = [workflow, volumes = std::move(volumes)]() -> async::Task<void> {
      if (auto flow = workflow.lock()) (void)co_await flow->runForTermination(volumes);
    };
    async::spawn(executor, std::move(run));
  };
  deps.makeSuddenTerminationGuard =
      [&executor = executor_, inhibitor = std::weak_ptr<LogindInhibitor>(inhibitor_)](
          std::shared_ptr<VolumeStore> store,
          std::shared_ptr<frontend::VolumeRuntimeStore> runtimeStore) -> std::shared_ptr<void> {
    auto lock = inhibitor.lock();
    if (!lock) return nullptr;
    auto guard = SuddenTerminationGuard::create(executor, std::move(store), std::move(runtimeStore), lock);
    guard->track();
    return guard;
  };
  deps.hasVisibleMainWindow = mainWindowVisibility([] { return findMainWindow(); });
  deps.updateActivationPolicy = [this](bool menuBarMode, bool mainWindowVisible) {
    policy_.update(menuBarMode, mainWindowVisible);
  };
  deps.defaults = defaults_;
  launchSequence_ = AppLaunchSequence::make(executor_, std::move(deps));
}

// The one app context: what the windows, the tray and their models reach the app's services by.
void AppBootstrapper::buildContext() {
  auto context = std::make_shared<UiContext>(executor_);
  context->store = store_;
  context->runtimeStore = runtimeStore_;
  context->selection = selection_;
  context->operations = operations_;
  context->defaults = defaults_;
  context->preferences = preferences_;
  context->useCases = useCases_;
  context->volumeActions = std::make_shared<UseCaseVolumeActions>(useCases_);
  context->lifecycle = frontEnd_->useCases().lifecycle;
  context->scheduler = scheduler_;
  context->remoteProvisioning = remoteProvisioning_;
  context->providers = frontend::bundledProviders();
  context->errorReporting = errorReporter_;
  context->errorAlerts = errorReporter_;
  context->notifications = notificationBroadcaster_;
  context->memoryMonitor = memoryMonitor_;
  context->usageWatcher = usageWatcher_;
  context->permissions = permissions_;
  context->helperRegistrar = helperRegistrar_;
  context->unmountController = unmountController_;
  context->updater = updater_;
  context->surfaces = this;
  context->preview = launchMode_ == LaunchMode::preview;
  context->appliesUITestSeed = configuration_.appliesUITestSeed;
  context->physicalMemoryBytes = SizeLimits::physicalMemoryBytes();
  context->localeName = QLocale().name().toStdString();
  // "Open Help" of the setup window and the root-access alert: the help page's section on it.
  context->rootAccessHelp = HelpPages::forThisInstall(HelpTopic::rootAccess);
  context->syncHelpAddress = HelpPages::forThisInstall(HelpTopic::synchronization).address.value_or("");
  context->urlOpener = urlOpener_;
  context->confirmation = std::make_shared<MessageBoxConfirmation>();
  context->detailPanes = [](std::shared_ptr<const UiContext> shared, VolumeDetailContext pane,
                            QWidget* parent) -> VolumeDetailPane* {
    return new VolumeDetailScreen(std::move(shared), std::move(pane), parent);
  };
  context_ = std::move(context);
}

void AppBootstrapper::registerMainWindow() {
  windows_.registerWindow(WindowRegistry::kMainWindowId, [this] { return makeMainWindow(); });
}

QWidget* AppBootstrapper::makeMainWindow() {
  auto* window = new MainWindow(context_);
  window->resize(1000, 800);
  restoreMainWindowGeometry(*window);
  // The unmount and quit sheet over the window: it shows whenever the shared controller presents,
  // and its own timer answers a quit whose saves all ended well.
  new UnmountVolumeSheet(unmountController_, std::make_shared<UnmountControllerSheetActions>(unmountController_),
                         executor_, window);
  closeGuard_.install(*window);
  mainWindowVisibility_.onChange = [watcher = std::weak_ptr<VolumesUsageWatcher>(usageWatcher_)](bool visible) {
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
  if (!defaults_ || delegate_.menuBarModePreference()) return;
  (void)defaults_->setValue(kMainWindowGeometryKey, window.saveGeometry().toBase64().toStdString());
}

void AppBootstrapper::restoreMainWindowGeometry(QWidget& window) {
  if (!defaults_ || delegate_.menuBarModePreference()) return;
  const auto saved = defaults_->stringValue(kMainWindowGeometryKey);
  if (!saved) return;
  // Unreadable: the window keeps its default size.
  (void)window.restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)));
}

void AppBootstrapper::wireAppDelegate() {
  launchDelegate_ = std::make_shared<LaunchDelegateAdapter>(delegate_);
  launchSequence_->setAppDelegate(launchDelegate_);
  // The launch runs only in production and UI-test runs (the delegate decides).
  delegate_.setLaunchWork([sequence = std::weak_ptr<AppLaunchSequence>(launchSequence_)]() -> async::Task<void> {
    if (auto launch = sequence.lock()) co_await launch->run();
  });
  delegate_.handleOpenUrls = [this](std::vector<std::string> paths) { openFolders(paths); };
}

// The About window and what the toolbar and menus need: the update check (production builds that
// name a feed), the tool installation, the links and the settings popover's preferences.
void AppBootstrapper::buildChrome() {
  if (launchMode_ == LaunchMode::production) {
    const std::weak_ptr<AppDefaults> defaults = defaults_;
    updater_ = UpdaterController::make(
        std::string(EnvironmentVariables::APPCAST_FEED_URL),
        appcastFeedReader(std::make_shared<CurlHttpTransport>(std::chrono::seconds(15))),
        [defaults] {
          const auto strong = defaults.lock();
          return strong && strong->boolValue(DefaultsKey::betaUpdates).value_or(false);
        },
        std::string(EnvironmentVariables::VERSION));
  }
  windows_.registerWindow(QStringLiteral("about"),
                          [this] { return new AboutWindow(AboutContent::forThisBuild(), *urlOpener_); });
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
  delegate_.isMenuBarMode = [scene = menuBarScene_.get()] { return scene->menuBarModeInEffect(); };
  QObject::connect(menuBarScene_.get(), &MenuBarScene::menuBarModeChanged, &gate_,
                   [this](bool inEffect) { policy_.update(inEffect, hasVisibleMainWindow()); });
}

// ---- The surfaces the windows and models raise ----

void AppBootstrapper::openMainWindow() { showMainWindow(); }

bool AppBootstrapper::isMainWindowVisible() const { return hasVisibleMainWindow(); }

void AppBootstrapper::mainWindowShownChanged(bool shown) {
  if (QWidget* window = findMainWindow(); window != nullptr && !shown) saveMainWindowGeometry(*window);
  policy_.update(delegate_.menuBarModePreference(), shown);
}

void AppBootstrapper::showAbout() {
  if (QWidget* about = windows_.open(QStringLiteral("about"))) bringForward(*about);
}

void AppBootstrapper::requestQuit() { gate_.requestTermination(QuitGate::Road::quitAction); }

void AppBootstrapper::installCommandLineTool() {
  auto install = [operations = operations_, reporter = errorReporter_] {
    return app::installCommandLineTool(operations, reporter);
  };
  async::spawn(executor_, std::move(install));
}

void AppBootstrapper::retryHelperRegistration() {
  const auto registrar = helperRegistrar_;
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
  const HelpLink help = context_ ? context_->rootAccessHelp : HelpLink{};
  if (!help.address) return;
  FullDiskAccessSettings::open(
      [opener = urlOpener_](const std::string& url) { return opener->open(QUrl(QString::fromStdString(url))); },
      {*help.address});
}

void AppBootstrapper::showFolder(const std::string& folder) {
  if (revealer_) revealer_->showFolder(folder);
}

void AppBootstrapper::showMainWindow() {
  if (exitCode_) return;
  surfacer_.openMainWindow();
  if (QWidget* window = findMainWindow(); window != nullptr && window->isVisible()) qInfo("Main window shown.");
}

void AppBootstrapper::openFolders(const std::vector<std::string>& paths) {
  if (exitCode_ || paths.empty()) return;
  const OpenedFolders opened{operations_, errorReporter_, [this] { showMainWindow(); }, {}};
  opened.handle(paths, executor_);
}

void AppBootstrapper::start() {
  if (exitCode_ || started_) return;
  started_ = true;
  requestLogging_ = operations_->pendingNewDiskRequest.observe([](const auto& request) {
    if (request && request->source == PendingNewDiskRequest::Source::drop && request->prefilledMountPath) {
      qInfo("New-volume request for the folder %s.", request->prefilledMountPath->c_str());
    }
  });
  // In menu-bar mode with a tray the window waits for the tray's click.
  if (!delegate_.isMenuBarMode()) {
    if (QWidget* window = windows_.open(WindowRegistry::kMainWindowId); window != nullptr && window->isVisible()) {
      qInfo("Main window opened.");
    }
  }
  // A folder given to the first start is opened as one handed over later would be.
  if (!openedUris_.isEmpty()) openFolders(SingleInstance::localPaths(openedUris_));
  // Bound to a member, not to qApp: an app taken down before the next turn must not be called.
  QTimer::singleShot(0, &gate_, [this] { (void)delegate_.didFinishLaunching(); });
}

}  // namespace tolvane::app
