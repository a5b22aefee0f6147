#pragma once

// moc cannot read the C++20 library headers these bring in; the compiler reads them as usual.
#ifndef Q_MOC_RUN
#include "app/state/DroppedFolder.h"
#include "app/state/FolderDropState.h"
#include "app/state/MainWindowController.h"
#include "app/state/ObservableValue.h"
#include "app/state/SidebarFocusState.h"
#include "app/state/SidebarRows.h"
#include "app/ui/UiContext.h"
#include "async/Connection.h"
#include "usecases/VolumeRuntimeStore.h"
#endif

#include <QListView>

#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QMimeData;

namespace tolvane::app {

class SidebarInFlightRow;
class SidebarRow;
class UrlOpener;
class VolumeListModel;

// The list of the sidebar: one row widget per volume (with its mount or eject button) and one per
// volume being created, a context menu per volume row, reordering by dragging rows, and folders
// dropped from the file manager turned into new-volume requests. While a dragged item cannot be
// used the list is tinted red. The rows act through the main window's guarded actions; "Delete
// Tolvane & delete folder" only asks for the delete dialog of its volume.
class SidebarList final : public QListView {
  Q_OBJECT

 public:
  // The rows' live state comes from the context's runtime store (none: every volume reads as
  // unmounted), "Open in File Manager" goes to its opener (the desktop's when none), and dropped
  // folders are checked with its probes.
  SidebarList(std::shared_ptr<const UiContext> context, std::shared_ptr<MainWindowController> controller,
              VolumeListModel* model, SidebarFocusState& focusState, QWidget* parent = nullptr);
  ~SidebarList() override;

  [[nodiscard]] VolumeListModel* volumes() const { return model_; }
  [[nodiscard]] ObservableValue<FolderDropState>& dropState() { return dropState_; }
  [[nodiscard]] QWidget* dropTint() const { return tint_; }
  // The row widget of a volume or a placeholder; none when it has no row.
  [[nodiscard]] SidebarRow* rowOf(const Uuid& volumeId) const;
  [[nodiscard]] SidebarInFlightRow* placeholderOf(const Uuid& creationId) const;
  // The context menu of a volume row, built but not shown; the caller owns it.
  [[nodiscard]] QMenu* makeContextMenu(const Volume& volume, QWidget* parent);
  // The menu shown last by a right click, while it is open.
  [[nodiscard]] QMenu* openMenu() const;

 protected:
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuildRows();
  void refreshRows();
  void showContextMenu(const QPoint& position);
  void act(SidebarMenuAction action, const Volume& volume);
  // The hover state and the answer for a drag event; returns whether it is taken.
  bool hover(QDropEvent* event);
  void moveRows(const QMimeData& data, const QPoint& position);
  // Where a row dragged to `position` lands (ListMove.h), and the line that shows it.
  [[nodiscard]] std::size_t moveDestination(const QPoint& position) const;
  void showDropLine(std::size_t destination);
  [[nodiscard]] VolumeRuntime runtimeOf(const Uuid& volumeId) const;

  const std::shared_ptr<const UiContext> context_;
  const std::shared_ptr<MainWindowController> controller_;
  const std::shared_ptr<UrlOpener> urlOpener_;
  VolumeListModel* model_;
  SidebarFocusState& focusState_;
  ObservableValue<FolderDropState> dropState_{FolderDropState::none};
  QWidget* tint_;
  QWidget* dropLine_;
  QMenu* openMenu_ = nullptr;
  VolumeRuntimeStore::Observation runtimeObservation_;
  // Last: disconnected before anything they call into goes away.
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
