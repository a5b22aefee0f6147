#pragma once

// moc cannot read the C++20 library headers these bring in; the compiler reads them as usual.
#ifndef Q_MOC_RUN
#include "app/state/AppDefaults.h"
#include "app/state/MenuBarPanelController.h"
#include "app/state/MenuBarSceneState.h"
#include "app/state/PermissionStatusController.h"
#include "app/state/VolumeStore.h"
#include "app/ui/UiContext.h"
#include "async/Connection.h"
#include "usecases/VolumeRuntimeStore.h"
#include "usecases/VolumeRuntimeStoring.h"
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
                         const VolumeRuntimeStoring& runtimeStore,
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
  // The tray's own choices; an empty one takes its default.
  struct Options {
    // How a row's "delete folder" asks; none: the context's confirmation with the delete dialog's
    // texts.
    ConfirmDeleteFolder confirmDeleteFolder;
    // None: QSystemTrayIcon::isSystemTrayAvailable.
    std::function<bool()> isTrayAvailable;
    // None: menus only on Wayland, where a popup cannot be placed by the icon.
    std::function<bool()> menusOnly;
  };

  static constexpr int kAvailabilityCheckMs = 2000;

  // Over the app's context: its store, runtime store, permissions, operations and volume actions
  // for the panel and the menu, its "menuBarMode" preference (none: off), its opener and
  // confirmation (the desktop's when none), and its surfaces for the main window and the quit.
  explicit MenuBarScene(std::shared_ptr<const UiContext> context, Options options = {}, QObject* parent = nullptr);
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

  const std::shared_ptr<const UiContext> context_;
  const Options options_;
  // The context's, else the desktop's own.
  std::shared_ptr<Confirmation> confirmation_;
  std::shared_ptr<UrlOpener> urlOpener_;
  MenuBarSceneState state_;
  std::shared_ptr<MenuBarPanelController> controller_;
  QSystemTrayIcon* icon_ = nullptr;
  MenuBarPanel* panel_ = nullptr;
  QMenu* menu_ = nullptr;
  QTimer availabilityTimer_;
  async::Connection preferenceConnection_;
};

}  // namespace tolvane::app
