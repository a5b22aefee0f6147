/*
 * Takes the app from finished start-up to mounted volumes with periodic saves, one step after
 * another on a single coroutine. It selects a volume, hands over the quit flow, connects the
 * system watchers (production only), waits for the permissions, mounts what is marked for launch
 * and then schedules saves for what is mounted. The order matters, as each step relies on the
 * state the previous ones left in the stores of the shared context. The hooks made here outlive
 * their step and are called later, when the volume list changes or a volume is unmounted from
 * outside.
 */
#include "app/state/AppLaunchSequence.h"

#include "app/state/AppSurfaces.h"
#include "async/Cancelled.h"
#include "async/OneShot.h"
#include "async/Settle.h"
#include "async/Sleep.h"
#include "core/model/ClaimState.h"
#include "platform/MountPointProbe.h"
#include "usecases/MountPathBookmarks.h"
#include "usecases/VolumeRuntimeStore.h"

#include <deque>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

namespace tolvane::app {
namespace {

// Carries the name by itself, because the volume has been moved into the mount by the time a
// failure is reported.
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
    // The waiter is taken out and cleared before it is resumed, so if the woken run sets a new one
    // at once, this reset cannot wipe it. The outcome is already queued by then, so the run finds
    // something to handle.
    const async::OneShot<> wake = std::move(*waiter);
    waiter.reset();
    wake.resume();
  }
};

// Adds exactly one outcome whether the mount succeeds, fails, throws or cannot be tried.
// mountAtLaunch counts on that: a mount that ended without an outcome would keep its slot taken
// and the loop waiting. The parameters are values because the coroutine outlives the loop pass
// that starts it.
async::Task<void> mountOne(AppLaunchSequence::MountVolume mount, Volume volume,
                           std::shared_ptr<MountCompletions> completions) {
  std::string name = volume.name();
  if (!mount) {
    completions->add(MountOutcome{std::move(name), false});
    co_return;
  }
  // Errors are silenced here because the launch posts its own notice for a mount that fails.
  auto mounting = mount(std::move(volume), true);
  const async::Settled<bool> mounted = co_await async::settle(mounting);
  // The use case reports its own failures; one that escapes (or a cancelled launch) counts as not
  // mounted.
  completions->add(MountOutcome{std::move(name), !mounted.failed() && mounted.value()});
}

async::Task<void> nothingToRun() { co_return; }

}  // namespace

std::shared_ptr<AppLaunchSequence> AppLaunchSequence::make(std::shared_ptr<const AppContext> context, System system) {
  // Checked before construction, since the constructor already reads through the context.
  if (!context) throw std::invalid_argument("the launch needs the app context");
  return std::shared_ptr<AppLaunchSequence>(new AppLaunchSequence(std::move(context), std::move(system)));
}

AppLaunchSequence::AppLaunchSequence(std::shared_ptr<const AppContext> context, System system)
    : context_(std::move(context)), system_(std::move(system)) {
  // A mount function given by the caller wins; otherwise the use cases supply it. With neither it
  // stays empty, and mountAtLaunch then leaves without mounting.
  if (!system_.mount && context_->useCases.operations) {
    system_.mount = [operations = context_->useCases.operations](Volume volume, bool silentErrors) {
      return operations->mount(std::move(volume), silentErrors);
    };
  }
}

async::Task<void> AppLaunchSequence::run() {
  return scope_.call([this]() -> async::Task<void> {
    // The flag is set before the first step, so a second call gets an empty task even while the
    // first run is still suspended.
    if (didRun_) return nothingToRun();
    didRun_ = true;
    return runSteps();
  });
}

// Only Cancelled is caught around the steps; any other exception leaves this coroutine and skips
// the steps that remain. The selection and the handover come before the first suspension, so a
// quit during the long waits already finds its flow.
async::Task<void> AppLaunchSequence::runSteps() {
  selectFirstVolume();
  handOver();
  // Each step ends early on a cancellation, and the launch goes on with the next one.
  if (system_.launchMode == LaunchMode::production) {
    try {
      auto integrating = integrateWithSystem();
      co_await integrating;
    } catch (const async::Cancelled&) {}
  }
  try {
    auto waiting = waitForPermissions();
    co_await waiting;
  } catch (const async::Cancelled&) {}
  try {
    auto mounting = mountAtLaunch();
    co_await mounting;
  } catch (const async::Cancelled&) {}
  // Mounting waits out a quit only before it starts a volume. This covers a quit asked for while
  // the last mounts were finishing.
  try {
    auto waiting = waitWhileQuitting();
    co_await waiting;
  } catch (const async::Cancelled&) {}
  try {
    auto scheduling = schedulePeriodicSaves();
    co_await scheduling;
  } catch (const async::Cancelled&) {}
}

