#pragma once

// moc cannot read the C++20 library headers these bring in; the compiler reads them as usual.
#ifndef Q_MOC_RUN
#include "app/state/AppContext.h"
#include "app/state/MenuBarPanelController.h"
#include "app/state/MenuBarPanelModel.h"
#include "app/state/PermissionStatusController.h"
#include "app/state/VolumeStore.h"
#include "app/state/VolumesUsageWatcher.h"
#include "async/Connection.h"
#include "usecases/VolumeRuntimeStore.h"
#endif

#include <QAbstractButton>
#include <QFrame>
#include <QPoint>
#include <QRect>

#include <map>
#include <memory>
#include <vector>

class QVBoxLayout;

namespace tolvane::app {

class MenuBarVolumeRow;
class Spinner;

// One of the panel's action rows: a symbol, the text, and a faint rounded fill under the pointer.
class MenuBarActionRow final : public QAbstractButton {
  Q_OBJECT

 public:
  MenuBarActionRow(const QString& label, const QString& symbol, QWidget* parent = nullptr);

  [[nodiscard]] bool isHovered() const { return hovered_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QString symbol_;
  bool hovered_ = false;
};

// Where the panel goes: under (or above, at the bottom of the screen) the tray icon's rectangle,
// centred on it, or at the cursor when the tray reports no rectangle; always inside `screen`.
[[nodiscard]] QPoint menuBarPanelPosition(const QRect& icon, const QPoint& cursor, const QSize& panel,
                                          const QRect& screen);

// The tray's panel: a frameless popup 320 px wide with 6 px above and below. It shows a spinner
// until the first permission check has finished, a "Setup required" notice while a permission is
// missing, else one row per volume (or the empty state) and the action rows. It follows the store,
// the runtime store and the permissions as they change; the gestures go to the controller.
class MenuBarPanel final : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kWidth = 320;

  // Shows the context's store, runtime store and permissions (none: no setup step), tells its usage
  // watcher when it shows and hides (it measures faster meanwhile), and hands the gestures to
  // `controller`.
  MenuBarPanel(std::shared_ptr<const AppContext> context, std::shared_ptr<MenuBarPanelController> controller,
               QWidget* parent = nullptr);
  ~MenuBarPanel() override;

  [[nodiscard]] MenuBarPanelContent content() const { return content_; }
  // The volume rows in the store's order.
  [[nodiscard]] std::vector<MenuBarVolumeRow*> rows() const;
  [[nodiscard]] MenuBarActionRow* actionRow(MenuBarPanelAction action) const;
  // The separators between and after the rows, in layout order, that are shown.
  [[nodiscard]] int visibleDividerCount() const;

  // Places the panel by the tray icon (or the cursor) and shows it.
  void showNear(const QRect& iconGeometry, const QPoint& cursor);

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refreshContent();
  void updateRows();
  void updateRuntimes();
  // Measures the content afresh and takes its height.
  void fitHeight();
  // Takes the height the layout asks for, as it last measured it.
  void applyHeight();
  // Moves the panel to its place by the tray icon it was last opened from.
  void place();

  void visibilityChanged(bool visible) const;

  const std::shared_ptr<const AppContext> context_;
  const std::shared_ptr<MenuBarPanelController> controller_;
  MenuBarPanelContent content_ = MenuBarPanelContent::loading;
  QWidget* loading_;
  Spinner* spinner_;
  QWidget* setup_;
  QWidget* empty_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  QWidget* actionsDivider_;
  std::map<MenuBarPanelAction, MenuBarActionRow*> actionRows_;
  QRect anchorIcon_;
  QPoint anchorCursor_;
  // A row inside the holder that gives it its inset.
  struct RowSlot {
    QWidget* holder = nullptr;
    MenuBarVolumeRow* row = nullptr;
  };
  std::map<Uuid, RowSlot> rows_;
  std::vector<MenuBarVolumeRow*> order_;
  std::vector<QWidget*> dividers_;
  async::Connection volumesConnection_;
  std::vector<async::Connection> permissionConnections_;
  VolumeRuntimeStore::Observation runtimeObservation_;
};

}  // namespace tolvane::app
