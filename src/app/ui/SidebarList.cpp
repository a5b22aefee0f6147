/*
 * Lists volumes, followed by placeholders for creations in flight, with a custom widget on each
 * row. Structural model changes rebuild the widgets, while changes to data, runtime, selection or
 * focus only render them again. Row buttons and menu entries carry a volume's id and look the
 * volume up when used, then hand it to the controller. Drags are classified as folder or row move:
 * hover gives the feedback while the pointer moves, and dropEvent either posts the folder for
 * later handling or reorders the store, whose order the rows follow.
 */
#include "app/ui/SidebarList.h"

#include "app/state/LinkOpening.h"
#include "app/state/ListMove.h"
#include "app/state/SidebarRows.h"
#include "app/ui/SidebarRow.h"
#include "app/ui/Theme.h"
#include "app/ui/UrlOpener.h"
#include "app/ui/VolumeListModel.h"
#include "usecases/VolumeRuntimeStore.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QUrl>

#include <algorithm>
#include <set>

namespace tolvane::app {
namespace {

// The rows are widgets of their own; the list draws only what lies behind them (selection, hover).
class RowBackgroundDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Draws just the style's item panel, which carries the selection and hover look. Text and icon
  // are left out because the row widget on top shows them.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const QWidget* widget = option.widget;
    // A view may paint without naming a widget; the application's style stands in then.
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);
  }
};

// A faint red over the whole list while the dragged item cannot be used; mouse events go through.
class DropTint final : public QWidget {
 public:
  explicit DropTint(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sidebar-drop-tint"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

  static constexpr double kOpacity = 0.05;

 protected:
  void paintEvent(QPaintEvent*) override {
    QColor red = Theme::system(SystemColor::red, palette());
    red.setAlphaF(static_cast<float>(kOpacity));
    QPainter(this).fillRect(rect(), red);
  }
};

// Where a dragged row will land: a line in the accent colour across the gap, with a small ring at
// its start; mouse events go through.
class DropLine final : public QWidget {
 public:
  explicit DropLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sidebar-drop-line"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

  static constexpr int kHeight = 8;
  static constexpr int kInset = 8;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Theme::accent(palette());
    const double middle = height() / 2.0;
    // With kHeight 8 the ring's radius is 3 and its centre is at x = 4, so it spans 1 to 7, and
    // the line starts at 7, on the ring's right edge. The pen's extra width still fits into the
    // widget's height.
    const double ring = kHeight / 2.0 - 1.0;
    painter.setPen(QPen(accent, 2.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(ring + 1.0, middle), ring, ring);
    painter.drawLine(QPointF(2.0 * ring + 1.0, middle), QPointF(width(), middle));
  }
};

// A menu text shows "&" itself only when doubled.
QString menuText(const std::string& text) {
  return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Prefers the app's own symbol, tinted for the palette, then a desktop theme icon for the two
// names known here. For other names the icon is null and the entry shows its text alone.
QIcon menuIcon(const std::string& symbol, const QPalette& palette) {
  if (Theme::hasSymbol(symbol)) return Theme::symbol(symbol, Theme::secondary(palette));
  if (symbol == "trash") return QIcon::fromTheme(QStringLiteral("user-trash"));
  if (symbol == "folder") return QIcon::fromTheme(QStringLiteral("folder"));
  return {};
}

// Object names by which a single menu entry can be found; the last return serves values outside
// the enumerators.
const char* actionName(SidebarMenuAction action) {
  switch (action) {
    case SidebarMenuAction::openInFileManager: return "sidebar-menu-open";
    case SidebarMenuAction::mount: return "sidebar-menu-mount";
    case SidebarMenuAction::unmount: return "sidebar-menu-unmount";
    case SidebarMenuAction::deleteKeepingFolder: return "sidebar-menu-delete-keep-folder";
    case SidebarMenuAction::deleteFolder: return "sidebar-menu-delete-folder";
  }
  return "sidebar-menu";
}

// What a drag holds of file URLs: whether any, and the local path of the first that gives one.
struct DraggedFiles {
  bool any = false;
  std::optional<std::string> firstPath;
};

// Links that are not local files are skipped: a web link followed by a file URL gives any = true
// and the file's path. A local URL with an empty path still sets any but leaves firstPath to a
// later one.
DraggedFiles draggedFiles(const QMimeData& data) {
  DraggedFiles files;
  if (!data.hasUrls()) return files;
  for (const QUrl& url : data.urls()) {
    if (!url.isLocalFile()) continue;
    files.any = true;
    const QString path = url.toLocalFile();
    if (!files.firstPath && !path.isEmpty()) files.firstPath = path.toStdString();
  }
  return files;
}

}  // namespace

SidebarList::SidebarList(std::shared_ptr<const UiContext> context, std::shared_ptr<MainWindowController> controller,
                         VolumeListModel* model, SidebarFocusState& focusState, QWidget* parent)
    : QListView(parent),
      context_(std::move(context)),
      controller_(std::move(controller)),
      urlOpener_(context_->urlOpener ? context_->urlOpener : std::make_shared<DesktopUrlOpener>()),
      model_(model),
      focusState_(focusState),
      tint_(nullptr),
      dropLine_(nullptr) {
  setObjectName(QStringLiteral("sidebar-list"));
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setUniformItemSizes(true);
  setItemDelegate(new RowBackgroundDelegate(this));
  setModel(model_);
  setDragEnabled(true);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  // Qt's own drop indicator is off because DropLine shows the landing place.
  setDropIndicatorShown(false);
  setContextMenuPolicy(Qt::CustomContextMenu);
  // Both overlays are children of the viewport, so they share coordinates with visualRect and the
  // row widgets.
  tint_ = new DropTint(viewport());
  dropLine_ = new DropLine(viewport());

  connect(this, &QWidget::customContextMenuRequested, this, &SidebarList::showContextMenu);
  // Any change to the set or order of rows needs new index widgets; a data change keeps the
  // widgets and only renders them.
  connect(model_, &QAbstractItemModel::modelReset, this, &SidebarList::rebuildRows);
  connect(model_, &QAbstractItemModel::rowsInserted, this, &SidebarList::rebuildRows);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &SidebarList::rebuildRows);
  connect(model_, &QAbstractItemModel::rowsMoved, this, &SidebarList::rebuildRows);
  connect(model_, &QAbstractItemModel::dataChanged, this, &SidebarList::refreshRows);

