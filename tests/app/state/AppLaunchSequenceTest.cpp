// The launch on virtual time, with mounts the test completes by hand, permissions it grants by
// hand, a delegate whose quit flag it sets, and a notifier that keeps what it is given: the single
// run, the default selection, the limit of four mounts, the quit wait, the failure notices, the
// save and the scheduling after the mounts, and in a production run the hooks it installs (the
// reconcile, the outside-unmount approval) and what it starts.
#include "app/state/AppLaunchSequence.h"
#include "app/support/AppDoubles.h"

#include "async/ManualExecutor.h"
#include "async/OneShot.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "core/persistence/InMemoryVolumeRepository.h"
#include "support/RecordingLogger.h"
#include "support/RecordingProcessRunner.h"
#include "support/TempDir.h"
#include "support/doubles/RecordingErrorReporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
using Action = UnmountApprovalCoordinator::Action;
using Kind = HelperServiceStatus::Kind;

// Mounts that run until the test ends them, in the order they were started.
class HandMounts {
 public:
  // One started mount. `end` stays empty until the coroutine is suspended and hands over its
  // one-shot; resuming that with true or false decides the mount's result.
  struct Call {
    Volume volume;
    bool silentErrors = false;
    std::optional<async::OneShot<bool>> end;
  };

  // The returned function holds a pointer to this object, so the HandMounts must outlive each
  // sequence that uses it.
  AppLaunchSequence::MountVolume function() {
    return [this](Volume volume, bool silentErrors) { return run(this, std::move(volume), silentErrors); };
  }

  // Lists mounts in starting order and keeps those that have ended, so it shows everything started
  // so far.
  [[nodiscard]] std::vector<std::string> startedPaths() const {
    std::vector<std::string> paths;
    for (const auto& call : calls) paths.push_back(call->volume.mountPath());
    return paths;
  }
  // Ends a mount with the given result, at most once per index. An index that was not started
  // throws from at(), so tests check the number of calls first where that matters.
  void finish(std::size_t index, bool mounted) { calls.at(index)->end->resume(mounted); }

  std::vector<std::shared_ptr<Call>> calls;

 private:
  // Static with by-value parameters, so the coroutine frame owns the volume and does not rely on
  // the lambda that called it. The call is recorded before the wait begins; finish(0, true) later
  // resumes the wait, and true becomes the result.
  static async::Task<bool> run(HandMounts* mounts, Volume volume, bool silentErrors) {
    auto call = std::make_shared<Call>(Call{std::move(volume), silentErrors, std::nullopt});
    mounts->calls.push_back(call);
    // Captures the shared pointer by value, so the call stays reachable even when `calls` grows
    // and moves its elements.
    auto keep = [call](async::OneShot<bool> end) { call->end.emplace(end); };
    co_return co_await async::awaitOneShot<bool>(std::move(keep));
  }
};

class KeepingNotifier final : public NotificationBroadcasting {
 public:
  void post(const std::string& title, const std::string& body) override { posted.emplace_back(title, body); }
  std::vector<std::pair<std::string, std::string>> posted;
};

class FakeDelegate final : public LaunchDelegate {
 public:
  // Keeps only the weak pointer it is given; the fixture's quitFlow member is what keeps the flow
  // alive for a later lock().
  void adoptQuitFlow(std::weak_ptr<QuitFlow> adopted) override {
    quitFlow = std::move(adopted);
    ++adoptions;
  }
  bool isQuitting() const override { return quitting; }

  std::weak_ptr<QuitFlow> quitFlow;
  int adoptions = 0;
  bool quitting = false;
};

// Enabled from the start unless a test says otherwise; counts its reads (the registrar and the
// permissions read it off the executor).
class EnabledService final : public HelperServiceController {
 public:
  HelperServiceStatus status() override {
    ++reads;
    return HelperServiceStatus::of(kind.load());
  }
  // Registering changes nothing, so the status moves only when a test sets `kind`.
  void register_() override {}
  void restart() override {}
  std::atomic<int> reads{0};
  std::atomic<Kind> kind{Kind::enabled};
};

// Grants full disk access at the first probe and ignores mount requests; the launch's mounts go
// through HandMounts instead.
class GrantingBackend final : public frontend::VolumeMounting {
 public:
  void create(const Volume&) override {}
  void unmount(const Volume&) override {}
  void remount(const Volume&) override {}
  bool probeFullDiskAccess() override { return true; }
};

// Holds the tests' memory queue: measurements wait until nobody runs them.
class IdleQueue final : public async::Dispatcher {
 public:
  void submit(async::Job job) override { jobs.push_back(std::move(job)); }
  std::vector<async::Job> jobs;
};

// The periodic saves never come due in these tests.
async::Task<void> noSave() { co_return; }

// No custom name is set, so a failure notice for such a volume names it by the last part of its
// path, such as "launch-c".
Volume volumeAt(const std::string& path, bool mountAtLaunch = true) {
  VolumeOptions options;
  options.mountAtLaunch = mountAtLaunch;
  return Volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, path, std::nullopt, options);
}

