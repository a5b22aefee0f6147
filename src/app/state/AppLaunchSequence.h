#pragma once

#include "app/state/AppDefaults.h"
#include "app/state/HelperRegistrar.h"
#include "app/state/LaunchMode.h"
#include "app/state/MountedVolumesWatcher.h"
#include "app/state/NotificationBroadcasting.h"
#include "app/state/PeriodicSyncScheduler.h"
#include "app/state/PermissionStatusController.h"
#include "app/state/RepositoryWatcher.h"
#include "app/state/SystemMemoryMonitor.h"
#include "app/state/UnmountApprovalCoordinator.h"
#include "app/state/VolumeSelectionState.h"
#include "app/state/VolumeStore.h"
#include "app/state/VolumesUsageWatcher.h"
#include "async/Executor.h"
#include "async/Task.h"
#include "core/model/Volume.h"
#include "frontend/OutsideUnmount.h"
#include "frontend/VolumeRuntime.h"
#include "observability/Log.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// What the launch needs of the app delegate. The delegate is made before everything else and may
// go first, so the launch holds it weakly.
class LaunchDelegate {
 public:
  virtual ~LaunchDelegate() = default;

  // The state the delegate's quit gate reads.
  virtual void adoptSharedState(std::shared_ptr<VolumeStore> store, std::shared_ptr<PeriodicSyncScheduler> scheduler,
                                std::shared_ptr<frontend::VolumeRuntimeStore> runtimeStore) = 0;
  // What a deferred quit runs, with the volumes that must be saved first.
  virtual void setStartQuitFlow(std::function<void(std::vector<Volume>)> startQuitFlow) = 0;
  // A quit was asked for and is waiting for the saves.
  [[nodiscard]] virtual bool isQuitting() const = 0;
  virtual void setQuitting(bool quitting) = 0;

 protected:
  LaunchDelegate() = default;
  LaunchDelegate(const LaunchDelegate&) = default;
  LaunchDelegate& operator=(const LaunchDelegate&) = default;
};

// What the launch wires of the quit workflow (save and unmount everything, then answer the quit).
struct QuitFlowWiring {
  // Gives the shared unmount controller the quit sheet's Quit, Stay and Cancel.
  std::function<void()> installSheetActions;
  // What runs after the user chose to stay (the quit is abandoned).
  std::function<void(std::function<void()>)> setAfterStay;
  // What runs right before a quit is accepted.
  std::function<void(std::function<void()>)> setStopApproval;
  // Starts a quit run over the volumes that must be saved first.
  std::function<void(std::vector<Volume>)> startForTermination;
};