  if (context_->runtimeStore) {
    runtimeObservation_ = context_->runtimeStore->observe([this](VolumeRuntimeStore::Change change) {
      if (change == VolumeRuntimeStore::Change::didChange) refreshRows();
    });
  }
  // A row's emphasis depends on the selected id and on the sidebar's focus, so each of the two
  // triggers a render.
  auto onSelection = [this](const std::optional<Uuid>&) { refreshRows(); };
  connections_.push_back(context_->selection->selectedID.observe(onSelection));
  auto onFocus = [this](const bool&) { refreshRows(); };
  connections_.push_back(focusState_.isFocused.observe(onFocus));
  // The geometry is set again on each change, so the tint fits the viewport at the moment it
  // appears, and raising it puts it above the row widgets.
  auto onDrop = [this](const FolderDropState& state) {
    tint_->setGeometry(viewport()->rect());
    tint_->setVisible(state == FolderDropState::invalid);
    tint_->raise();
  };
  connections_.push_back(dropState_.observe(onDrop));
  // The model may already hold rows, for which no signal will come.
  rebuildRows();
}

// The observers capture this, so they are ended before the members they use are destroyed.
SidebarList::~SidebarList() {
  runtimeObservation_.cancel();
  connections_.clear();
}

// Without a runtime store a volume counts as having a default runtime, so callers need no check of
// their own.
VolumeRuntime SidebarList::runtimeOf(const Uuid& volumeId) const {
  return context_->runtimeStore ? context_->runtimeStore->runtime(volumeId) : VolumeRuntime{};
}

// Null when there is no widget at the index, or one of another kind.
SidebarRow* SidebarList::rowOf(const Uuid& volumeId) const {
  return qobject_cast<SidebarRow*>(indexWidget(model_->indexOf(volumeId)));
}

SidebarInFlightRow* SidebarList::placeholderOf(const Uuid& creationId) const {
  // Placeholders come after the volumes in the model, so the search starts at the first row past
  // them: with 3 volumes, at row 3.
  for (int row = static_cast<int>(model_->volumeCount()); row < model_->rowCount(); ++row) {
    const QModelIndex index = model_->index(row);
    const auto creation = model_->placeholder(index);
    if (creation && creation->id == creationId) return qobject_cast<SidebarInFlightRow*>(indexWidget(index));
  }
  return nullptr;
}

