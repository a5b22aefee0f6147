#pragma once

#include "app/state/AppUseCases.h"
#include "app/state/DroppedFolder.h"
#include "app/state/FolderMeasure.h"
#include "app/state/HelpPages.h"
#include "app/state/MainMenuCommands.h"
#include "app/state/VolumeEdits.h"
#include "async/Executor.h"
#include "frontend/RemoteStorage.h"
#include "usecases/VolumeRuntimeStore.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tolvane {
class ErrorReporting;
class SyncScheduling;
}  // namespace tolvane

namespace tolvane::app {

class AppDefaults;
class AppPreferences;
class AppSurfaces;
class ErrorReporter;
class HelperRegistrar;
class NotificationBroadcasting;
class PermissionStatusController;
class RemoteProvisioning;
class SystemMemoryMonitor;
class UnmountVolumeController;
class UpdaterController;
class VolumeActions;
class VolumeOngoingOperations;
class VolumeSelectionState;
class VolumeStore;
class VolumesUsageWatcher;

// The app-wide services every view and model of the app reaches, in one place: the executor, the
// stores, the use cases, the preferences, the reporters and the surfaces they may raise. The shell
// builds one (AppBootstrapper) and hands it to each window and model as a shared pointer; nothing
// copies its members into bags of its own. Tests build one with the doubles they need; a member left
// empty means what its comment says. Set up before the first view is built, read-only after;
// main executor only.
class AppContext {
 public:
  explicit AppContext(async::Executor& mainExecutor) : executor(mainExecutor) {}
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  virtual ~AppContext() = default;

  // The one main executor: every model, controller and task of the app runs on it.
  async::Executor& executor;

  // ---- Stores ----
  // The volume list. Every window needs it (with `selection` and `operations`).
  std::shared_ptr<VolumeStore> store;
  // The live state of the volumes; none: every volume reads as unmounted.
  std::shared_ptr<VolumeRuntimeStore> runtimeStore;
  std::shared_ptr<VolumeSelectionState> selection;
  // The requests the windows answer (new volume, delete) and the creations under way.
  std::shared_ptr<VolumeOngoingOperations> operations;
  // The preferences file (sidebar width, label style, menu-bar mode); none: nothing is kept.
  std::shared_ptr<AppDefaults> defaults;
  // The user's settings (start at login, analytics consent, the ignore warning); none: the settings
  // are disabled and the consent question is never asked.
  std::shared_ptr<AppPreferences> preferences;

  // ---- Operations on volumes ----
  AppUseCases useCases;
  // What the windows and the tray start on whole volumes (UseCaseVolumeActions over `useCases`).
  std::shared_ptr<VolumeActions> volumeActions;
  // What follows on disk when an applied volume is mounted again (its icon); none: nothing.
  std::shared_ptr<frontend::VolumeMountedReporting> lifecycle;
  // Periodic saves follow an applied volume's options; none: nothing is scheduled.
  std::shared_ptr<SyncScheduling> scheduler;
  // The rclone side of remote storage (validation and removal), and the catalogue the form offers.
  std::shared_ptr<RemoteProvisioning> remoteProvisioning;
  frontend::ProviderCatalogue providers;

  // ---- Reporters ----
  // Where a model reports a failure (in the app: `errorAlerts`).
  std::shared_ptr<ErrorReporting> errorReporting;
  // The alerts the main window shows, one at a time; none: no error alerts.
  std::shared_ptr<ErrorReporter> errorAlerts;
  std::shared_ptr<NotificationBroadcasting> notifications;

  // ---- What the windows show of the app's machinery ----
  // None: no memory bar, no snapshot after an operation.
  std::shared_ptr<SystemMemoryMonitor> memoryMonitor;
  std::shared_ptr<VolumesUsageWatcher> usageWatcher;
  // The setup gate's state; none: no gate (the volumes show at once).
  std::shared_ptr<PermissionStatusController> permissions;
  // Drives the "Helper Tool Required" alert; none: no alert.
  std::shared_ptr<HelperRegistrar> helperRegistrar;
  // The unmount and quit sheets' model; none: no sheet.
  std::shared_ptr<UnmountVolumeController> unmountController;
  // None: no update checks.
  std::shared_ptr<UpdaterController> updater;

  // ---- The surfaces ----
  // Carried out by the shell, which outlives every window; none: the items that raise one are
  // disabled.
  AppSurfaces* surfaces = nullptr;

  // ---- This run and this machine ----
  // A preview changes nothing when its window appears.
  bool preview = false;
  // UI-test runs: the main window may open the new-volume sheet with a folder filled in.
  bool appliesUITestSeed = false;
  // The machine's memory, for the size limits, and the locale of the sizes.
  std::uint64_t physicalMemoryBytes = 0;
  std::string localeName = "en_US";
  // The Help menu's and the toolbar's links.
  MainMenuCommands::HelpLinks links = MainMenuCommands::HelpLinks::forThisBuild();
  // The help page's section on the helper's root access (`surfaces` opens it) and on saving.
  HelpLink rootAccessHelp;
  std::string syncHelpAddress;

  // "Open Help" on the helper's root access is offered: there is a page and a shell to open it.
  [[nodiscard]] bool canOpenRootAccessHelp() const { return surfaces != nullptr && rootAccessHelp.available(); }

  // ---- How the app looks at folders (the real probes when empty) ----
  DroppedFolderCheck::Probes dropProbes;
  FolderMeasurer measureFolder;
  BookmarkCapture captureBookmark;
};

}  // namespace tolvane::app