// What the app does once, right after it has finished launching: it selects a first volume, hands
// the shared state to the app delegate and wires the quit flow; in a production run it checks the
// helper, refreshes the permissions and starts watching the system (memory, outside unmounts,
// sudden termination, the repository, mounts and usage); then it waits until the permissions are
// in place, mounts the volumes marked for launch (at most four at a time) and, once no quit is under
// way, schedules the periodic saves. One task on the main executor; it never blocks it: every wait
// is a 0.25 s sleep that a cancellation ends. The wait for the permissions reads them again every
// 5 s, so a setup finished outside the app ends it too.
class AppLaunchSequence final : public std::enable_shared_from_this<AppLaunchSequence>,
                                LoggerInjectable<AppLaunchSequence> {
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
      std::shared_ptr<VolumeStore> store, std::shared_ptr<frontend::VolumeRuntimeStore> runtimeStore)>;
  // The activation policy for the menu-bar preference and whether the main window shows.
  using UpdateActivationPolicy = std::function<void(bool menuBarMode, bool mainWindowVisible)>;

  struct Dependencies {
    // Only a production run integrates with the system (helper, watchers, approval, guard).
    LaunchMode launchMode = LaunchMode::production;
    std::shared_ptr<VolumeStore> store;
    std::shared_ptr<frontend::VolumeRuntimeStore> runtimeStore;
    std::shared_ptr<VolumeSelectionState> selection;
    std::shared_ptr<SystemMemoryMonitor> memoryMonitor;
    std::shared_ptr<RepositoryWatcher> repositoryWatcher;
    std::shared_ptr<MountedVolumesWatcher> mountedVolumesWatcher;
    std::shared_ptr<VolumesUsageWatcher> usageWatcher;
    std::shared_ptr<UnmountApprovalCoordinator> unmountApprovalCoordinator;
    std::shared_ptr<frontend::VolumeUnmountClaimStore> claimStore;
    std::shared_ptr<PeriodicSyncScheduler> syncScheduler;
    MountVolume mount;
    std::shared_ptr<HelperRegistrar> helperRegistrar;
    std::shared_ptr<PermissionStatusController> permissions;
    // How the permissions hear of the app becoming active.
    PermissionStatusController::ActivationSubscription activationSubscription;
    std::shared_ptr<NotificationBroadcasting> notificationBroadcaster;
    QuitFlowWiring quitFlow;
    MakeSuddenTerminationGuard makeSuddenTerminationGuard;
    std::function<bool()> hasVisibleMainWindow;
    UpdateActivationPolicy updateActivationPolicy;
    // Where the menu-bar preference is read after an abandoned quit.
    std::shared_ptr<AppDefaults> defaults;
    // Whether our volume is mounted at a path (the reconcile marks those mounted); the watcher's
    // default when empty.
    MountedVolumesWatcher::Probe isMountPoint;
    // Whether the helper's guard saves a volume unmounted from outside: it is back on its path, or
    // the helper's save job holds its claim. Empty: those two, through `isMountPoint` and
    // `claimStore`.
    std::function<bool(const Volume&)> guardSaves;
  };

  [[nodiscard]] static std::shared_ptr<AppLaunchSequence> make(async::Executor& executor, Dependencies dependencies);

  // Set when the composition root wires the delegate.
  void setAppDelegate(std::weak_ptr<LaunchDelegate> delegate) { appDelegate_ = std::move(delegate); }

  // The whole launch, once: a later call, even while the first still waits, returns at once.
  // Never fails. Start it on the main executor.
  [[nodiscard]] async::Task<void> run();

  [[nodiscard]] bool didRun() const { return didRun_; }
  // The guard made by the system integration; none before it (and outside production runs).
  [[nodiscard]] const std::shared_ptr<void>& suddenTerminationGuard() const { return suddenTerminationGuard_; }

  // The store's reconcile hook: volumes new to the list are marked mounted when their tmpfs is
  // there, runtimes of removed volumes are dropped, and a selection whose volume was removed is
  // cleared.
  [[nodiscard]] static VolumeStore::ReconcileHook reconcileHandler(
      std::weak_ptr<frontend::VolumeRuntimeStore> runtimeStore, std::shared_ptr<VolumeSelectionState> selection,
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
  AppLaunchSequence(async::Executor& executor, Dependencies dependencies)
      : executor_(executor), deps_(std::move(dependencies)) {}

  static async::Task<void> runSteps(std::weak_ptr<AppLaunchSequence> weak);
  static async::Task<void> integrateWithSystem(std::weak_ptr<AppLaunchSequence> weak);
  static async::Task<void> waitForPermissions(std::weak_ptr<AppLaunchSequence> weak);
  static async::Task<void> mountAtLaunch(std::weak_ptr<AppLaunchSequence> weak);
  static async::Task<void> waitWhileQuitting(std::weak_ptr<AppLaunchSequence> weak);
  static async::Task<void> schedulePeriodicSaves(std::weak_ptr<AppLaunchSequence> weak);

  void selectFirstVolume();
  void handOver();
  void wireQuitFlow();
  void installApprovalHooks();
  [[nodiscard]] bool quitUnderWay() const;

  async::Executor& executor_;
  Dependencies deps_;
  std::weak_ptr<LaunchDelegate> appDelegate_;
  std::shared_ptr<void> suddenTerminationGuard_;
  bool didRun_ = false;
};

}  // namespace tolvane::app
