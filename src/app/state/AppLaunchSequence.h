#pragma once

#include "app/state/AppContext.h"
#include "app/state/HelperRegistrar.h"
#include "app/state/LaunchDelegate.h"
#include "app/state/LaunchMode.h"
#include "app/state/LaunchWork.h"
#include "app/state/MountedVolumesWatcher.h"
#include "app/state/NotificationBroadcasting.h"
#include "app/state/PeriodicSyncScheduler.h"
#include "app/state/PermissionStatusController.h"
#include "app/state/QuitFlow.h"
#include "app/state/RepositoryWatcher.h"
#include "app/state/SystemMemoryMonitor.h"
#include "app/state/UnmountApprovalCoordinator.h"
#include "app/state/VolumeSelectionState.h"
#include "app/state/VolumeStore.h"
#include "app/state/VolumesUsageWatcher.h"
#include "async/Executor.h"
#include "async/Task.h"
#include "async/TaskScope.h"
#include "core/model/Volume.h"
#include "frontend/OutsideUnmount.h"
#include "frontend/VolumeClaims.h"
#include "observability/Log.h"
#include "usecases/VolumeRuntimeStore.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// What the app does once, right after it has finished launching: it selects a first volume and hands
// the quit road to the app delegate; in a production run it checks the
// helper, refreshes the permissions and starts watching the system (memory, outside unmounts,
// sudden termination, the repository, mounts and usage); then it waits until the permissions are
// in place (a closed main window is opened to show the setup), mounts the volumes marked for launch
// (at most four at a time) and, once no quit is under way, schedules the periodic saves. One task on the main executor; it never blocks it: every wait
// is a 0.25 s sleep that a cancellation ends. The wait for the permissions reads them again every
// 5 s, so a setup finished outside the app ends it too. Its tasks belong to its scope.
class AppLaunchSequence final : public LaunchWork, LoggerInjectable<AppLaunchSequence> {
 public:
  static constexpr std::string_view kLogTag = "AppLaunchSequence";
  static constexpr std::size_t kMaxConcurrentMounts = 4;
  static constexpr std::chrono::milliseconds kPollInterval{250};
  // While waiting for the setup, the permissions are read again every 20 polls (5 s).
  static constexpr std::size_t kPollsPerRefresh = 20;
  static constexpr std::string_view kMountFailureMessage = "Auto-mount on launch failed. See app for details.";
  // An outside unmount that no guard of the helper saves: the memory's content is gone with it.
  static constexpr std::string_view kUnsavedOutsideUnmountText =
      "It was unmounted outside Tolvane and nothing saved it: what was written since its last save is lost. Its "
      "next mount restores that save.";
  // How long an outside unmount is watched for the helper's guard to take the volume (it puts the
  // volume back, or its save job claims it, within moments), and how often it is looked at.
  static constexpr std::chrono::milliseconds kGuardWait{2000};
  static constexpr std::chrono::milliseconds kGuardPoll{100};

  // One mount of a launch volume with its errors kept quiet: whether it is mounted now.
  using MountVolume = std::function<async::Task<bool>(Volume volume, bool silentErrors)>;
  // Creates the guard that holds back sudden termination while volumes need saving, and starts it
  // tracking; the launch keeps what it returns for the rest of the process.
  using MakeSuddenTerminationGuard = std::function<std::shared_ptr<void>(
      std::shared_ptr<VolumeStore> store, std::shared_ptr<VolumeRuntimeStore> runtimeStore)>;