// A test calls setVolumes(), then make(), then start(), and from there moves the clock and ends
// mounts by hand. Flags such as `bypass` must be set before make(), which passes them on while
// building the objects.
class AppLaunchSequenceTest : public ::testing::Test {
 protected:
  // Ends the open mounts first, then asks the run to stop, then lets the executor finish both
  // while the fixture's members still exist. One test also calls it between its table rows.
  void TearDown() override {
    // Whatever still waits ends as cancelled once its owners are gone.
    for (auto& call : mounts.calls) {
      // A one-shot may be resumed only once, so mounts the test has already ended are left out.
      if (call->end && !call->end->isSettled()) call->end->resume(false);
    }
    if (runTask.valid() && !runTask.isReady()) runTask.requestStop();
    executor.runUntilIdle();
  }

  void setVolumes(std::vector<Volume> volumes) {
    // The repository takes its copy before the list is moved into the store; swapped round, it
    // would be given a moved-from list.
    repository = frontend::inMemoryRepository(volumes);
    store = std::make_shared<VolumeStore>(std::move(volumes), repository);
  }
  void setState(const Volume& volume, MountState state) {
    runtime->update(volume.id(), [state](VolumeRuntime& entry) { entry.mountState = state; });
  }

  std::shared_ptr<AppLaunchSequence> make(LaunchMode mode = LaunchMode::uiTest) {
    // Only fills in when there is no store yet. A second make() in the same test therefore works
    // on the same volumes, and also on the same selection and runtime states.
    if (!store) setVolumes({});
    permissions = PermissionStatusController::make(executor, service, std::make_shared<GrantingBackend>(), bypass);
    scheduler = PeriodicSyncScheduler::create(
        executor, runtime, [](std::shared_ptr<VolumeRuntimeStoring>, Volume) { return noSave(); }, nullptr);
    memory = SystemMemoryMonitor::make(
        executor, runtime,
        [this](std::uint64_t bytes) {
          // Counts how often a snapshot is taken, which is how the tests see the single refresh
          // after the mounts.
          ++snapshots;
          MemorySnapshot snapshot{};
          snapshot.ramDiskBytes = bytes;
          return snapshot;
        },
        [](const std::string&) { return true; });
    // Starts the count at the run itself, leaving out anything taken while the monitor was built.
    snapshots = 0;

    auto context = std::make_shared<AppContext>(executor);
    context->store = store;
    context->runtimeStore = runtime;
    context->selection = selection;
    context->memoryMonitor = memory;
    context->permissions = permissions;
    context->notifications = notifier;
    context->defaults = defaults;
    // A plain pointer to a fixture member, so the context must not be used after the fixture is
    // gone.
    context->surfaces = &surfaces;
    AppLaunchSequence::System deps;
    deps.launchMode = mode;
    deps.syncScheduler = scheduler;
    deps.mount = mounts.function();
    quitFlow->onStart = [this](std::vector<Volume> volumes) { quitRuns.push_back(std::move(volumes)); };
    deps.quitFlow = quitFlow;
    // Has to come before the moves below, since it still fills in both the context and the
    // dependencies.
    if (mode == LaunchMode::production) addSystemIntegration(*context, deps);
    auto sequence = AppLaunchSequence::make(std::move(context), std::move(deps));
    // Set before run(), which hands the quit flow to the delegate and asks it whether a quit is
    // under way.
    sequence->setAppDelegate(delegate);
    return sequence;
  }

  // Builds what only a production run uses and keeps a handle to each object in the fixture, so
  // tests can check what the sequence started.
  void addSystemIntegration(AppContext& context, AppLaunchSequence::System& deps) {
    registrar = HelperRegistrar::make(
        executor, HelperRegistrar::Services{
                      reporter, service, frontend::HelperPing([](auto) { return std::optional<HelperError>(); }),
                      std::make_shared<RecordingProcessRunner>(), defaults, folder.path() / "no-such-helper"});
    coordinator = UnmountApprovalCoordinator::make([] { return std::make_unique<test::OpenApprovalSession>(); });
    // The same folder is opened again under the helper's role in the outside-unmount test, which
    // is how the app side gets to see that claim.
    claims = std::make_shared<const frontend::VolumeClaims>(folder.path() / "claims", ClaimRole::app);
    mountedWatcher = MountedVolumesWatcher::make(
        executor, store, runtime, 3s, [this](const std::string& path) { return mountPoints.contains(path); });
    VolumesUsageWatcher::Options usageOptions;
    // Measurements are queued and not run, so the usage watcher can be enabled without reading a
    // disk.
    usageOptions.measurementQueue = std::make_shared<IdleQueue>();
    usageOptions.readUsage = [](const std::string&, bool) { return std::int64_t{0}; };
    usage = VolumesUsageWatcher::make(executor, store, runtime, usageOptions);
    repositoryWatcher = RepositoryWatcher::make(executor, store, repository);
    context.helperRegistrar = registrar;
    deps.unmountApprovalCoordinator = coordinator;
    deps.claimStore = claims;
    deps.mountedVolumesWatcher = mountedWatcher;
    context.usageWatcher = usage;
    deps.repositoryWatcher = repositoryWatcher;
    // Keeps the callback without calling it; the tests only check that the sequence subscribed.
    deps.activationSubscription = [this](std::function<void()> onActivated) { activation = std::move(onActivated); };
    deps.makeSuddenTerminationGuard = [this](std::shared_ptr<VolumeStore> guardedStore,
                                             std::shared_ptr<VolumeRuntimeStore> guardedRuntime) {
      guardStores.emplace_back(std::move(guardedStore), std::move(guardedRuntime));
      // Any non-null pointer will do, because the tests only compare the guard with nullptr.
      return std::make_shared<int>(7);
    };
    // Looks in the same set as the mounted-volumes watcher, so a path a test adds appears mounted
    // to both.
    deps.isMountPoint = [this](const std::string& path) { return mountPoints.contains(path); };
  }

