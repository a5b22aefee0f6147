// The launch over real parts. The UI-test boot: the persistence bootstrap of that mode (stub
// backend, SQLite in a run folder of its own, the seed), the front end's real mount use case and a
// recording notifier. As root, the production wiring: the helper backend through a test instance of
// the real helper on a socket in a temporary folder, the helper's unit enabled under
// `systemctl --root`, the real registrar, permissions, watchers and mount-table approval session.
#include "app/state/AppBootConfiguration.h"
#include "app/state/AppLaunchSequence.h"
#include "app/state/AppPersistenceBootstrap.h"
#include "app/state/BackgroundSyncWorkflow.h"
#include "app/state/MountTableApprovalSession.h"
#include "app/state/RecordingNotificationBroadcaster.h"
#include "app/state/StubVolumeBackend.h"
#include "app/state/UITestSeed.h"
#include "async/ManualExecutor.h"
#include "core/mounting/SystemProcessRunner.h"
#include "core/persistence/AppSupportLocator.h"
#include "frontend/FrontEnd.h"
#include "frontend/FrontEndWiring.h"
#include "frontend/Persistence.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/HelperDaemonFixture.h"
#include "support/HelperUnitRoot.h"
#include "support/SavedEnvironment.h"
#include "support/TempDir.h"
#include "support/doubles/RecordingErrorReporter.h"
#include "support/doubles/RecordingTelemetry.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The unit is asked for nothing in a run whose permission probe is bypassed.
class UnusedService final : public HelperServiceController {
 public:
  HelperServiceStatus status() override { return HelperServiceStatus::of(HelperServiceStatus::Kind::notFound); }
  void register_() override {}
  void restart() override {}
};

// Runs the launch to its end on virtual time; the mounts and the helper's replies take real time.
void runToEnd(async::ManualExecutor& executor, AppLaunchSequence& sequence) {
  // Nothing but this loop runs the executor, so the launch is started as a task and polled instead
  // of being waited on. The lambda holds the sequence by reference; the caller keeps it alive.
  auto task = async::start(executor, [&] { return sequence.run(); });
  // At most 400 rounds of 100 ms, so up to 40 s of virtual time. The bound turns a launch that
  // waits for ever into a failed assertion instead of a hanging test.
  for (int round = 0; round < 400 && !task.isReady(); ++round) {
    executor.runUntilIdle();
    if (task.isReady()) break;
    // Virtual time moves only once no job is ready and the launch still waits, so a timer cannot
    // overtake work that was already due.
    executor.advance(100ms);
  }
  // A failed ASSERT leaves this helper only, not the test that called it. It keeps result() from
  // being asked of a task that has not ended.
  ASSERT_TRUE(task.isReady()) << "the launch did not end";
  task.result();
}

// A periodic save that ends at once: the UI-test boot only asks which volumes are scheduled, not
// what a firing does.
async::Task<void> noSave() { co_return; }

