#pragma once

// moc cannot read the C++20 library headers these bring in; the compiler reads them as usual.
#ifndef Q_MOC_RUN
#include "app/state/AppDefaults.h"
#include "app/state/MainWindowController.h"
#include "app/state/MenuBarPanelController.h"
#include "app/state/MenuBarSceneState.h"
#include "app/state/PermissionStatusController.h"
#include "app/state/SystemMemoryMonitor.h"
#include "app/state/VolumeOngoingOperations.h"
#include "app/state/VolumeStore.h"
#include "app/state/VolumesUsageWatcher.h"
#include "async/Connection.h"
#include "async/Executor.h"
#include "frontend/VolumeRuntime.h"
#endif

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace tolvane::app {

class Confirmation;
class MenuBarPanel;
class UrlOpener;

// The tray's menu, built from the same model as the panel: one item per volume (its name, and
// Mount or Unmount, or its status while busy), then New, Open Main Window and Quit.
void populateMenuBarMenu(QMenu& menu, MenuBarPanelContent content, const std::vector<Volume>& volumes,
                         const frontend::VolumeRuntimeStoring& runtimeStore,
                         const std::shared_ptr<MenuBarPanelController>& controller);

// The delete dialog's question through the confirmation port: "Delete folder" or "Cancel".
[[nodiscard]] ConfirmDeleteFolder confirmDeleteFolderWith(Confirmation& confirmation);
// The question before a volume without saving is unmounted, through the confirmation port.
[[nodiscard]] ConfirmUnmountDataLoss confirmUnmountDataLossWith(Confirmation& confirmation);

// The app's tray presence while menu-bar mode is on: the icon, the panel a click opens (beside the
// icon, or at the cursor), and the menu of the same model for hosts that show only menus and for
// sessions where a popup cannot be placed (Wayland). Menu-bar mode is in effect only while a tray
// exists; the tray is looked at now, every couple of seconds and whenever the preference changes,
// and when it goes away under a closed main window the window opens. GUI thread only.
class MenuBarScene final : public QObject {
  Q_OBJECT

 public:
  struct Services {
    async::Executor* executor = nullptr;
    std::shared_ptr<VolumeStore> store;
    std::shared_ptr<frontend::VolumeRuntimeStore> runtimeStore;
    std::shared_ptr<PermissionStatusController> permissions;
    std::shared_ptr<VolumeOngoingOperations> operations;
    std::shared_ptr<SystemMemoryMonitor> memoryMonitor;
    std::shared_ptr<VolumesUsageWatcher> usageWatcher;
    // The "menuBarMode" preference; none: off.
    std::shared_ptr<AppDefaults> defaults;
    MainWindowVolumeActions actions;
    UrlOpener* urlOpener = nullptr;
    Confirmation* confirmation = nullptr;
    // None: the confirmation port with the delete dialog's texts.
    ConfirmDeleteFolder confirmDeleteFolder;
    // Opens the main window and brings it forward on the next turn.
    std::function<void()> openMainWindow;
    std::function<bool()> isMainWindowVisible;
    // The quit gate.
    std::function<void()> requestQuit;
    // None: QSystemTrayIcon::isSystemTrayAvailable.
    std::function<bool()> isTrayAvailable;
    // None: menus only on Wayland, where a popup cannot be placed by the icon.
    std::function<bool()> menusOnly;
  };

  static constexpr int kAvailabilityCheckMs = 2000;

  explicit MenuBarScene(Services services, QObject* parent = nullptr);
  ~MenuBarScene() override;

  [[nodiscard]] bool menuBarModeInEffect() const { return state_.inEffect(); }
  // Looks at the preference and the tray again and follows them.
  void checkAvailability();
  // The icon was clicked: the panel (or the menu) opens; a second click closes the panel.
  void activate();

  [[nodiscard]] QSystemTrayIcon* trayIcon() const { return icon_; }
  [[nodiscard]] MenuBarPanel* panel() const { return panel_; }
  [[nodiscard]] QMenu* menu() const { return menu_; }
  [[nodiscard]] const std::shared_ptr<MenuBarPanelController>& controller() const { return controller_; }

 Q_SIGNALS:
  // Menu-bar mode came into or went out of effect.
  void menuBarModeChanged(bool inEffect);

 private:
  [[nodiscard]] bool preference() const;
  [[nodiscard]] bool trayAvailable() const;
  void rebuildMenu();

  Services services_;
  MenuBarSceneState state_;
  std::shared_ptr<MenuBarPanelController> controller_;
  QSystemTrayIcon* icon_ = nullptr;
  MenuBarPanel* panel_ = nullptr;
  QMenu* menu_ = nullptr;
  QTimer availabilityTimer_;
  async::Connection preferenceConnection_;
};

}  // namespace tolvane::app