// Gives every row a fresh widget. setIndexWidget takes ownership and disposes of the widget it
// replaces, so pointers from rowOf or placeholderOf must not be kept across a rebuild.
void SidebarList::rebuildRows() {
  // The callbacks hold the controller weakly: a row widget does not keep it alive, and a press
  // after it is gone does nothing.
  std::weak_ptr<MainWindowController> weak = controller_;
  for (int row = 0; row < model_->rowCount(); ++row) {
    const QModelIndex index = model_->index(row);
    if (const auto volumeId = model_->volumeId(index)) {
      // The buttons act on their own row's volume as stored when pressed, whatever is selected.
      auto act = [weak, id = *volumeId](bool mount) {
        const auto controller = weak.lock();
        if (!controller) return;
        for (const Volume& volume : controller->context().store->volumes()) {
          if (volume.id() != id) continue;
          if (mount) {
            controller->guardedMount(volume);
          } else {
            controller->guardedUnmount(volume);
          }
          // Leaves at once, so the loop does not go on over a list that the call may have changed.
          // If the volume has left the store, the press has no effect.
          return;
        }
      };
      setIndexWidget(index, new SidebarRow(
                                *volumeId, [act] { act(true); }, [act] { act(false); }));
    } else if (model_->placeholder(index)) {
      setIndexWidget(index, new SidebarInFlightRow);
    }
  }
  // The new widgets have been given no presentation yet.
  refreshRows();
  // Row widgets created above are stacked over older siblings, so the tint has to be brought back
  // to the front.
  tint_->raise();
}

// Renders all rows from the model, the runtime store, the selection and the focus. It creates no
// widgets, which makes it cheap enough to run on each notification.
void SidebarList::refreshRows() {
  const std::optional<Uuid> selected = controller_->selectedID();
  const bool focused = focusState_.isFocused.get();
  for (int row = 0; row < model_->rowCount(); ++row) {
    const QModelIndex index = model_->index(row);
    if (const auto volume = model_->volume(index)) {
      auto* widget = qobject_cast<SidebarRow*>(indexWidget(index));
      // A row without a volume widget is passed over here; creating one is the task of
      // rebuildRows.
      if (widget == nullptr) continue;
      const VolumeRuntime runtime = runtimeOf(volume->id());
      const bool emphasized = sidebarRowEmphasized(selected, volume->id(), focused);
      widget->render(sidebarRowPresentation(*volume, runtime, emphasized), runtime.mountState);
    } else if (const auto creation = model_->placeholder(index)) {
      auto* widget = qobject_cast<SidebarInFlightRow*>(indexWidget(index));
      if (widget != nullptr) widget->render(sidebarPlaceholderPresentation(*creation, runtimeOf(creation->id)));
    }
  }
}

// The entries offered depend on the mount state at the time the menu is built. The chosen action,
// however, gets the volume as stored when it is triggered, and does nothing if that volume is
// gone. The caller decides through parent, or by deleting it, how long the menu lives.
QMenu* SidebarList::makeContextMenu(const Volume& volume, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("sidebar-row-menu"));
  const Uuid id = volume.id();
  for (const SidebarMenuItem& item : sidebarMenuItems(runtimeOf(id).mountState)) {
    QAction* action = menu->addAction(menuIcon(item.symbol, palette()), menuText(item.text));
    action->setObjectName(QString::fromLatin1(actionName(item.action)));
    QPointer<SidebarList> self = this;
    connect(action, &QAction::triggered, this, [self, kind = item.action, id] {
      if (!self) return;
      for (const Volume& stored : self->context_->store->volumes()) {
        if (stored.id() == id) {
          self->act(kind, stored);
          return;
        }
      }
    });
  }
  return menu;
}

QMenu* SidebarList::openMenu() const { return openMenu_; }

void SidebarList::showContextMenu(const QPoint& position) {
  // Without a volume at this position, as on a placeholder row, no menu opens.
  const auto volume = model_->volume(indexAt(position));
  if (!volume) return;
  QMenu* menu = makeContextMenu(*volume, this);
  // The menu frees itself on closing, so repeated right-clicks do not pile up menus under the
  // list.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  openMenu_ = menu;
  connect(menu, &QObject::destroyed, this, [this, menu] {
    // Another menu may have been opened before this one is destroyed; its pointer must stay.
    if (openMenu_ == menu) openMenu_ = nullptr;
  });
  menu->popup(viewport()->mapToGlobal(position));
}