// Three seeded volumes cover three outcomes of one launch: one is mounted by it, one is mounted
// before it, and one is refused by the backend and reported. All parts share one runtime store, so
// what the mount use case writes is what the scheduler and the expectations read.
TEST(LaunchUITestBootTest, TheSeedMountsItsLaunchVolumeTellsOfTheFailingOneAndSchedulesTheMountedOne) {
  test::TempDir folder("launch-ui-boot");
  const std::string launchPath = (folder.path() / "Launch").string();
  const std::string mountedPath = (folder.path() / "Mounted").string();
  const std::string failingPath = (folder.path() / "Failing").string();
  // Seed entries are separated by commas and read path, mode and an optional name: the failing one
  // is marked for launch and named Broken, the name its notification starts with. The second
  // variable lists the path whose mount is to fail. The comparator std::less<> lets the lookup
  // below search by string_view.
  const std::map<std::string, std::string, std::less<>> environment{
      {std::string(kUITestSeedVariable),
       launchPath + ":launch," + mountedPath + ":mounted:Kept," + failingPath + ":launch:Broken"},
      {std::string(StubVolumeBackend::kFailMountsVariable), failingPath},
  };
  AppPersistenceBootstrap::Inputs inputs;
  // The bootstrap reads its variables through this function, so the test need not change the
  // environment of the process. The map is held by reference and has to outlive the calls.
  inputs.environment = [&environment](std::string_view name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  inputs.temporaryDirectory = folder.path();

  async::ManualExecutor executor;
  const auto runtime = std::make_shared<VolumeRuntimeStore>();
  const auto reporter = std::make_shared<test::RecordingErrorReporter>();
  const auto configuration = AppBootConfiguration::forLaunchMode(LaunchMode::uiTest);
  const AppPersistenceBootstrap boot = AppPersistenceBootstrap::make(configuration, *runtime, *reporter, inputs);
  // Without a loaded store the indexing below would have nothing to stand on, so the test ends
  // here.
  ASSERT_TRUE(boot.loadSucceeded);
  ASSERT_EQ(boot.repositoryDirectory.parent_path(), folder.path()) << "the run's repository has a folder of its own";
  const auto volumes = boot.store->volumes();
  // The order is that of the seed: launch, mounted, failing. The count is asserted before the
  // three references are taken, and they point into the local list, which lives to the end of the
  // test.
  ASSERT_EQ(volumes.size(), 3U);
  const Volume& launch = volumes[0];
  const Volume& mounted = volumes[1];
  const Volume& failing = volumes[2];
  // The seed saves nothing periodically; the mounted volume does here, so its schedule shows.
  boot.store->update(mounted.id(), [](Volume& volume) { volume.options.periodicSyncEnabled = true; });
  // Writes the changed option to the repository, where the last expectation looks for it.
  boot.store->save();

  const auto selection = std::make_shared<VolumeSelectionState>();
  // One scheduler serves both the front end's ports and the launch sequence; two would each know
  // only part of the schedules.
  const auto scheduler = PeriodicSyncScheduler::create(
      executor, runtime, [](std::shared_ptr<VolumeRuntimeStoring>, Volume) { return noSave(); }, nullptr);
  frontend::Ports ports;
  ports.store = boot.store;
  ports.errorReporter = reporter;
  ports.scheduler = scheduler;
  ports.selection = selection;
  frontend::Options options;
  options.claimRole = ClaimRole::app;
  options.privilegeRoute = frontend::PrivilegeRoute::helper;
  // The backend comes from the bootstrap, which was given the failing path above. The permissions
  // controller further down gets the same one.
  options.volumeBackend = boot.volumeBackend;
  options.runtimeStore = runtime;
  // Claims go into the run's own folder, so they cannot meet those of another run.
  options.claimRoot = boot.repositoryDirectory;
  options.telemetry = std::make_shared<test::RecordingTelemetry>();
  const frontend::FrontEnd frontEnd = frontend::FrontEnd::build(ports, options, executor);

  const auto notifier = RecordingNotificationBroadcaster::make(executor);
  // The launch mounts through the context's mount use case.
  auto context = std::make_shared<AppContext>(executor);
  context->store = boot.store;
  context->runtimeStore = runtime;
  context->selection = selection;
  context->memoryMonitor = SystemMemoryMonitor::make(executor, runtime);
  context->useCases = AppUseCases::from(frontEnd.operations());
  context->permissions = PermissionStatusController::make(executor, std::make_shared<UnusedService>(),
                                                          boot.volumeBackend, configuration.bypassesPermissionProbe);
  context->notifications = notifier;
  AppLaunchSequence::System deps;
  deps.launchMode = LaunchMode::uiTest;
  deps.syncScheduler = scheduler;
  // The context and the system parts are moved into the sequence. The expectations use the shared
  // pointers kept beside them: selection, runtime, notifier and scheduler.
  const auto sequence = AppLaunchSequence::make(std::move(context), std::move(deps));
  runToEnd(executor, *sequence);
  // Jobs the launch posted without waiting for them get their turn before anything is checked.
  executor.runUntilIdle();

  EXPECT_EQ(selection->selectedID.get(), launch.id());
  EXPECT_TRUE(runtime->runtime(launch.id()).mountState.isMounted());
  EXPECT_TRUE(runtime->runtime(failing.id()).mountState.isUnmounted());
  const auto posted = notifier->posted.get();
  // Exactly one notification: the failing volume has one, the two others none. The count also
  // guards the access to posted[0].
  ASSERT_EQ(posted.size(), 1U);
  EXPECT_EQ(posted[0].title, "Tolvane mount failed");
  EXPECT_EQ(posted[0].body, "Broken: Auto-mount on launch failed. See app for details.");
  // The volume was mounted by the seed and had its periodic option switched on above, so it is
  // scheduled although the launch did not mount it.
  EXPECT_TRUE(scheduler->isScheduled(mounted.id()));
  EXPECT_FALSE(scheduler->isScheduled(launch.id())) << "the seed's volumes save nothing periodically";

  // What the launch saved is in the run's SQLite file.
  const auto stored = frontend::openRepository(boot.repositoryDirectory)->load();
  // A second repository is opened on the same folder, so these values come from the file and not
  // from the store's memory. Index 1 is again the mounted volume.
  ASSERT_EQ(stored.size(), 3U);
  EXPECT_TRUE(stored[1].options.periodicSyncEnabled);
}

// As root: the helper mounts for the test process (root), whose home is a temporary folder.
class LaunchHelperRootTest : public test::HelperDaemonFixture {
 protected:
  void SetUp() override {
    HelperDaemonFixture::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function only, so it has to be
    // asked for here before anything is built on it.
    if (IsSkipped() || HasFatalFailure()) return;
    if (!fs::exists("/usr/bin/systemctl")) GTEST_SKIP() << "systemctl is not installed";
    home_ = dir_ + "/home";
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("TOLVANE_APP_SUPPORT_DIR");
    launchSocket_ = dir_ + "/launch-helper.sock";
    // The helper is told that uid 0 has its home in the temporary folder, the same one HOME now
    // names, so both sides mean the same home. The launch finds the helper through the socket
    // variable set next.
    ASSERT_GT(startDaemon(launchSocket_, {self_}, {"--user-home", "0:" + home_}), 0);
    ::setenv("TOLVANE_HELPER_SOCKET", launchSocket_.c_str(), 1);
    enableUnit();
  }

  // The order matters: the unmount needs the helper still running, so it comes before the base
  // TearDown. The environment is put back in between.
  void TearDown() override {
    if (!volumePath_.empty() && mountAt(volumePath_)) {
      // Through the helper: an unmount by anyone else is one it refuses and puts back.
      const auto reply = exchange(unmountRequest(volumePath_), launchSocket_);
      EXPECT_TRUE(reply.has_value());
      EXPECT_FALSE(mountAt(volumePath_).has_value()) << "the teardown unmounts the volume";
    }
    saved_.restore();
    HelperDaemonFixture::TearDown();
  }

  void enableUnit() {
    sysroot_ = dir_ + "/sysroot";
    test::enableHelperUnitUnder(sysroot_, ::tolvane::test::helperProgram());
  }

  std::string home_;
  std::string launchSocket_;
  std::string sysroot_;
  // Set by the test once it has chosen its folder. While it is empty, as after a skipped SetUp,
  // TearDown has nothing to unmount.
  std::string volumePath_;
  // Made with the fixture, before SetUp changes these variables, so it holds the values TearDown
  // puts back.
  test::SavedEnvironment saved_{"HOME", "TOLVANE_APP_SUPPORT_DIR", "TOLVANE_HELPER_SOCKET"};
};

// A production launch from a stored repository to a real mount: the repository is written first,
// then the bootstrap loads it, and the volume has to end up mounted through the helper, filled and
// scheduled.
TEST_F(LaunchHelperRootTest, AVolumeMarkedForLaunchIsMountedAsTmpfsWithItsContentAndScheduled) {
  const std::string dataDirectory = AppSupportLocator::dataDirectoryForHome(home_);
  // Checked before the first write: the root directory has to lie in the temporary home, or the
  // test would write into the data of whoever runs it.
  ASSERT_EQ(AppSupportLocator::rootDirectory(), dataDirectory);
  volumePath_ = home_ + "/Work";
  fs::create_directories(volumePath_);
  // The unnamed stream is closed at the end of this statement, so the text is in the folder before
  // anything is mounted over it.
  std::ofstream(volumePath_ + "/notes.txt") << "kept across mounts";
  VolumeOptions volumeOptions;
  volumeOptions.mountAtLaunch = true;
  volumeOptions.syncEnabled = true;
  volumeOptions.periodicSyncEnabled = true;
  volumeOptions.periodicSyncIntervalMinutes = 15;
  const Volume volume(Uuid::random(), VolumeSize{32, SizeUnit::MB}, volumePath_, std::string("Work"), volumeOptions);
  fs::create_directories(dataDirectory);
  (void)frontend::openRepository(dataDirectory)->updateVolumes([&](std::vector<Volume>& volumes) { volumes = {volume}; });

  async::ManualExecutor executor;
  const auto runtime = std::make_shared<VolumeRuntimeStore>();
  const auto reporter = std::make_shared<test::RecordingErrorReporter>();
  const auto configuration = AppBootConfiguration::forLaunchMode(LaunchMode::production);
  // No inputs are passed, unlike in the UI-test boot, so the bootstrap goes by the real
  // environment, which SetUp has pointed at the temporary home.
  const AppPersistenceBootstrap boot = AppPersistenceBootstrap::make(configuration, *runtime, *reporter);
  ASSERT_TRUE(boot.loadSucceeded);
  ASSERT_EQ(boot.store->volumes().size(), 1U);

  const auto selection = std::make_shared<VolumeSelectionState>();
  const auto coordinator =
      UnmountApprovalCoordinator::make([&executor] { return std::make_unique<MountTableApprovalSession>(executor); });
  frontend::Options options;
  options.claimRole = ClaimRole::app;
  options.privilegeRoute = frontend::PrivilegeRoute::helper;
  options.volumeBackend = boot.volumeBackend;
  options.runtimeStore = runtime;
  options.telemetry = std::make_shared<test::RecordingTelemetry>();
  // The periodic save is built from the options, and the ports need the scheduler, so the order is
  // options, scheduler, ports, front end.
  const auto scheduler = PeriodicSyncScheduler::create(
      executor, runtime, frontend::periodicSave(frontend::makeServices(options)), nullptr);
  frontend::Ports ports;
  ports.store = boot.store;
  ports.errorReporter = reporter;
  ports.scheduler = scheduler;
  // The coordinator the launch starts is also the one the use cases tell of their own unmounts;
  // with two of them, an unmount of ours would look like one from outside.
  ports.selfBypass = coordinator;
  ports.selection = selection;
  const frontend::FrontEnd frontEnd = frontend::FrontEnd::build(ports, options, executor);

  SystemdHelperServiceController::Options unitOptions;
  // systemctl works on the units below this folder, where SetUp enabled the helper's unit, and
  // leaves those of the machine alone. The test is already root, so no elevating command is put in
  // front.
  unitOptions.root = sysroot_;
  unitOptions.elevator.clear();
  const auto processRunner = std::make_shared<SystemProcessRunner>();
  const auto service = std::make_shared<SystemdHelperServiceController>(processRunner, unitOptions);
  const auto defaults =
      std::make_shared<AppDefaults>(frontend::PreferencesFile(fs::path(home_) / ".config/Tolvane/preferences.json"));
  const auto notifier = RecordingNotificationBroadcaster::make(executor);
  int guards = 0;

  auto context = std::make_shared<AppContext>(executor);
  context->store = boot.store;
  context->runtimeStore = runtime;
  context->selection = selection;
  context->memoryMonitor = SystemMemoryMonitor::make(executor, runtime);
  context->usageWatcher = VolumesUsageWatcher::make(executor, boot.store, runtime);
  context->useCases = AppUseCases::from(frontEnd.operations());
  context->helperRegistrar = HelperRegistrar::make(
      executor, HelperRegistrar::Services{reporter, service, frontend::liveHelperPing(), processRunner, defaults,
                                          ::tolvane::test::helperProgram()});
  context->permissions =
      PermissionStatusController::make(executor, service, boot.volumeBackend, configuration.bypassesPermissionProbe);
  context->notifications = notifier;
  context->defaults = defaults;
  AppLaunchSequence::System deps;
  deps.launchMode = LaunchMode::production;
  deps.repositoryWatcher = RepositoryWatcher::make(executor, boot.store, boot.repository);
  deps.mountedVolumesWatcher = MountedVolumesWatcher::make(executor, boot.store, runtime);
  deps.unmountApprovalCoordinator = coordinator;
  deps.claimStore = frontEnd.claims();
  deps.syncScheduler = scheduler;
  // The launch takes whatever pointer the factory returns, so an int will do; the counter shows
  // that the factory is called once.
  deps.makeSuddenTerminationGuard = [&guards](std::shared_ptr<VolumeStore>,
                                              std::shared_ptr<VolumeRuntimeStore>) {
    ++guards;
    return std::make_shared<int>(0);
  };
  const auto sequence = AppLaunchSequence::make(context, std::move(deps));
  runToEnd(executor, *sequence);

  // The message is read only when there is a report, since message(0) has nothing to return from
  // an empty list.
  EXPECT_TRUE(reporter->reports.empty()) << (reporter->reports.empty() ? "" : reporter->message(0));
  EXPECT_TRUE(notifier->posted.get().empty());
  // The mount table is asked as well as the runtime store, so a state that was set without a real
  // mount does not pass.
  const auto entry = mountAt(volumePath_);
  ASSERT_TRUE(entry.has_value()) << "the volume is mounted";
  EXPECT_EQ(entry->source, "tolvane");
  EXPECT_EQ(entry->fileSystemType, "tmpfs");
  // The file was written to the plain folder, which the tmpfs now covers, so reading it here shows
  // that the content was copied in.
  EXPECT_EQ(test::readFile(volumePath_ + "/notes.txt"), "kept across mounts");
  EXPECT_TRUE(runtime->runtime(volume.id()).mountState.isMounted());
  EXPECT_TRUE(scheduler->isScheduled(volume.id()));
  // The 15 minutes set in the volume's options above, carried through the repository, the store
  // and the launch.
  EXPECT_EQ(scheduler->scheduledInterval(volume.id()), std::optional<async::Executor::Duration>(15min));
  EXPECT_TRUE(coordinator->isRunning());
  EXPECT_EQ(guards, 1);

  // The watchers and the session stop before the executor goes.
  coordinator->stop();
  scheduler->stopAll();
  // Lets jobs already posted run while the objects they use still exist.
  executor.runUntilIdle();
}

}  // namespace
}  // namespace tolvane::app