// An existing selection is kept, and an empty list leaves nothing selected.
void AppLaunchSequence::selectFirstVolume() {
  const auto& selection = context_->selection;
  const auto& store = context_->store;
  if (!selection || !store) return;
  if (selection->selectedID.get()) return;
  const auto volumes = store->volumes();
  if (!volumes.empty()) selection->select(volumes.front().id());
}

void AppLaunchSequence::handOver() {
  const auto delegate = appDelegate_.lock();
  if (!delegate) return;
  // A quit from now on asks the quit road what needs saving and lets it save before the app ends.
  delegate->adoptQuitFlow(system_.quitFlow);
}

// Each part is optional and skipped when absent. Only the two checks at the top suspend; a
// cancellation thrown there skips everything below, watchers included, and the launch goes on with
// its next step.
async::Task<void> AppLaunchSequence::integrateWithSystem() {
  if (const auto& registrar = context_->helperRegistrar) {
    auto checking = registrar->checkAtLaunch();
    co_await checking;
  }
  if (const auto& permissions = context_->permissions) {
    auto refreshing = permissions->refresh();
    co_await refreshing;
  }

  const AppContext& context = *context_;
  if (context.permissions && system_.activationSubscription) {
    context.permissions->installActivationObserver(system_.activationSubscription);
  }
  if (context.memoryMonitor) context.memoryMonitor->start(context.store);
  if (system_.unmountApprovalCoordinator) {
    // The hooks go in before the start, so the coordinator never runs with them empty.
    installApprovalHooks();
    system_.unmountApprovalCoordinator->start();
  }
  if (system_.makeSuddenTerminationGuard) {
    // Held in a member so that it lasts beyond this step.
    suddenTerminationGuard_ = system_.makeSuddenTerminationGuard(context.store, context.runtimeStore);
  }
  if (context.store) {
    // Set before the watchers start, so that a list change they bring about already meets the
    // handler.
    context.store->setOnReconcile(reconcileHandler(context.runtimeStore, context.selection, system_.isMountPoint));
  }
  if (system_.repositoryWatcher) system_.repositoryWatcher->start();
  if (system_.mountedVolumesWatcher) system_.mountedVolumesWatcher->start();
  // Starting it again would do nothing: it enables itself once.
  if (context.usageWatcher) context.usageWatcher->start();
  log()->info("System integration started");
}

// Reads the coordinator without a check, so the caller must have made sure there is one.
void AppLaunchSequence::installApprovalHooks() {
  UnmountApprovalCoordinator& coordinator = *system_.unmountApprovalCoordinator;
  coordinator.resolveVolume = UnmountApprovalCoordinator::volumeAtCanonicalPath(context_->store);
  coordinator.decideAction = UnmountApprovalCoordinator::policyOver(context_->runtimeStore);
  coordinator.claimState = UnmountApprovalCoordinator::claimsIn(system_.claimStore);
  coordinator.onStartSave = outsideUnmountSaveHook();
  std::function<bool(const Volume&)> guardSaves = system_.guardSaves;
  if (!guardSaves) {
    // Says whether an outside unmount is being taken care of: either the path is a mount point
    // again, or another holder with the helperJob role has the claim. A claim held by another role
    // gives false, and so does a claim store that is gone; it is held weakly so this hook does not
    // keep it alive.
    guardSaves = [probe = system_.isMountPoint,
                  claims = std::weak_ptr<const frontend::VolumeClaims>(system_.claimStore)](const Volume& volume) {
      const bool back = probe ? probe(volume.mountPath()) : MountPointProbe::isMountPoint(volume.mountPath());
      if (back) return true;
      const auto store = claims.lock();
      if (!store) return false;
      const ClaimState state = store->state(volume.id());
      return state.kind == ClaimState::Case::heldByOther && state.holder.role == ClaimRole::helperJob;
    };
  }
  coordinator.onDissentNotice = dissentNotifier(context_->executor, context_->notifications, std::move(guardSaves));
}

