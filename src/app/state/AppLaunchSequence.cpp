#include "app/state/AppLaunchSequence.h"

#include "async/Cancelled.h"
#include "async/OneShot.h"
#include "async/Sleep.h"
#include "platform/MountPointProbe.h"
#include "usecases/MountPathBookmarks.h"

#include <deque>
#include <exception>
#include <optional>
#include <set>
#include <utility>

namespace tolvane::app {
namespace {

struct MountOutcome {
  std::string name;
  bool mounted = false;
};

// The launch mounts that have finished and wait to be handled, in the order they finished, and the
// run waiting for the next one.
struct MountCompletions {
  std::deque<MountOutcome> finished;
  std::optional<async::OneShot<>> waiter;

  void add(MountOutcome outcome) {
    finished.push_back(std::move(outcome));
    if (!waiter) return;
    const async::OneShot<> wake = std::move(*waiter);
    waiter.reset();
    wake.resume();
  }
};

async::Task<void> mountOne(AppLaunchSequence::MountVolume mount, Volume volume,
                           std::shared_ptr<MountCompletions> completions) {
  std::string name = volume.name();
  bool mounted = false;
  try {
    auto mounting = mount(std::move(volume), true);
    mounted = co_await mounting;
  } catch (...) {
    // The use case reports its own failures; one that escapes (or a cancelled launch) counts as
    // not mounted.
    mounted = false;
  }
  completions->add(MountOutcome{std::move(name), mounted});
}

}  // namespace

std::shared_ptr<AppLaunchSequence> AppLaunchSequence::make(async::Executor& executor, Dependencies dependencies) {
  return std::shared_ptr<AppLaunchSequence>(new AppLaunchSequence(executor, std::move(dependencies)));
}

async::Task<void> AppLaunchSequence::run() {
  if (didRun_) co_return;
  didRun_ = true;
  const std::weak_ptr<AppLaunchSequence> weak = weak_from_this();
  co_await runSteps(weak);
}

async::Task<void> AppLaunchSequence::runSteps(std::weak_ptr<AppLaunchSequence> weak) {
  bool production = false;
  {
    const auto self = weak.lock();
    if (!self) co_return;
    self->selectFirstVolume();
    self->handOver();
    self->wireQuitFlow();
    production = self->deps_.launchMode == LaunchMode::production;
  }
  // Each step ends early on a cancellation, and the launch goes on with the next one.
  if (production) {
    try {
      co_await integrateWithSystem(weak);
    } catch (const async::Cancelled&) {}
  }
  try {
    co_await waitForPermissions(weak);
  } catch (const async::Cancelled&) {}
  try {
    co_await mountAtLaunch(weak);
  } catch (const async::Cancelled&) {}
  try {
    co_await waitWhileQuitting(weak);
  } catch (const async::Cancelled&) {}
  try {
    co_await schedulePeriodicSaves(weak);
  } catch (const async::Cancelled&) {}
}

void AppLaunchSequence::selectFirstVolume() {
  if (!deps_.selection || !deps_.store) return;
  if (deps_.selection->selectedID.get()) return;
  const auto volumes = deps_.store->volumes();
  if (!volumes.empty()) deps_.selection->select(volumes.front().id());
}

void AppLaunchSequence::handOver() {
  const auto delegate = appDelegate_.lock();
  if (!delegate) return;
  delegate->adoptSharedState(deps_.store, deps_.syncScheduler, deps_.runtimeStore);
}

void AppLaunchSequence::wireQuitFlow() {
  const auto delegate = appDelegate_.lock();
  if (!delegate) return;
  const QuitFlowWiring& quit = deps_.quitFlow;
  if (quit.installSheetActions) quit.installSheetActions();
  delegate->setStartQuitFlow([start = quit.startForTermination](std::vector<Volume> volumes) {
    if (start) start(std::move(volumes));
  });
  if (quit.setAfterStay) {
    // The user stays: the delegate no longer quits, and the Dock presence follows the windows again.
    quit.setAfterStay([delegateRef = appDelegate_, defaults = deps_.defaults,
                       hasVisibleMainWindow = deps_.hasVisibleMainWindow,
                       updateActivationPolicy = deps_.updateActivationPolicy] {
      if (const auto strong = delegateRef.lock()) strong->setQuitting(false);
      const bool menuBarMode = defaults && defaults->boolValue(DefaultsKey::menuBarMode).value_or(false);
      const bool windowVisible = hasVisibleMainWindow && hasVisibleMainWindow();
      if (updateActivationPolicy) updateActivationPolicy(menuBarMode, windowVisible);
    });
  }
  if (quit.setStopApproval) {
    quit.setStopApproval([coordinator = std::weak_ptr(deps_.unmountApprovalCoordinator)] {
      if (const auto strong = coordinator.lock()) strong->stop();
    });
  }
}

async::Task<void> AppLaunchSequence::integrateWithSystem(std::weak_ptr<AppLaunchSequence> weak) {
  std::shared_ptr<HelperRegistrar> registrar;
  if (const auto self = weak.lock()) registrar = self->deps_.helperRegistrar;
  if (registrar) {
    auto checking = registrar->checkAtLaunch();
    co_await checking;
  }
  std::shared_ptr<PermissionStatusController> permissions;
  if (const auto self = weak.lock()) permissions = self->deps_.permissions;
  if (permissions) {
    auto refreshing = permissions->refresh();
    co_await refreshing;
  }

  const auto self = weak.lock();
  if (!self) co_return;
  Dependencies& deps = self->deps_;
  if (deps.permissions && deps.activationSubscription) {
    deps.permissions->installActivationObserver(deps.activationSubscription);
  }
  if (deps.memoryMonitor) deps.memoryMonitor->start(deps.store);
  if (deps.unmountApprovalCoordinator) {
    self->installApprovalHooks();
    deps.unmountApprovalCoordinator->start();
  }
  if (deps.makeSuddenTerminationGuard) {
    self->suddenTerminationGuard_ = deps.makeSuddenTerminationGuard(deps.store, deps.runtimeStore);
  }
  if (deps.store) deps.store->setOnReconcile(reconcileHandler(deps.runtimeStore, deps.selection, deps.isMountPoint));
  if (deps.repositoryWatcher) deps.repositoryWatcher->start();
  if (deps.mountedVolumesWatcher) deps.mountedVolumesWatcher->start();
  // Starting it again would do nothing: it enables itself once.
  if (deps.usageWatcher) deps.usageWatcher->start();
  log()->info("System integration started");
}

void AppLaunchSequence::installApprovalHooks() {
  UnmountApprovalCoordinator& coordinator = *deps_.unmountApprovalCoordinator;
  coordinator.resolveVolume = UnmountApprovalCoordinator::volumeAtCanonicalPath(deps_.store);
  coordinator.decideAction = UnmountApprovalCoordinator::policyOver(deps_.runtimeStore);
  coordinator.claimState = UnmountApprovalCoordinator::claimsIn(deps_.claimStore);
  coordinator.onStartSave = outsideUnmountSaveHook();
  std::function<bool(const Volume&)> guardSaves = deps_.guardSaves;
  if (!guardSaves) {
    guardSaves = [probe = deps_.isMountPoint,
                  claims = std::weak_ptr<frontend::VolumeUnmountClaimStore>(deps_.claimStore)](const Volume& volume) {
      const bool back = probe ? probe(volume.mountPath()) : MountPointProbe::isMountPoint(volume.mountPath());
      if (back) return true;
      const auto store = claims.lock();
      if (!store) return false;
      const frontend::ClaimState state = store->state(volume.id());
      return state.kind == frontend::ClaimState::Case::heldByOther && state.holder.role == ClaimRole::helperJob;
    };
  }
  coordinator.onDissentNotice = dissentNotifier(executor_, deps_.notificationBroadcaster, std::move(guardSaves));
}

async::Task<void> AppLaunchSequence::waitForPermissions(std::weak_ptr<AppLaunchSequence> weak) {
  for (std::size_t polls = 0;; ++polls) {
    std::shared_ptr<PermissionStatusController> permissions;
    {
      const auto self = weak.lock();
      if (!self || !self->deps_.permissions || self->deps_.permissions->allGranted()) co_return;
      permissions = self->deps_.permissions;
    }
    if (polls == 0) {
      log()->info("Waiting for the setup: helper " + HelperRegistrar::statusDescription(permissions->helperStatus.get()));
    }
    // Looked at again now and then: a setup finished in a terminal (a service unmasked and
    // enabled, a helper started by hand) ends the wait without the app being activated.
    if (polls > 0 && polls % kPollsPerRefresh == 0 && !permissions->isRefreshing.get()) {
      auto refreshing = permissions->refreshQuietly();
      co_await refreshing;
    }
    permissions.reset();
    if (async::isCancellationRequested()) co_return;
    try {
      co_await async::sleepFor(kPollInterval);
    } catch (const async::Cancelled&) {
      co_return;
    }
  }
}

async::Task<void> AppLaunchSequence::waitWhileQuitting(std::weak_ptr<AppLaunchSequence> weak) {
  for (;;) {
    {
      const auto self = weak.lock();
      if (!self || !self->quitUnderWay()) co_return;
    }
    if (async::isCancellationRequested()) co_return;
    try {
      co_await async::sleepFor(kPollInterval);
    } catch (const async::Cancelled&) {
      co_return;
    }
  }
}

bool AppLaunchSequence::quitUnderWay() const {
  const auto delegate = appDelegate_.lock();
  return delegate && delegate->isQuitting();
}

async::Task<void> AppLaunchSequence::mountAtLaunch(std::weak_ptr<AppLaunchSequence> weak) {
  std::vector<Volume> pending;
  {
    const auto self = weak.lock();
    if (!self || !self->deps_.store || !self->deps_.runtimeStore || !self->deps_.mount) co_return;
    // Folders moved since the last run are followed before anything is mounted at them.
    (void)MountPathBookmarks::reconcileAll(*self->deps_.store);
    for (const Volume& volume : self->deps_.store->volumes()) {
      if (volume.options.mountAtLaunch && self->deps_.runtimeStore->runtime(volume.id()).mountState.isUnmounted()) {
        pending.push_back(volume);
      }
    }
  }
  if (pending.empty()) co_return;

  const auto completions = std::make_shared<MountCompletions>();
  std::size_t next = 0;
  std::size_t running = 0;
  bool cancelled = false;
  while (next < pending.size() || running > 0) {
    // Start mounts up to the limit, in list order; each waits out a quit first.
    while (running < kMaxConcurrentMounts && next < pending.size()) {
      co_await waitWhileQuitting(weak);
      if (async::isCancellationRequested()) {
        cancelled = true;
        break;
      }
      MountVolume mount;
      if (const auto self = weak.lock()) {
        mount = self->deps_.mount;
      } else {
        co_return;
      }
      Volume volume = pending[next++];
      ++running;
      // Runs on by itself; its end lands in `completions`.
      auto child = mountOne(std::move(mount), std::move(volume), completions);
    }
    if (cancelled || running == 0) break;

    if (completions->finished.empty()) {
      auto keep = [completions](async::OneShot<> waiter) { completions->waiter.emplace(std::move(waiter)); };
      try {
        co_await async::awaitOneShot<void>(std::move(keep));
      } catch (const async::Cancelled&) {
        cancelled = true;
        break;
      }
    }
    const MountOutcome outcome = std::move(completions->finished.front());
    completions->finished.pop_front();
    --running;
    if (!outcome.mounted) {
      const auto self = weak.lock();
      if (!self) co_return;
      if (self->deps_.notificationBroadcaster) {
        postMountFailure(*self->deps_.notificationBroadcaster, outcome.name, kMountFailureMessage);
      }
    }
  }
  const auto self = weak.lock();
  if (!self) co_return;
  if (cancelled) log()->info("Launch mounts cancelled; the remaining volumes were not started");
  if (self->deps_.memoryMonitor) self->deps_.memoryMonitor->refresh();
  self->deps_.store->save();
}

async::Task<void> AppLaunchSequence::schedulePeriodicSaves(std::weak_ptr<AppLaunchSequence> weak) {
  std::vector<Volume> due;
  std::shared_ptr<PeriodicSyncScheduler> scheduler;
  std::shared_ptr<VolumeStore> store;
  {
    const auto self = weak.lock();
    if (!self || !self->deps_.syncScheduler || !self->deps_.store || !self->deps_.runtimeStore) co_return;
    scheduler = self->deps_.syncScheduler;
    store = self->deps_.store;
    for (const Volume& volume : store->volumes()) {
      if (volume.options.periodicSyncEnabled && volume.options.syncEnabled &&
          self->deps_.runtimeStore->runtime(volume.id()).mountState.isMounted()) {
        due.push_back(volume);
      }
    }
  }
  for (const Volume& volume : due) {
    auto scheduling = scheduler->schedule(volume, store);
    co_await scheduling;
  }
}

VolumeStore::ReconcileHook AppLaunchSequence::reconcileHandler(std::weak_ptr<frontend::VolumeRuntimeStore> runtimeStore,
                                                               std::shared_ptr<VolumeSelectionState> selection,
                                                               MountedVolumesWatcher::Probe isMountPoint) {
  return [runtimeStore = std::move(runtimeStore), selection = std::move(selection),
          isMountPoint = std::move(isMountPoint)](const VolumeStore::Volumes& previous,
                                                  const VolumeStore::Volumes& current) {
    const auto runtimes = runtimeStore.lock();
    if (!runtimes) return;
    std::set<Uuid> previousIds;
    for (const Volume& volume : previous) previousIds.insert(volume.id());
    std::set<Uuid> currentIds;
    std::vector<Volume> added;
    for (const Volume& volume : current) {
      currentIds.insert(volume.id());
      if (!previousIds.contains(volume.id())) added.push_back(volume);
    }
    MountedVolumesWatcher::markMountPointsMounted(added, *runtimes, isMountPoint);
    for (const Uuid& id : previousIds) {
      if (!currentIds.contains(id)) runtimes->remove(id);
    }
    if (selection) {
      const auto selected = selection->selectedID.get();
      if (selected && !currentIds.contains(*selected)) selection->select(std::nullopt);
    }
  };
}

UnmountApprovalCoordinator::StartSave AppLaunchSequence::outsideUnmountSaveHook() {
  return [](const Volume& volume) {
    log()->info("Volume " + volume.name() + " (" + volume.id().string() +
                ") was unmounted from outside; saving it is the helper's guard's, the app starts nothing");
  };
}

namespace {

// Watches for the guard for a moment, then says what is true.
async::Task<void> noticeOutsideUnmount(std::weak_ptr<NotificationBroadcasting> broadcaster,
                                       std::function<bool(const Volume&)> guardSaves, Volume volume,
                                       std::string refusal) {
  bool guarded = false;
  for (auto waited = std::chrono::milliseconds(0);; waited += AppLaunchSequence::kGuardPoll) {
    guarded = guardSaves && guardSaves(volume);
    if (guarded || waited >= AppLaunchSequence::kGuardWait) break;
    co_await async::sleepFor(AppLaunchSequence::kGuardPoll);
  }
  const auto strong = broadcaster.lock();
  if (!strong) co_return;
  if (!guarded) {
    Log::shared()
        ->tagged(std::string(AppLaunchSequence::kLogTag))
        ->warning("Volume " + volume.id().string() + " was unmounted from outside and no guard saves it");
  }
  strong->post(volume.name(), guarded ? refusal : std::string(AppLaunchSequence::kUnsavedOutsideUnmountText));
}

}  // namespace

UnmountApprovalCoordinator::DissentNotice AppLaunchSequence::dissentNotifier(
    async::Executor& executor, std::weak_ptr<NotificationBroadcasting> broadcaster,
    std::function<bool(const Volume&)> guardSaves) {
  return [&executor, broadcaster = std::move(broadcaster), guardSaves = std::move(guardSaves)](
             const Volume& volume, std::string_view text) {
    async::spawn(executor, [broadcaster, guardSaves, volume, refusal = std::string(text)] {
      return noticeOutsideUnmount(broadcaster, guardSaves, volume, refusal);
    });
  };
}

}  // namespace tolvane::app
