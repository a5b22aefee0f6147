#pragma once

// moc cannot read the C++20 library headers these bring in; the compiler reads them as usual.
#ifndef Q_MOC_RUN
#include "app/state/MainWindowController.h"
#include "app/state/SidebarFocusState.h"
#include "app/ui/UiContext.h"
#include "app/ui/UnsavedChangesSheet.h"
#include "app/ui/VolumeDetailPane.h"
#include "async/Connection.h"
#include "usecases/VolumeRuntimeStore.h"
#include "util/Uuid.h"
#endif

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QAction;
class QLabel;
class QListView;
class QSplitter;
class QStackedWidget;
class QVBoxLayout;

namespace tolvane::app {

class GuardedSelectionModel;
class SidebarList;
class VolumeListModel;

// The main window's content: the sidebar list of volumes beside the selected volume's detail, with
// the unsaved-changes sheet while the controller asks for it. Selecting a row asks the controller
// first; the detail column shows the volume's detail screen, "Select a Tolvane", or the first-run
// hint. The sidebar keeps its width between runs in "sidebarColumnWidth".
class MainContentView final : public QWidget {
  Q_OBJECT

 public:
  // Over the app's context (its runtime store, preferences file, opener, drop probes and detail
  // screens) and the window's controller.
  MainContentView(std::shared_ptr<const UiContext> context, std::shared_ptr<MainWindowController> controller,
                  QWidget* parent = nullptr);
  ~MainContentView() override;

  [[nodiscard]] QSplitter* splitter() const { return splitter_; }
  [[nodiscard]] QListView* sidebarList() const;
  [[nodiscard]] SidebarList* sidebar() const { return list_; }
  // The column's create and delete buttons.
  [[nodiscard]] QAbstractButton* newButton() const { return newButton_; }
  [[nodiscard]] QAbstractButton* deleteButton() const { return deleteButton_; }
  [[nodiscard]] QWidget* sidebarColumn() const { return sidebar_; }
  // The detail screen of the selected volume; none while no volume is selected.
  [[nodiscard]] VolumeDetailPane* detailPane() const { return pane_; }
  [[nodiscard]] QWidget* currentDetail() const;
  [[nodiscard]] UnsavedChangesSheet* unsavedChangesSheet() const { return sheet_; }
  [[nodiscard]] SidebarFocusState& focusState() { return focusState_; }
  // Where the memory bar goes, below the detail.
  [[nodiscard]] QVBoxLayout* bottomBarSlot() const { return bottomBar_; }
  // "Mount Tolvane" (Ctrl+M) and "Unmount Tolvane" (Ctrl+E) for the selected volume: what its row's
  // button does, from the keyboard. Each is enabled only while that button would show; the window
  // puts them in its File menu.
  [[nodiscard]] QAction* mountSelectedAction() const { return mountSelected_; }
  [[nodiscard]] QAction* unmountSelectedAction() const { return unmountSelected_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildSidebar();
  QWidget* buildSidebarToolbar();
  void refreshDeleteButton();
  void buildDetailColumn();
  void selectionChanged(const std::optional<Uuid>& selected);
  void refreshDetail();
  void replacePane(const Volume& volume);
  void closePane();
  void showUnsavedSheet(bool showing);
  void resolveSidebarWidth();
  void sidebarResized();
  void scheduleListFocus();
  void refreshFocusState();
  void buildVolumeKeys();
  void refreshVolumeKeys();

  const std::shared_ptr<const UiContext> context_;
  const std::shared_ptr<MainWindowController> controller_;
  VolumeDetailPaneFactory detailPanes_;
  SidebarFocusState focusState_;
  QSplitter* splitter_ = nullptr;
  QWidget* sidebar_ = nullptr;
  SidebarList* list_ = nullptr;
  QAbstractButton* newButton_ = nullptr;
  QAbstractButton* deleteButton_ = nullptr;
  VolumeListModel* model_ = nullptr;
  GuardedSelectionModel* selectionModel_ = nullptr;
  QStackedWidget* detailStack_ = nullptr;
  QWidget* emptyState_ = nullptr;
  QLabel* selectHint_ = nullptr;
  QWidget* paneHost_ = nullptr;
  QVBoxLayout* paneLayout_ = nullptr;
  QVBoxLayout* bottomBar_ = nullptr;
  QAction* mountSelected_ = nullptr;
  QAction* unmountSelected_ = nullptr;
  VolumeRuntimeStore::Observation runtimeObservation_;
  QPointer<VolumeDetailPane> pane_;
  // The view each volume's screen was left in, for the next pane of that volume.
  std::map<Uuid, DetailPaneView> paneViews_;
  std::optional<Volume> paneVolume_;
  std::vector<std::string> paneNames_;
  QPointer<UnsavedChangesSheet> sheet_;
  std::optional<Uuid> lastSelectedID_;
  bool needsFocusOnShow_ = false;
  bool widthResolved_ = false;
  int lastStoredWidth_ = 0;
  QPointer<QWidget> observedWindow_;
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