// Opens the main window only when it is not visible and either a permission is missing or the
// helper alert is up. Without a permission controller and a registrar there is nothing to wait
// for.
void AppLaunchSequence::showSetupIfNeeded() {
  AppSurfaces* const surfaces = context_->surfaces;
  if (surfaces == nullptr || surfaces->isMainWindowVisible()) return;
  const auto& permissions = context_->permissions;
  const auto& registrar = context_->helperRegistrar;
  const bool setupWaits = permissions && !permissions->allGranted();
  const bool alertWaits = registrar && registrar->showingAlert.get();
  if (!setupWaits && !alertWaits) return;
  // In the tray the window waits for a click, and the setup would wait unseen: it is the main
  // window's to show.
  log()->info("The setup needs the user: opening the main window");
  surfaces->openMainWindow();
}

// Polls with no time limit: an unfinished setup holds back the mounts until it is granted or the
// launch is cancelled. Without a controller it returns at once.
async::Task<void> AppLaunchSequence::waitForPermissions() {
  showSetupIfNeeded();
  const std::shared_ptr<PermissionStatusController> permissions = context_->permissions;
  // The count sets the pace of the refreshes. With kPollsPerRefresh as N they fall on passes N,
  // 2N, 3N; pass 0 is excluded because 0 % N is 0 as well. What a refresh finds is acted on at the
  // next pass, one interval later.
  for (std::size_t polls = 0;; ++polls) {
    if (!permissions || permissions->allGranted()) co_return;
    if (polls == 0) {
      log()->info("Waiting for the setup: helper " + HelperRegistrar::statusDescription(permissions->helperStatus.get()));
    }
    // Looked at again now and then: a setup finished in a terminal (a service unmasked and
    // enabled, a helper started by hand) ends the wait without the app being activated.
    if (polls > 0 && polls % kPollsPerRefresh == 0 && !permissions->isRefreshing.get()) {
      auto refreshing = permissions->refreshQuietly();
      co_await refreshing;
    }
    if (async::isCancellationRequested()) co_return;
    auto pause = async::sleepFor(kPollInterval);
    try {
      co_await pause;
    } catch (const async::Cancelled&) {
      co_return;
    }
  }
}

// Returns normally both when the quit is withdrawn and when the launch is cancelled, so a caller
// that must tell them apart checks for cancellation itself, as mountAtLaunch does.
async::Task<void> AppLaunchSequence::waitWhileQuitting() {
  while (quitUnderWay()) {
    if (async::isCancellationRequested()) co_return;
    auto pause = async::sleepFor(kPollInterval);
    try {
      co_await pause;
    } catch (const async::Cancelled&) {
      co_return;
    }
  }
}

// A delegate that is gone counts as no quit, so the wait cannot hang on it.
bool AppLaunchSequence::quitUnderWay() const {
  const auto delegate = appDelegate_.lock();
  return delegate && delegate->isQuitting();
}