  // What the launch starts of the system beyond the app context, which only the shell has: the
  // watchers, the approval session, the claims, the periodic saves and the quit road it hands over.
  struct System {
    // Only a production run integrates with the system (helper, watchers, approval, guard).
    LaunchMode launchMode = LaunchMode::production;
    std::shared_ptr<RepositoryWatcher> repositoryWatcher;
    std::shared_ptr<MountedVolumesWatcher> mountedVolumesWatcher;
    std::shared_ptr<UnmountApprovalCoordinator> unmountApprovalCoordinator;
    std::shared_ptr<const frontend::VolumeClaims> claimStore;
    std::shared_ptr<PeriodicSyncScheduler> syncScheduler;
    // The quit road the app delegate is handed (QuitWorkflow).
    std::shared_ptr<QuitFlow> quitFlow;
    // How the permissions hear of the app becoming active.
    PermissionStatusController::ActivationSubscription activationSubscription;
    MakeSuddenTerminationGuard makeSuddenTerminationGuard;
    // How a launch volume is mounted; the context's mount use case, errors kept quiet, when empty.
    MountVolume mount;
    // Whether our volume is mounted at a path (the reconcile marks those mounted); the watcher's
    // default when empty.
    MountedVolumesWatcher::Probe isMountPoint;
    // Whether the helper's guard saves a volume unmounted from outside: it is back on its path, or
    // the helper's save job holds its claim. Empty: those two, through `isMountPoint` and
    // `claimStore`.
    std::function<bool(const Volume&)> guardSaves;
  };

  // Over the app's context: its store, runtime store, selection, memory monitor, usage watcher,
  // helper registrar, permissions and notifications.
  [[nodiscard]] static std::shared_ptr<AppLaunchSequence> make(std::shared_ptr<const AppContext> context,
                                                               System system);

  // Set when the composition root wires the delegate.
  void setAppDelegate(std::weak_ptr<LaunchDelegate> delegate) { appDelegate_ = std::move(delegate); }

  // The whole launch, once: a later call, even while the first still waits, returns at once.
  // Never fails. Start it on the main executor.
  [[nodiscard]] async::Task<void> run() override;

  [[nodiscard]] bool didRun() const { return didRun_; }
  // The guard made by the system integration; none before it (and outside production runs).
  [[nodiscard]] const std::shared_ptr<void>& suddenTerminationGuard() const { return suddenTerminationGuard_; }

  // The store's reconcile hook: volumes new to the list are marked mounted when their tmpfs is
  // there, runtimes of removed volumes are dropped, and a selection whose volume was removed is
  // cleared.
  [[nodiscard]] static VolumeStore::ReconcileHook reconcileHandler(
      std::weak_ptr<VolumeRuntimeStore> runtimeStore, std::shared_ptr<VolumeSelectionState> selection,
      MountedVolumesWatcher::Probe isMountPoint);
  // The approval's save hook on Linux: the helper saves a volume unmounted from outside (it puts the
  // tree back and runs its save job), so the app only logs it and starts nothing.
  [[nodiscard]] static UnmountApprovalCoordinator::StartSave outsideUnmountSaveHook();
  // Tells the user of an outside unmount of a volume whose saving is on, with the volume's name as
  // the title. The refusal text ("Tolvane is saving the volume's contents to disk.") only once
  // `guardSaves` is seen within kGuardWait; otherwise kUnsavedOutsideUnmountText, since the app
  // on Linux cannot refuse and its content left with the unmount.
  [[nodiscard]] static UnmountApprovalCoordinator::DissentNotice dissentNotifier(
      async::Executor& executor, std::weak_ptr<NotificationBroadcasting> broadcaster,
      std::function<bool(const Volume&)> guardSaves);

 private:
  AppLaunchSequence(std::shared_ptr<const AppContext> context, System system);

  // Member coroutines of the scope: they use `this` after every suspension.
  async::Task<void> runSteps();
  async::Task<void> integrateWithSystem();
  async::Task<void> waitForPermissions();
  async::Task<void> mountAtLaunch();
  async::Task<void> waitWhileQuitting();
  async::Task<void> schedulePeriodicSaves();

  // The setup or the helper's alert waits for the user while the main window is closed (the app
  // in the tray): the window is opened to show it.
  void showSetupIfNeeded();
  void selectFirstVolume();
  void handOver();
  void installApprovalHooks();
  [[nodiscard]] bool quitUnderWay() const;

  const std::shared_ptr<const AppContext> context_;
  System system_;
  std::weak_ptr<LaunchDelegate> appDelegate_;
  std::shared_ptr<void> suddenTerminationGuard_;
  bool didRun_ = false;
  // Last: its tasks end before the members they use.
  async::TaskScope scope_{context_->executor};
};

}  // namespace tolvane::app