  // Keeps the sequence alive while its run waits, as the composition root does.
  void start(std::shared_ptr<AppLaunchSequence> sequence) {
    // A further start() replaces both the sequence and its task, so the earlier run should have
    // ended by then.
    running = std::move(sequence);
    runTask = async::start(executor, [this] { return running->run(); });
    // On return the run has got as far as it can without time passing or a mount ending: it is
    // finished, or it waits for one of the two.
    executor.runUntilIdle();
  }

  // First among the members and so destroyed last, because nearly everything below is built on it.
  async::ManualExecutor executor;
  // Declared before `defaults`, whose preferences file lies inside this folder.
  test::TempDir folder{"launch-sequence"};
  std::shared_ptr<AppDefaults> defaults =
      std::make_shared<AppDefaults>(frontend::PreferencesFile(folder.path() / "preferences.json"));
  std::shared_ptr<VolumeRuntimeStore> runtime = std::make_shared<VolumeRuntimeStore>();
  std::shared_ptr<frontend::VolumeRepository> repository;
  std::shared_ptr<VolumeStore> store;
  std::shared_ptr<VolumeSelectionState> selection = std::make_shared<VolumeSelectionState>();
  std::shared_ptr<EnabledService> service = std::make_shared<EnabledService>();
  // True lets the launch go on without the permission wait. Tests about that wait set it to false
  // before make().
  bool bypass = true;
  std::shared_ptr<PermissionStatusController> permissions;
  std::shared_ptr<PeriodicSyncScheduler> scheduler;
  std::shared_ptr<SystemMemoryMonitor> memory;
  int snapshots = 0;
  HandMounts mounts;
  std::shared_ptr<KeepingNotifier> notifier = std::make_shared<KeepingNotifier>();
  std::shared_ptr<FakeDelegate> delegate = std::make_shared<FakeDelegate>();
  std::shared_ptr<test::FakeQuitFlow> quitFlow = std::make_shared<test::FakeQuitFlow>();
  test::FakeSurfaces surfaces;
  std::vector<std::vector<Volume>> quitRuns;

  std::shared_ptr<test::RecordingErrorReporter> reporter = std::make_shared<test::RecordingErrorReporter>();
  std::shared_ptr<HelperRegistrar> registrar;
  std::shared_ptr<UnmountApprovalCoordinator> coordinator;
  std::shared_ptr<const frontend::VolumeClaims> claims;
  std::shared_ptr<MountedVolumesWatcher> mountedWatcher;
  std::shared_ptr<VolumesUsageWatcher> usage;
  std::shared_ptr<RepositoryWatcher> repositoryWatcher;
  std::function<void()> activation;
  std::vector<std::pair<std::shared_ptr<VolumeStore>, std::shared_ptr<VolumeRuntimeStore>>> guardStores;
  // Paths that count as mount points. The set is consulted at each query, so a test can change it
  // in the middle of a run.
  std::set<std::string> mountPoints;

  // These two come last so that the waiting task is destroyed first and the sequence next, before
  // the objects both of them use.
  std::shared_ptr<AppLaunchSequence> running;
  async::Task<void> runTask;
};

TEST_F(AppLaunchSequenceTest, ASecondRunWhileTheFirstWaitsForPermissionsReturnsAtOnce) {
  setVolumes({volumeAt("/tmp/launch-a")});
  bypass = false;
  service->kind = Kind::notRegistered;
  const auto sequence = make();
  start(sequence);
  executor.advance(10s);
  EXPECT_FALSE(runTask.isReady()) << "the helper is not enabled: the wait goes on";
  // The flag is set when the run begins, not when it ends; that is what turns the second run away
  // during the wait.
  EXPECT_TRUE(sequence->didRun());

  auto second = async::start(executor, [&] { return sequence->run(); });
  // Checked before the executor runs again: the second run has to return without suspending even
  // once.
  EXPECT_TRUE(second.isReady());
  executor.runUntilIdle();
  EXPECT_TRUE(mounts.calls.empty());

  // Both permissions are needed to end the wait: the helper enabled and full disk access
  // overridden by the user. They are set directly on the controller, so one poll is enough to
  // notice them.
  permissions->helperStatus.set(HelperServiceStatus::of(Kind::enabled));
  permissions->userOverrodeFDA.set(true);
  executor.advance(AppLaunchSequence::kPollInterval);
  EXPECT_EQ(mounts.startedPaths(), std::vector<std::string>{"/tmp/launch-a"});
  // Launch mounts run with silent errors; a failure is reported by a notice instead.
  EXPECT_TRUE(mounts.calls[0]->silentErrors);
  mounts.finish(0, true);
  executor.runUntilIdle();
  EXPECT_TRUE(runTask.isReady());
  EXPECT_EQ(mounts.calls.size(), 1U) << "the second run mounted nothing";
}