// Carries out a menu choice. Mounting and unmounting use the same guarded calls as the row
// buttons. Deleting while keeping the folder starts right away, whereas deleting the folder only
// files a request.
void SidebarList::act(SidebarMenuAction action, const Volume& volume) {
  const auto& controller = controller_;
  switch (action) {
    case SidebarMenuAction::openInFileManager:
      // A folder that nothing opens is logged and said in the window's alerts.
      (void)LinkOpening::openFolder(addressOpener(*urlOpener_), volume, context_->errorAlerts);
      return;
    case SidebarMenuAction::mount: controller->guardedMount(volume); return;
    case SidebarMenuAction::unmount: controller->guardedUnmount(volume); return;
    case SidebarMenuAction::deleteKeepingFolder: controller->deleteAndKeepData(volume); return;
    case SidebarMenuAction::deleteFolder:
      // Deleting the folder loses its content: the main window asks first, as for its own button.
      controller->context().operations->pendingDeleteRequest.set(volume.id());
      return;
  }
}

// Replaces the base implementation, which removes the dragged rows from the model after a
// completed move. Here the result of exec is not used: the reordering happens in the store,
// through dropEvent.
void SidebarList::startDrag(Qt::DropActions) {
  QModelIndexList rows;
  for (const QModelIndex& index : selectedIndexes()) {
    // Only rows with a volume id can be dragged; placeholders are filtered out.
    if (model_->volumeId(index)) rows.push_back(index);
  }
  if (rows.isEmpty()) return;
  QMimeData* data = model_->mimeData(rows);
  if (data == nullptr) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  // The drag shows a picture of the row, and the hot spot keeps it at the same offset under the
  // pointer as when the drag began.
  if (QWidget* row = indexWidget(rows.first())) {
    drag->setPixmap(row->grab());
    drag->setHotSpot(row->mapFromGlobal(QCursor::pos()));
  }
  drag->exec(Qt::MoveAction, Qt::MoveAction);
}

// Updates the feedback for the current pointer position and returns whether a drop would be taken;
// on true it has also set the drop action. Accepting or ignoring the event is left to the caller,
// since enter and move treat a refusal differently.
bool SidebarList::hover(QDropEvent* event) {
  const QMimeData* data = event->mimeData();
  // Hidden first on every call, so the line stays visible only if the row-move case shows it
  // again.
  dropLine_->hide();
  if (data == nullptr) return false;
  const DraggedFiles files = draggedFiles(*data);
  switch (sidebarDragKind(files.any, data->hasFormat(QString::fromLatin1(VolumeListModel::kRowsMimeType)))) {
    case SidebarDragKind::folder: {
      // The previous drop state goes in together with the path, and the answer's state is stored
      // for the next move. Setting it also switches the tint through the observer from the
      // constructor.
      const FolderDropHover answer = folderDropHover(dropState_.get(), true, files.firstPath, context_->dropProbes);
      dropState_.set(answer.state);
      if (answer.proposal != FolderDropProposal::copy) return false;
      event->setDropAction(Qt::CopyAction);
      return true;
    }
    case SidebarDragKind::rowMove:
      showDropLine(moveDestination(event->position().toPoint()));
      event->setDropAction(Qt::MoveAction);
      return true;
    case SidebarDragKind::other: return false;
  }
  return false;
}

// Turns a point in the viewport into a position among the volumes. For a row covering y 80 to 119
// the centre is 99, so y = 90 is in the upper half and y = 100 is not. Over a placeholder or empty
// space no row is passed on. Hovering and dropping both come here, so the line shown matches the
// place used.
std::size_t SidebarList::moveDestination(const QPoint& position) const {
  const QModelIndex hovered = indexAt(position);
  std::optional<std::size_t> row;
  bool upperHalf = false;
  if (model_->volumeId(hovered)) {
    row = static_cast<std::size_t>(hovered.row());
    upperHalf = position.y() < visualRect(hovered).center().y();
  }
  return sidebarMoveDestination(row, upperHalf, model_->volumeCount());
}

void SidebarList::showDropLine(std::size_t destination) {
  const int count = static_cast<int>(model_->volumeCount());
  // With no volumes there is no boundary to mark, and count - 1 would not be a valid row.
  if (count == 0) return;
  // The boundary above the row the dragged one goes before, or below the last volume.
  const int row = static_cast<int>(destination);
  // QRect::bottom is the last pixel inside the row, hence the + 1. With 3 rows of 40 px from the
  // top, destination 3 gives 119 + 1 = 120, and the 8 px widget starts at 116 to be centred there.
  const int y = row < count ? visualRect(model_->index(row)).top() : visualRect(model_->index(count - 1)).bottom() + 1;
  dropLine_->setGeometry(DropLine::kInset, y - DropLine::kHeight / 2,
                        std::max(0, viewport()->width() - 2 * DropLine::kInset), DropLine::kHeight);
  dropLine_->show();
  dropLine_->raise();
}

