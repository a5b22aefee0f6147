#pragma once

#include "app/state/AppDefaults.h"
#include "app/state/AppPreferences.h"
#include "app/state/AppUseCases.h"
#include "app/state/HelperRegistrar.h"
#include "app/state/MainMenuCommands.h"
#include "app/state/MainWindowController.h"
#include "app/state/UnmountVolumeController.h"
#include "app/state/UpdaterController.h"
#include "app/ui/VolumeDetailPane.h"
#include "frontend/VolumeRuntime.h"

#include <functional>
#include <memory>
#include <string>

namespace tolvane::app {

class UrlOpener;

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
  // Its sheets bring the main window back through `openMainWindowForQuit` (which opens a closed
  // main window again); none: left alone.
  std::shared_ptr<UnmountVolumeController> unmountController;
  std::function<void()> openMainWindowForQuit;
  // In a preview run the window changes nothing when it appears.
  bool preview = false;
  // UI-test runs: the window may open the new-volume sheet with a folder filled in.
  bool appliesUITestSeed = false;
  // Builds the detail screen of a volume; empty: a plain stand-in.
  VolumeDetailPaneFactory detailPaneFactory;
  // Told when the window is shown (true) and when it goes (false), for the Dock presence and the
  // usage measurements.
  std::function<void(bool shown)> onShownChanged;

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