// A masked unit keeps the launch waiting, but not for ever: unmasked and enabled in a terminal, the
// next look (every 5 s) ends the wait without the app being activated, and the launch mounts.
TEST_F(AppLaunchSequenceTest, TheWaitForAMaskedUnitEndsOnceItIsEnabledOutsideTheApp) {
  setVolumes({volumeAt("/tmp/launch-a")});
  bypass = false;
  service->kind = Kind::requiresApproval;
  const auto sequence = make();
  start(sequence);
  executor.advance(30s);
  EXPECT_FALSE(runTask.isReady());
  EXPECT_TRUE(mounts.calls.empty());
  const int readsWhileMasked = service->reads;
  // Thirty seconds at one look every five gives at least six reads.
  EXPECT_GE(readsWhileMasked, 6) << "looked at again every 5 s";
  EXPECT_FALSE(permissions->isRefreshing.get());

  service->kind = Kind::enabled;
  // Each look reads off the executor: let it land between the polls.
  for (int poll = 0; poll < 21 && mounts.calls.empty(); ++poll) {
    executor.advance(AppLaunchSequence::kPollInterval);
    executor.runUntilIdle();
  }
  // Fatal on purpose: without a started mount, finish(0) below would throw.
  ASSERT_EQ(mounts.startedPaths(), std::vector<std::string>{"/tmp/launch-a"});
  mounts.finish(0, true);
  executor.runUntilIdle();
  EXPECT_TRUE(runTask.isReady());
}

TEST_F(AppLaunchSequenceTest, ACancelledRunEndsItsPermissionWaitAndGoesOn) {
  setVolumes({volumeAt("/tmp/launch-a")});
  bypass = false;
  const auto sequence = make();
  start(sequence);
  executor.advance(1s);
  ASSERT_FALSE(runTask.isReady());
  // Stopping ends the permission wait, but the run still returns normally, which is why reading
  // its result must not throw. The volume is marked for launch and must stay unmounted all the
  // same.
  runTask.requestStop();
  executor.runUntilIdle();
  EXPECT_TRUE(runTask.isReady());
  EXPECT_NO_THROW(runTask.result());
  EXPECT_TRUE(mounts.calls.empty()) << "a cancelled launch starts no mounts";
}

TEST_F(AppLaunchSequenceTest, NoVolumesSelectsMountsSavesAndSchedulesNothing) {
  // No setVolumes() here, so make() builds an empty store.
  const auto sequence = make();
  start(sequence);
  ASSERT_TRUE(runTask.isReady());
  EXPECT_EQ(selection->selectedID.get(), std::nullopt);
  EXPECT_TRUE(mounts.calls.empty());
  // The revision is how the tests see a save: 0 means none took place, and a launch that mounted
  // volumes brings it to 1.
  EXPECT_EQ(store->baselineRevision(), 0U) << "nothing saved";
  EXPECT_EQ(snapshots, 0);
}

TEST_F(AppLaunchSequenceTest, TheFirstVolumeIsSelectedOnlyWhenNothingIs) {
  const Volume first = volumeAt("/tmp/launch-a", false);
  const Volume second = volumeAt("/tmp/launch-b", false);
  setVolumes({first, second});
  start(make());
  EXPECT_EQ(selection->selectedID.get(), first.id());

  selection->select(second.id());
  // A new sequence over the same store and selection, so it meets the choice the user made after
  // the first run.
  start(make());
  EXPECT_EQ(selection->selectedID.get(), second.id()) << "an existing selection stays";
}