// Unlike a move, an enter event with a refused folder is still accepted, though with no action.
// Other data that cannot be used is ignored.
void SidebarList::dragEnterEvent(QDragEnterEvent* event) {
  const bool taken = hover(event);
  const QMimeData* data = event->mimeData();
  if (taken) {
    event->accept();
  } else if (data != nullptr && draggedFiles(*data).any) {
    // A refused folder stays a drag over the list: its moves and its leaving still arrive, and
    // the pointer shows it cannot be dropped.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void SidebarList::dragMoveEvent(QDragMoveEvent* event) {
  if (hover(event)) {
    event->accept();
  } else {
    event->ignore();
  }
}

// The drag has left without a drop, so both kinds of feedback are cleared.
void SidebarList::dragLeaveEvent(QDragLeaveEvent* event) {
  dropState_.set(FolderDropState::none);
  dropLine_->hide();
  event->accept();
}

void SidebarList::dropEvent(QDropEvent* event) {
  // A drop is not followed by a leave event, so the feedback is cleared here as well, before any
  // early return.
  dropState_.set(FolderDropState::none);
  dropLine_->hide();
  const QMimeData* data = event->mimeData();
  if (data == nullptr) {
    event->ignore();
    return;
  }
  const DraggedFiles files = draggedFiles(*data);
  // Classified again from the dropped data itself; nothing is carried over from the last hover.
  switch (sidebarDragKind(files.any, data->hasFormat(QString::fromLatin1(VolumeListModel::kRowsMimeType)))) {
    case SidebarDragKind::folder: {
      event->setDropAction(Qt::CopyAction);
      event->accept();
      // The drop counts as taken even when no URL gave a usable path; there is just nothing to
      // hand on.
      if (!files.firstPath) return;
      // On a later turn, after the drag has ended: a refused folder raises an alert, which must not
      // open inside the drag.
      std::weak_ptr<VolumeOngoingOperations> operations = context_->operations;
      std::weak_ptr<ErrorReporting> reporter = context_->errorReporting;
      auto handle = [operations, reporter, path = *files.firstPath, probes = context_->dropProbes] {
        // The window may close before the posted job runs. Both objects are held weakly until
        // then, and the job does nothing unless both still exist.
        const auto liveOperations = operations.lock();
        const auto liveReporter = reporter.lock();
        if (liveOperations && liveReporter) handleDroppedFolder(path, *liveOperations, *liveReporter, probes);
      };
      context_->executor.post(std::move(handle));
      return;
    }
    case SidebarDragKind::rowMove:
      moveRows(*data, event->position().toPoint());
      event->setDropAction(Qt::MoveAction);
      event->accept();
      return;
    case SidebarDragKind::other: event->ignore(); return;
  }
}

// Reorders the stored volumes after a row drop. The drag carries ids, which are turned into
// current positions here, so a list that changed during the drag is still handled by identity. Ids
// no longer in the store are dropped, and the set keeps the positions sorted and free of
// duplicates.
void SidebarList::moveRows(const QMimeData& data, const QPoint& position) {
  const auto& store = context_->store;
  const VolumeStore::Volumes& volumes = store->volumes();
  std::set<std::size_t> offsets;
  for (const Uuid& id : VolumeListModel::draggedVolumeIds(data)) {
    for (std::size_t row = 0; row < volumes.size(); ++row) {
      if (volumes[row].id() == id) offsets.insert(row);
    }
  }
  if (offsets.empty()) return;
  // The destination is counted from the model's rows and the move applies to the store, so it is
  // capped at the store's size, which means after the last volume.
  const std::size_t destination = std::min(moveDestination(position), volumes.size());
  // A row dropped where it already is changes nothing and saves nothing.
  std::vector<Uuid> before;
  for (const Volume& volume : volumes) before.push_back(volume.id());
  std::vector<Uuid> after = before;
  // Tries the move on a list of ids first and compares the order, which leaves the store untouched
  // until a real change is known.
  moveElements(after, offsets, destination);
  if (after == before) return;
  store->move(offsets, destination);
}

void SidebarList::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // No layout manages the tint, so it has to follow the viewport's size by hand, also while a drag
  // keeps it visible.
  tint_->setGeometry(viewport()->rect());
}

}  // namespace tolvane::app