// Mounts with a sliding window rather than in batches. With a limit of 2 and volumes A, B and C, A
// and B start together, and C starts once either outcome has been handled. The list is fixed
// before the first mount, so volumes added meanwhile are not picked up.
async::Task<void> AppLaunchSequence::mountAtLaunch() {
  const auto& store = context_->store;
  const auto& runtimeStore = context_->runtimeStore;
  if (!store || !runtimeStore || !system_.mount) co_return;
  std::vector<Volume> pending;
  // Folders moved since the last run are followed before anything is mounted at them.
  (void)MountPathBookmarks::reconcileAll(*store);
  for (const Volume& volume : store->volumes()) {
    if (volume.options.mountAtLaunch && runtimeStore->runtime(volume.id()).mountState.isUnmounted()) {
      pending.push_back(volume);
    }
  }
  if (pending.empty()) co_return;

  // Shared with every mount, because a cancelled launch leaves this coroutine while started mounts
  // still run and add their outcomes later.
  const auto completions = std::make_shared<MountCompletions>();
  std::size_t next = 0;
  std::size_t running = 0;
  bool cancelled = false;
  while (next < pending.size() || running > 0) {
    // Start mounts up to the limit, in list order; each waits out a quit first.
    while (running < kMaxConcurrentMounts && next < pending.size()) {
      auto waiting = waitWhileQuitting();
      co_await waiting;
      // The wait ends quietly on a cancellation, so it has to be checked before another volume is
      // started.
      if (async::isCancellationRequested()) {
        cancelled = true;
        break;
      }
      Volume volume = pending[next++];
      ++running;
      // Runs on by itself; its end lands in `completions`.
      auto child = mountOne(system_.mount, std::move(volume), completions);
    }
    // With nothing running no outcome can arrive, and the wait below would not end. After a
    // cancellation the mounts already started run on, but their failures are no longer announced
    // here.
    if (cancelled || running == 0) break;

    // A mount may have finished before this point, when there was no waiter to wake. Its outcome
    // is then in the queue, and waiting first could miss it.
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
    // The slot is freed when the outcome is handled, not when the mount ends, so finished mounts
    // still in the queue count towards the limit.
    --running;
    if (!outcome.mounted && context_->notifications) {
      postMountFailure(*context_->notifications, outcome.name, kMountFailureMessage);
    }
  }
  if (cancelled) log()->info("Launch mounts cancelled; the remaining volumes were not started");
  // The refresh and the save also follow a cancelled pass, since some volumes may have been
  // mounted before it. With nothing pending neither is reached.
  if (context_->memoryMonitor) context_->memoryMonitor->refresh();
  store->save();
}

async::Task<void> AppLaunchSequence::schedulePeriodicSaves() {
  const auto& scheduler = system_.syncScheduler;
  const std::shared_ptr<VolumeStore> store = context_->store;
  const auto& runtimeStore = context_->runtimeStore;
  if (!scheduler || !store || !runtimeStore) co_return;
  // Collected first, so that no loop over the store's list is open while schedule suspends. A
  // volume whose launch mount failed is not mounted and gets no schedule here.
  std::vector<Volume> due;
  for (const Volume& volume : store->volumes()) {
    if (volume.options.periodicSyncEnabled && volume.options.syncEnabled &&
        runtimeStore->runtime(volume.id()).mountState.isMounted()) {
      due.push_back(volume);
    }
  }
  for (const Volume& volume : due) {
    auto scheduling = scheduler->schedule(volume, store);
    co_await scheduling;
  }
}

// Brings the runtime state and the selection in line with a changed list. From A, B to B, C, only
// C is checked for being mounted already, A's runtime is removed, and a selection of A is cleared
// rather than moved to a neighbour. B keeps its state. Once the runtime store is gone the hook
// does nothing.
VolumeStore::ReconcileHook AppLaunchSequence::reconcileHandler(std::weak_ptr<VolumeRuntimeStore> runtimeStore,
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
  // Checks first and sleeps afterwards, so a guard already at work is seen without delay. If the
  // wait were 1000 ms and the poll 250 ms, it would check at 0, 250, 500, 750 and 1000 ms. An
  // empty guardSaves runs through the whole wait and counts as unguarded.
  for (auto waited = std::chrono::milliseconds(0);; waited += AppLaunchSequence::kGuardPoll) {
    guarded = guardSaves && guardSaves(volume);
    if (guarded || waited >= AppLaunchSequence::kGuardWait) break;
    co_await async::sleepFor(AppLaunchSequence::kGuardPoll);
  }
  // Locked only after the wait, so a pending notice does not keep the broadcaster alive.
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
  // The executor is captured by reference and must outlive the returned hook.
  return [&executor, broadcaster = std::move(broadcaster), guardSaves = std::move(guardSaves)](
             const Volume& volume, std::string_view text) {
    // The volume and the text are copied into the task because both arrive as views of the
    // caller's data, and the task runs on after this call has returned.
    async::spawn(executor, [broadcaster, guardSaves, volume, refusal = std::string(text)] {
      return noticeOutsideUnmount(broadcaster, guardSaves, volume, refusal);
    });
  };
}

}  // namespace tolvane::app