// Six volumes for four places: a to d start at once. Ending index 0 starts e as index 4, and
// ending index 2 starts f as index 5, so a place is freed by whichever mount ends, not by the
// oldest.
TEST_F(AppLaunchSequenceTest, AtMostFourMountsRunAndEachEndStartsTheNext) {
  std::vector<Volume> volumes;
  for (const char* name : {"a", "b", "c", "d", "e", "f"})
    volumes.push_back(volumeAt(std::string("/tmp/launch-") + name));
  setVolumes(volumes);
  start(make());
  EXPECT_EQ(mounts.startedPaths(),
            (std::vector<std::string>{"/tmp/launch-a", "/tmp/launch-b", "/tmp/launch-c", "/tmp/launch-d"}));
  mounts.finish(0, true);
  executor.runUntilIdle();
  ASSERT_EQ(mounts.calls.size(), 5U);
  EXPECT_EQ(mounts.calls[4]->volume.mountPath(), "/tmp/launch-e");
  mounts.finish(2, true);
  executor.runUntilIdle();
  ASSERT_EQ(mounts.calls.size(), 6U);
  EXPECT_EQ(mounts.calls[5]->volume.mountPath(), "/tmp/launch-f");
  // Five of the six have ended now, and the run must still wait for f before it saves and takes
  // its snapshot.
  for (std::size_t index : {1U, 3U, 4U}) mounts.finish(index, true);
  executor.runUntilIdle();
  EXPECT_FALSE(runTask.isReady());
  mounts.finish(5, true);
  executor.runUntilIdle();
  EXPECT_TRUE(runTask.isReady());
  EXPECT_TRUE(notifier->posted.empty());
  EXPECT_EQ(store->baselineRevision(), 1U) << "the store is saved once after the mounts";
  EXPECT_EQ(snapshots, 1) << "one fresh memory snapshot after the mounts";
}

// Of the four volumes, b fails on its option, and c and d on their state: one is already mounted,
// the other still mounting. That leaves a.
TEST_F(AppLaunchSequenceTest, OnlyUnmountedLaunchVolumesAreMounted) {
  const Volume launch = volumeAt("/tmp/launch-a");
  const Volume notAtLaunch = volumeAt("/tmp/launch-b", false);
  const Volume alreadyMounted = volumeAt("/tmp/launch-c");
  const Volume mounting = volumeAt("/tmp/launch-d");
  setVolumes({launch, notAtLaunch, alreadyMounted, mounting});
  setState(alreadyMounted, MountState::mounted());
  setState(mounting, MountState::mountingFromDisk(10));
  start(make());
  EXPECT_EQ(mounts.startedPaths(), std::vector<std::string>{"/tmp/launch-a"});
}

TEST_F(AppLaunchSequenceTest, AQuitUnderWayHoldsEveryFurtherStart) {
  std::vector<Volume> volumes;
  for (const char* name : {"a", "b", "c", "d", "e"}) volumes.push_back(volumeAt(std::string("/tmp/launch-") + name));
  setVolumes(volumes);
  // Set before the run begins, so even the first four starts have to wait.
  delegate->quitting = true;
  start(make());
  executor.advance(5s);
  EXPECT_TRUE(mounts.calls.empty()) << "no mount starts while the quit is under way";

  delegate->quitting = false;
  // The quit flag is polled, so one interval after it clears the four free places are filled.
  executor.advance(AppLaunchSequence::kPollInterval);
  ASSERT_EQ(mounts.calls.size(), 4U);

  delegate->quitting = true;
  // Frees a place while a quit is under way; the free place alone must not start the fifth mount.
  mounts.finish(0, true);
  executor.advance(5s);
  EXPECT_EQ(mounts.calls.size(), 4U) << "the fifth waits for the quit";
  delegate->quitting = false;
  executor.advance(AppLaunchSequence::kPollInterval);
  EXPECT_EQ(mounts.calls.size(), 5U);
}

TEST_F(AppLaunchSequenceTest, EachFailedMountPostsOneNoticeInTheOrderTheyEnd) {
  Volume first = volumeAt("/tmp/launch-a");
  // The angle brackets must arrive in the notice exactly as typed, so the name is not escaped on
  // the way.
  first.customName = "Alpha <1>";
  const Volume second = volumeAt("/tmp/launch-b");
  const Volume third = volumeAt("/tmp/launch-c");
  setVolumes({first, second, third});
  start(make());
  ASSERT_EQ(mounts.calls.size(), 3U);
  // The third volume fails first and its notice is posted before the others end. The second
  // succeeds and posts nothing, so the list holds launch-c and then Alpha.
  mounts.finish(2, false);
  executor.runUntilIdle();
  mounts.finish(1, true);
  mounts.finish(0, false);
  executor.runUntilIdle();
  ASSERT_TRUE(runTask.isReady());
  const std::string title(NotificationBroadcasting::kMountFailureTitle);
  EXPECT_EQ(notifier->posted, (std::vector<std::pair<std::string, std::string>>{
                                  {title, "launch-c: Auto-mount on launch failed. See app for details."},
                                  {title, "Alpha <1>: Auto-mount on launch failed. See app for details."}}));
}

