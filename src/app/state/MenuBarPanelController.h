#pragma once

#include "app/state/AppContext.h"
#include "app/state/AppSurfaces.h"
#include "app/state/DeleteVolumeChoice.h"
#include "app/state/LinkOpening.h"
#include "app/state/MenuBarPanelModel.h"
#include "app/state/SystemMemoryMonitor.h"
#include "app/state/VolumeActions.h"
#include "app/state/VolumeOngoingOperations.h"
#include "async/Executor.h"
#include "async/TaskScope.h"
#include "core/model/Volume.h"
#include "observability/Log.h"
#include "usecases/VolumeRuntimeStore.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane::app {

// The answer of the delete dialog, the main window's own.
using DeleteChoice = DeleteVolumeChoice;

// Asks how `volume` is to be deleted and answers once, later (nothing blocks while it asks).
using ConfirmDeleteFolder = std::function<void(const Volume& volume, std::function<void(DeleteChoice)> answer)>;
// Asks whether `volumeName`, whose saving is off, may be unmounted and lose its content.
using ConfirmUnmountDataLoss = std::function<void(const std::string& volumeName, std::function<void(bool)> answer)>;

// What the tray panel and its menu do when clicked. The widgets only forward gestures; every
// operation runs as a task of its own that holds this controller, the volume as it was at the
// click and the context (never a widget, since the panel may close and rebuild its rows meanwhile),
// and ends with a fresh memory snapshot. Hold it in a std::shared_ptr; main executor only.
class MenuBarPanelController final : public std::enable_shared_from_this<MenuBarPanelController>,
                                     LoggerInjectable<MenuBarPanelController> {
 public:
  // The tray panel: Linux has no menu bar for it to hang from.
  static constexpr std::string_view kLogTag = "TrayPanel";

  // The panel's own ways out: how it asks (it closes first), opens a folder and closes itself.
  struct Ports {
    ConfirmUnmountDataLoss confirmUnmountDataLoss;
    ConfirmDeleteFolder confirmDeleteFolder;
    // Opens a folder's file URL in the file manager; false when nothing took it.
    LinkOpening::Opener openFolder;
    std::function<void()> closePanel;
  };

  // The context must carry the runtime store and the operations; its volume actions run the
  // operations (none: nothing starts), its surfaces open the main window and quit.
  [[nodiscard]] static std::shared_ptr<MenuBarPanelController> make(std::shared_ptr<const AppContext> context,
                                                                    Ports ports);
  MenuBarPanelController(const MenuBarPanelController&) = delete;
  MenuBarPanelController& operator=(const MenuBarPanelController&) = delete;

  // A click on a row outside its pill: nothing while busy, else mount or the unmount request.
  void clickRow(const Volume& volume);
  // The "Mount" pill.
  void mount(const Volume& volume);
  // The "Unmount" pill, the click on a mounted row, "Unmount Tolvane": a volume whose saving is
  // off asks first (the panel closes for the question); otherwise the unmount starts at once.
  void requestUnmount(const Volume& volume);
  // One of the row's context-menu items.
  void perform(const Volume& volume, MenuBarRowMenuItem item);

  void performAction(MenuBarPanelAction action);
  // A new-volume request for the main window, which opens; the panel closes.
  void newVolume();
  // Opens the main window and closes the panel.
  void showMainWindow();
  // The quit gate is asked on a later turn, after the click has been handled; the panel stays.
  void quit();

 private:
  using VolumeAction = async::Task<void> (VolumeActions::*)(Volume);

  MenuBarPanelController(std::shared_ptr<const AppContext> context, Ports ports);
  void run(VolumeAction action, const Volume& volume, std::string_view what);
  void deleteWithFolder(const Volume& volume);
  [[nodiscard]] MountState stateOf(const Volume& volume) const;
  void closePanel() const;

  async::Task<void> requestQuitLater();
  static async::Task<void> runThenRefresh(std::shared_ptr<MenuBarPanelController> self, VolumeAction action,
                                          Volume volume);

  const std::shared_ptr<const AppContext> context_;
  Ports ports_;
  async::TaskScope scope_{context_->executor};
};

}  // namespace tolvane::app
