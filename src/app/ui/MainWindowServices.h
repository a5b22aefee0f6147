#pragma once

#include "app/state/AppDefaults.h"
#include "app/state/AppPreferences.h"
#include "app/state/AppUseCases.h"
#include "app/state/DroppedFolder.h"
#include "app/state/ErrorReporter.h"
#include "app/state/FolderMeasure.h"
#include "app/state/HelperRegistrar.h"
#include "app/state/MainMenuCommands.h"
#include "app/state/MainWindowController.h"
#include "app/state/NotificationBroadcasting.h"
#include "app/state/PermissionStatusController.h"
#include "app/state/UnmountVolumeController.h"
#include "app/state/UpdaterController.h"
#include "app/ui/VolumeDetailPane.h"
#include "frontend/VolumeRuntime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tolvane::app {

class UrlOpener;
class FolderPicker;

// What the main window is built from; the app's start-up makes each once and hands them in.
struct MainWindowServices {
  // The window's controller is made from these.
  MainWindowController::Services controller;
  // For the detail screen.
  std::shared_ptr<frontend::VolumeRuntimeStore> runtimeStore;
  AppUseCases useCases;
  // The shared preferences (the sidebar width); none: nothing is kept.
  std::shared_ptr<AppDefaults> defaults;
  // Its alert state drives the "Helper Tool Required" alert; none: no alert.
  std::shared_ptr<HelperRegistrar> helperRegistrar;
  // The alert's "Retry"; empty: the registrar's whole check runs again.
  std::function<void()> retryHelperRegistration;
  // The unmount and quit sheets' controller; none: no sheet.
  std::shared_ptr<UnmountVolumeController> unmountController;
  // In a preview run the window changes nothing when it appears.
  bool preview = false;
  // UI-test runs: the window may open the new-volume sheet with a folder filled in.
  bool appliesUITestSeed = false;
  // Builds the detail screen of a volume; empty: a plain stand-in.
  VolumeDetailPaneFactory detailPaneFactory;
  // Told when the window is shown (true) and when it goes (false), for the taskbar presence and the
  // saved geometry.
  std::function<void(bool shown)> onShownChanged;

  // sidebar: opens a volume's folder ("Open in File Manager"); none: the desktop's handler.
  std::shared_ptr<UrlOpener> urlOpener;
  // sidebar: the check of dropped folders; the real probes when empty.
  DroppedFolderCheck::Probes dropProbes;
  // modals: the setup gate, the onboarding and the modal surfaces.
  // The gate's permission state; none: no gate (the volumes show at once).
  std::shared_ptr<PermissionStatusController> permissions;
  // The consent sheet's preference and the question's state.
  std::shared_ptr<AppPreferences> preferences;
  // Its queue and pending folders drive the error alerts; none: no error alerts.
  std::shared_ptr<ErrorReporter> errorReporter;
  // The new-volume sheet's folder picker (none: the desktop's dialog), the memory its size limits
  // follow, the locale of its sizes and its folder measure (empty: the real one).
  FolderPicker* folderPicker = nullptr;
  std::uint64_t physicalMemoryBytes = 0;
  std::string localeName = "en_US";
  FolderMeasurer measureFolder;
  // "Open Help" (the onboarding's and the root-access alert's); empty: both buttons are disabled
  // and show `helpUnavailableReason`. And "Show in File Manager".
  std::function<void()> openHelp;
  std::string helpUnavailableReason;
  std::function<void(const std::string& folder)> showFolder;
  // A recording one (the launch modes that record notifications) gets its badges over the content.
  std::shared_ptr<NotificationBroadcasting> notificationBroadcaster;
  // chrome: the toolbar with the settings popover, the memory bar (from `controller.memoryMonitor`)
  // and the menu bar.
  struct Chrome {
    // The popover's start-at-login and consent switches; none: Settings is disabled.
    std::shared_ptr<AppPreferences> preferences;
    // Whether the desktop shows a tray (the popover's tray row); empty: none.
    std::function<bool()> trayAvailable;
    // Opens the Help and feedback links; none: they are disabled.
    UrlOpener* urlOpener = nullptr;
    MainMenuCommands::HelpLinks links = MainMenuCommands::HelpLinks::forThisBuild();
    // The analytics identifier the feedback page is given.
    std::function<std::string()> distinctId;
    // Opens the About window; empty: About is disabled.
    std::function<void()> showAbout;
    // Starts the command-line tool installation; empty: the item is disabled.
    std::function<void()> installCommandLineTool;
    // None: no update checks.
    std::shared_ptr<UpdaterController> updater;
  };
  Chrome chrome;
};

}  // namespace tolvane::app