// The first row meets every condition and each later row breaks one: not mounted, saving off,
// periodic saving off, or in the middle of a save. Only the first may get a timer.
TEST_F(AppLaunchSequenceTest, WithoutLaunchVolumesNothingIsSavedAndOnlyMountedPeriodicVolumesAreScheduled) {
  struct Case {
    const char* path;
    bool periodic;
    bool sync;
    MountState state;
    bool scheduled;
  };
  const std::vector<Case> cases{
      {"/tmp/launch-mounted", true, true, MountState::mounted(), true},
      {"/tmp/launch-unmounted", true, true, MountState::unmounted(), false},
      {"/tmp/launch-sync-off", true, false, MountState::mounted(), false},
      {"/tmp/launch-periodic-off", false, true, MountState::mounted(), false},
      {"/tmp/launch-saving", true, true, MountState::syncing(40), false},
  };
  std::vector<Volume> volumes;
  for (const auto& row : cases) {
    // Not marked for launch, so the run mounts nothing and goes straight on to the scheduling.
    Volume volume = volumeAt(row.path, false);
    volume.options.periodicSyncEnabled = row.periodic;
    volume.options.syncEnabled = row.sync;
    volume.options.periodicSyncIntervalMinutes = 15;
    volumes.push_back(volume);
  }
  setVolumes(volumes);
  // The states have to be in place before the run, which reads them when it decides what to
  // schedule.
  for (std::size_t index = 0; index < cases.size(); ++index) setState(volumes[index], cases[index].state);
  start(make());
  ASSERT_TRUE(runTask.isReady());
  for (std::size_t index = 0; index < cases.size(); ++index) {
    EXPECT_EQ(scheduler->isScheduled(volumes[index].id()), cases[index].scheduled) << cases[index].path;
  }
  EXPECT_EQ(store->baselineRevision(), 0U) << "nothing saved";
  EXPECT_EQ(snapshots, 0);
}

TEST_F(AppLaunchSequenceTest, TheSchedulingWaitsOutAQuitAfterTheMounts) {
  // Already mounted and not a launch volume, so the scheduling is the only step the quit can hold
  // up here.
  Volume volume = volumeAt("/tmp/launch-a", false);
  volume.options.periodicSyncEnabled = true;
  volume.options.periodicSyncIntervalMinutes = 15;
  setVolumes({volume});
  setState(volume, MountState::mounted());
  delegate->quitting = true;
  start(make());
  executor.advance(2s);
  EXPECT_FALSE(scheduler->isScheduled(volume.id()));
  delegate->quitting = false;
  executor.advance(AppLaunchSequence::kPollInterval);
  EXPECT_TRUE(runTask.isReady());
  EXPECT_TRUE(scheduler->isScheduled(volume.id()));
}

TEST_F(AppLaunchSequenceTest, TheQuitRoadIsHandedToTheDelegateOnce) {
  const Volume volume = volumeAt("/tmp/launch-a", false);
  setVolumes({volume});
  const auto sequence = make();
  start(sequence);
  EXPECT_EQ(delegate->adoptions, 1);
  const auto handed = delegate->quitFlow.lock();
  // The delegate holds a weak pointer, so the lock works because the fixture still owns the flow.
  ASSERT_EQ(handed, quitFlow);

  // Reaches the recorder that make() put on the fake flow, which shows the handed-over object is
  // the one that was wired up.
  handed->startForTermination({volume});
  ASSERT_EQ(quitRuns.size(), 1U);
  EXPECT_EQ(quitRuns[0], std::vector<Volume>{volume});

  // The same sequence again: it has already run, so it returns before it would hand anything over.
  start(sequence);
  EXPECT_EQ(delegate->adoptions, 1) << "a second run hands nothing over again";
}

TEST_F(AppLaunchSequenceTest, WithoutADelegateNothingIsHandedOverAndNoQuitWaitHolds) {
  setVolumes({volumeAt("/tmp/launch-a")});
  const auto sequence = make();
  // Takes back the delegate that make() has set. With nobody to ask about a quit, the launch must
  // mount straight away instead of waiting.
  sequence->setAppDelegate({});
  start(sequence);
  EXPECT_EQ(delegate->adoptions, 0);
  EXPECT_TRUE(delegate->quitFlow.expired());
  EXPECT_EQ(mounts.calls.size(), 1U);
}

TEST_F(AppLaunchSequenceTest, OutsideProductionNothingOfTheSystemStarts) {
  setVolumes({volumeAt("/tmp/launch-a", false)});
  const auto sequence = make(LaunchMode::uiTest);
  start(sequence);
  EXPECT_FALSE(memory->isRunning());
  EXPECT_EQ(sequence->suddenTerminationGuard(), nullptr);
  // Not even the helper's status is read outside production when the permission check is bypassed.
  EXPECT_EQ(service->reads.load(), 0);
}

TEST_F(AppLaunchSequenceTest, AProductionRunStartsTheSystemIntegrationBeforeItMounts) {
  const Volume volume = volumeAt("/tmp/launch-a");
  setVolumes({volume});
  // Makes the permissions come from an actual refresh: the service reports enabled and the backend
  // grants disk access, so the wait ends without help from the test.
  bypass = false;
  const auto sequence = make(LaunchMode::production);
  start(sequence);
  EXPECT_GE(service->reads.load(), 2) << "the registrar's check and the permission refresh read the unit";
  EXPECT_TRUE(permissions->allGranted());
  EXPECT_TRUE(permissions->activationObserverInstalled.get());
  EXPECT_TRUE(activation);
  EXPECT_TRUE(memory->isRunning());
  EXPECT_TRUE(coordinator->isRunning());
  ASSERT_EQ(guardStores.size(), 1U);
  EXPECT_EQ(guardStores[0].first, store);
  EXPECT_EQ(guardStores[0].second, runtime);
  EXPECT_NE(sequence->suddenTerminationGuard(), nullptr);
  EXPECT_TRUE(mountedWatcher->isRunning());
  EXPECT_TRUE(usage->isEnabled());
  // The mount is still open at this point, so nothing checked above had to wait for a mount to
  // end.
  EXPECT_EQ(mounts.startedPaths(), std::vector<std::string>{"/tmp/launch-a"});
}

// In the tray the main window waits for a click: a setup (or the helper's alert) that needs the user
// opens it, once, instead of waiting unseen; a window already shown is left as it is.
TEST_F(AppLaunchSequenceTest, ASetupThatWaitsForTheUserOpensTheClosedMainWindowOnce) {
  struct Case {
    const char* what;
    Kind helper;
    bool windowShown;
    bool alertRaised;
    int opened;
  };
  for (const Case c : std::vector<Case>{{"helper not set up, window closed", Kind::notRegistered, false, false, 1},
                                        {"helper masked, window closed", Kind::requiresApproval, false, false, 1},
                                        {"helper not set up, window shown", Kind::notRegistered, true, false, 0},
                                        {"all granted, window closed", Kind::enabled, false, false, 0},
                                        {"all granted, the helper's alert up", Kind::enabled, false, true, 1}}) {
    SCOPED_TRACE(c.what);
    // Ends the previous row's run before its sequence is replaced. On the first row there is no
    // task and no mount, so it has no effect.
    TearDown();
    setVolumes({volumeAt("/tmp/launch-a", false)});
    bypass = false;
    service->kind = c.helper;
    int opened = 0;
    // Turns visible as soon as the sequence has opened the window. Later polls during the ten
    // seconds then find it shown, and the count has to stay at one.
    surfaces.mainWindowVisible = [&] { return c.windowShown || opened > 0; };
    surfaces.onOpenMainWindow = [&] { ++opened; };
    const auto sequence = make(LaunchMode::production);
    // The registrar only exists after make(), and the alert has to be up before the run looks for
    // it.
    if (c.alertRaised) registrar->showingAlert.set(true);
    start(sequence);
    executor.advance(10s);
    executor.runUntilIdle();
    EXPECT_EQ(opened, c.opened);
    // The callbacks refer to this row's locals, while `surfaces` lives on, so they must be gone
    // before the row ends.
    surfaces.mainWindowVisible = nullptr;
    surfaces.onOpenMainWindow = nullptr;
  }
}

// With saving off, each state listed is approved. With saving on, a transition is refused as
// already in flight, mounted is refused with a save, and unmounted is approved because nothing is
// left to save.
TEST_F(AppLaunchSequenceTest, TheOutsideUnmountDecisionFollowsSyncAndState) {
  struct Case {
    bool sync;
    MountState state;
    Action action;
  };
  const std::vector<Case> cases{
      {false, MountState::mounted(), Action::approve},
      {false, MountState::syncing(20), Action::approve},
      {false, MountState::unmounted(), Action::approve},
      {true, MountState::mountingFromDisk(5), Action::dissentAlreadyInFlight},
      {true, MountState::unmountingToDisk(5), Action::dissentAlreadyInFlight},
      {true, MountState::syncing(5), Action::dissentAlreadyInFlight},
      {true, MountState::mounted(), Action::dissentAndStartSave},
      {true, MountState::unmounted(), Action::approve},
  };
  Volume volume = volumeAt("/tmp/launch-a", false);
  setVolumes({volume});
  start(make(LaunchMode::production));
  // The production run installs this hook; calling it while empty would throw, hence the fatal
  // check.
  ASSERT_TRUE(coordinator->decideAction);
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.state.stateName()) + (row.sync ? " sync on" : " sync off"));
    // Changes only the local copy, not the store's, so the decision has to use the options of the
    // volume it is given. The state comes from the runtime store by id.
    volume.options.syncEnabled = row.sync;
    setState(volume, row.state);
    EXPECT_EQ(coordinator->decideAction(volume), row.action);
  }
}

// The app cannot refuse on Linux: it says the helper saves the volume only when the helper's guard
// shows (the volume is back on its path, or the helper's save job holds its claim); otherwise it
// says the content left with the unmount.
TEST_F(AppLaunchSequenceTest, AnOutsideUnmountIsLoggedOnceAndTheNoticeSaysWhetherAGuardSavesIt) {
  const std::string path = (folder.path() / "volume").string();
  std::filesystem::create_directories(path);
  Volume volume = volumeAt(path, false);
  volume.customName = "Work";
  setVolumes({volume});
  setState(volume, MountState::mounted());
  start(make(LaunchMode::production));
  // Taken while the volume is mounted, and compared after each row to show that the app left the
  // runtime entry alone.
  const auto before = runtime->runtime(volume.id());
  const std::string saving(frontend::kDissentText);
  const std::string lost(AppLaunchSequence::kUnsavedOutsideUnmountText);

  struct Case {
    const char* what;
    std::function<void()> guard;  // what the helper does meanwhile
    std::chrono::milliseconds after;
    std::string notice;
  };
  // Declared outside the rows because a claim must last while the app looks for it; each row
  // starts by resetting it.
  std::optional<VolumeUnmountClaimStore> helperJob;
  const std::vector<Case> cases = {
      {"no guard: nothing comes back and nobody claims it", [] {}, 2s, lost},
      {"the guard puts the volume back", [&] { mountPoints.insert(path); }, 300ms, saving},
      {"the guard's save job claims it (the volume could not be put back)",
       [&] {
         // Opens the folder the app's own claims object reads, but under the helper job's role, as
         // another process would.
         helperJob.emplace((folder.path() / "claims").string(), ClaimRole::helperJob);
         (void)helperJob->claim(volume.id(), "external-unmount-save");
       },
       300ms, saving},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    notifier->posted.clear();
    mountPoints.clear();
    helperJob.reset();
    const auto logger = std::make_shared<RecordingLogger>();
    // The log is swapped for this one call, so the lines counted below come from the handling of
    // the request itself and not from the later notice.
    const Action action = Log::withSwappedSharedLog(logger, [&] { return coordinator->handleUnmountRequest(path); });
    EXPECT_EQ(action, Action::dissentAndStartSave);
    // Runs what is ready without moving the clock, so a notice posted without waiting for the
    // guard would show here.
    executor.runUntilIdle();
    EXPECT_TRUE(notifier->posted.empty()) << "the notice waits for the guard";
    c.guard();
    // A guard that shows up is noticed within 300 ms; with none, the notice about lost content
    // takes up to 2 s, since absence can only be told by waiting.
    executor.advance(c.after);
    EXPECT_EQ(notifier->posted, (std::vector<std::pair<std::string, std::string>>{{"Work", c.notice}}));
    // Leaves time for a second notice, for instance a late "lost" after "saving" has already been
    // posted.
    executor.advance(3s);
    EXPECT_EQ(notifier->posted.size(), 1U) << "one notice per unmount";
    EXPECT_EQ(runtime->runtime(volume.id()), before) << "the app changes no runtime: it starts no save";
    EXPECT_TRUE(mounts.calls.empty());
    int hookLines = 0;
    for (const auto& line : logger->lines()) {
      if (line.message.find("the app starts nothing") != std::string::npos) ++hookLines;
    }
    EXPECT_EQ(hookLines, 1);
  }
}

TEST_F(AppLaunchSequenceTest, TheReconcileHandlerInstalledInProductionFollowsTheNewList) {
  const Volume kept = volumeAt("/tmp/launch-kept", false);
  const Volume removed = volumeAt("/tmp/launch-removed", false);
  setVolumes({kept, removed});
  // Gives the volume a runtime entry, so that dropping the entry on removal can be seen below.
  setState(removed, MountState::mounted());
  selection->select(kept.id());
  start(make(LaunchMode::production));

  const Volume addedMounted = volumeAt("/tmp/launch-added-mounted", false);
  const Volume addedPlain = volumeAt("/tmp/launch-added-plain", false);
  // The kept volume's path is listed too although its runtime says unmounted; a handler that
  // checked every volume rather than the added ones would mark it as mounted.
  mountPoints = {"/tmp/launch-added-mounted", "/tmp/launch-kept"};
  store->reconcile({kept, addedMounted, addedPlain}, {kept, addedMounted, addedPlain});
  EXPECT_TRUE(runtime->runtime(addedMounted.id()).mountState.isMounted());
  EXPECT_TRUE(runtime->runtime(addedPlain.id()).mountState.isUnmounted());
  EXPECT_TRUE(runtime->runtime(kept.id()).mountState.isUnmounted()) << "only added volumes are marked";
  EXPECT_FALSE(runtime->runtimes().contains(removed.id())) << "the removed volume's runtime is dropped";
  EXPECT_EQ(selection->selectedID.get(), kept.id()) << "another volume's removal leaves the selection";

  // This time the kept volume is missing from the list, and it is the selected one, so the
  // selection has to be cleared.
  store->reconcile({addedMounted, addedPlain}, {addedMounted, addedPlain});
  EXPECT_EQ(selection->selectedID.get(), std::nullopt) << "the selected volume was removed";
}

TEST_F(AppLaunchSequenceTest, TheReconcileHandlerDoesNothingOnceTheRuntimeStoreIsGone) {
  auto runtimes = std::make_shared<VolumeRuntimeStore>();
  const Volume volume = volumeAt("/tmp/launch-a", false);
  selection->select(volume.id());
  const auto handler =
      AppLaunchSequence::reconcileHandler(runtimes, selection, [](const std::string&) { return true; });
  // Drops the test's only reference. The handler must not own the store, or it would still be
  // alive in the call below.
  runtimes.reset();
  handler({volume}, {});
  // The selection object itself still exists, so an unchanged selection shows that the handler
  // returned before touching it.
  EXPECT_EQ(selection->selectedID.get(), volume.id());
}

}  // namespace
}  // namespace tolvane::app
