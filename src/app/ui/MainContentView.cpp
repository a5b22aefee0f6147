#include "app/ui/MainContentView.h"

#include "app/state/SidebarColumnWidth.h"
#include "app/state/SidebarRows.h"
#include "app/ui/GuardedSelectionModel.h"
#include "app/ui/SidebarList.h"
#include "app/ui/StubVolumeDetailPane.h"
#include "app/ui/Theme.h"
#include "app/ui/UnsavedChangesSheet.h"
#include "app/ui/UrlOpener.h"
#include "app/ui/VolumeListModel.h"
#include "usecases/VolumeRuntimeStore.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tolvane::app {

namespace {

constexpr int kDetailMinimumWidth = 520;
constexpr int kDetailMinimumHeight = 450;
constexpr int kEmptySymbolSize = 48;

QLabel* tertiaryLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setFont(Theme::font(TextStyle::body));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Theme::tertiary(parent->palette()));
  label->setPalette(palette);
  return label;
}

}  // namespace

MainContentView::MainContentView(std::shared_ptr<const UiContext> context,
                                 std::shared_ptr<MainWindowController> controller, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      controller_(std::move(controller)),
      detailPanes_(context_->detailPanes) {
  if (!detailPanes_) {
    detailPanes_ = [](std::shared_ptr<const UiContext>, VolumeDetailContext pane, QWidget* host) -> VolumeDetailPane* {
      return new StubVolumeDetailPane(std::move(pane), host);
    };
  }
  setObjectName(QStringLiteral("main-content"));
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName(QStringLiteral("main-split-view"));
  splitter_->setChildrenCollapsible(false);
  buildSidebar();
  buildDetailColumn();
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter_);

  auto onSelection = [this](const std::optional<Uuid>& selected) { selectionChanged(selected); };
  connections_.push_back(context_->selection->selectedID.observe(onSelection));
  auto onVolumes = [this](const VolumeStore::Volumes&) { refreshDetail(); };
  connections_.push_back(context_->store->volumesProperty().observe(onVolumes));
  auto onSheet = [this](const bool& showing) { showUnsavedSheet(showing); };
  connections_.push_back(controller_->navigationGuard.showingUnsavedSheet.observe(onSheet));
  // The window's edited mark follows the form.
  auto onDirty = [this](const bool& dirty) { window()->setWindowModified(dirty); };
  connections_.push_back(controller_->detailIsDirty.observe(onDirty));
  auto onDiscard = [this](const std::int64_t&) {
    if (pane_) pane_->resetToCommitted();
  };
  connections_.push_back(controller_->guardDiscardToken.observe(onDiscard));
  connect(qobject_cast<QApplication*>(QCoreApplication::instance()), &QApplication::focusChanged, this,
          [this] { refreshFocusState(); });
  buildVolumeKeys();

  selectionChanged(context_->selection->selectedID.get());
}

void MainContentView::buildVolumeKeys() {
  mountSelected_ = new QAction(qs(kMountItem), this);
  mountSelected_->setObjectName(QStringLiteral("menu-mount-selected"));
  mountSelected_->setShortcut(QKeySequence(qs(kMountSelectedShortcut)));
  unmountSelected_ = new QAction(qs(kUnmountItem), this);
  unmountSelected_->setObjectName(QStringLiteral("menu-unmount-selected"));
  unmountSelected_->setShortcut(QKeySequence(qs(kUnmountSelectedShortcut)));
  const auto act = [this](bool mount) {
    const std::optional<Volume> selected = controller_->selectedVolume();
    if (!selected || !context_->runtimeStore) return;
    const SidebarRowButton button = selectedVolumeKeyAction(selected, context_->runtimeStore->runtime(selected->id()));
    // Looked at again: the state may have moved since the menu was drawn.
    if (mount && button == SidebarRowButton::mount) controller_->guardedMount(*selected);
    if (!mount && button == SidebarRowButton::eject) controller_->guardedUnmount(*selected);
  };
  connect(mountSelected_, &QAction::triggered, this, [act] { act(true); });
  connect(unmountSelected_, &QAction::triggered, this, [act] { act(false); });

  auto onSelection = [this](const std::optional<Uuid>&) { refreshVolumeKeys(); };
  connections_.push_back(context_->selection->selectedID.observe(onSelection));
  auto onVolumes = [this](const VolumeStore::Volumes&) { refreshVolumeKeys(); };
  connections_.push_back(context_->store->volumesProperty().observe(onVolumes));
  if (context_->runtimeStore) {
    runtimeObservation_ = context_->runtimeStore->observe([this](VolumeRuntimeStore::Change change) {
      if (change == VolumeRuntimeStore::Change::didChange) refreshVolumeKeys();
    });
  }
  refreshVolumeKeys();
}

void MainContentView::refreshVolumeKeys() {
  const std::optional<Volume> selected = controller_->selectedVolume();
  const VolumeRuntime runtime =
      selected && context_->runtimeStore ? context_->runtimeStore->runtime(selected->id()) : VolumeRuntime{};
  const SidebarRowButton button = selectedVolumeKeyAction(selected, runtime);
  mountSelected_->setEnabled(button == SidebarRowButton::mount);
  unmountSelected_->setEnabled(button == SidebarRowButton::eject);
}

MainContentView::~MainContentView() {
  // The observers point into this view; stop them before its parts go.
  runtimeObservation_.cancel();
  connections_.clear();
  disconnect(QCoreApplication::instance(), nullptr, this, nullptr);
  if (observedWindow_) observedWindow_->removeEventFilter(this);
  if (sheet_) delete sheet_.data();
}

void MainContentView::buildSidebar() {
  sidebar_ = new QWidget;
  sidebar_->setObjectName(QStringLiteral("sidebar"));
  sidebar_->setMinimumWidth(SidebarColumnWidth::kMinimum);
  sidebar_->setMaximumWidth(SidebarColumnWidth::kMaximum);
  sidebar_->installEventFilter(this);
  model_ = new VolumeListModel(context_->store, context_->operations, this);
  std::weak_ptr<MainWindowController> weak = controller_;
  auto request = [weak](const std::optional<Uuid>& volumeId) {
    const auto controller = weak.lock();
    return controller && controller->requestSelection(volumeId);
  };
  selectionModel_ = new GuardedSelectionModel(model_, request, this);
  list_ = new SidebarList(context_, controller_, model_, focusState_, sidebar_);
  QItemSelectionModel* made = list_->selectionModel();
  list_->setSelectionModel(selectionModel_);
  delete made;
  connect(model_, &VolumeListModel::volumesReplaced, this,
          [this] { selectionModel_->follow(controller_->selectedID()); });

  auto* header = new QLabel(QString::fromUtf8(kSidebarSectionTitle.data(), kSidebarSectionTitle.size()), sidebar_);
  header->setObjectName(QStringLiteral("sidebar-section-header"));
  header->setTextFormat(Qt::PlainText);
  QFont headerFont = Theme::font(TextStyle::caption);
  headerFont.setWeight(QFont::DemiBold);
  header->setFont(headerFont);
  QPalette headerPalette = header->palette();
  headerPalette.setColor(QPalette::WindowText, Theme::secondary(palette()));
  header->setPalette(headerPalette);
  header->setContentsMargins(10, 6, 10, 2);

  auto* column = new QVBoxLayout(sidebar_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildSidebarToolbar());
  column->addWidget(header);
  column->addWidget(list_, 1);
  splitter_->addWidget(sidebar_);

  auto onSelection = [this](const std::optional<Uuid>&) { refreshDeleteButton(); };
  connections_.push_back(context_->selection->selectedID.observe(onSelection));
  auto onVolumes = [this](const VolumeStore::Volumes&) { refreshDeleteButton(); };
  connections_.push_back(context_->store->volumesProperty().observe(onVolumes));
  refreshDeleteButton();
}

QWidget* MainContentView::buildSidebarToolbar() {
  auto* bar = new QWidget(sidebar_);
  bar->setObjectName(QStringLiteral("sidebar-toolbar"));
  auto makeButton = [bar](const char* objectName, const QString& label, std::string_view help) {
    auto* button = new QToolButton(bar);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setText(label);
    button->setAccessibleName(label);
    button->setToolTip(QString::fromUtf8(help.data(), static_cast<int>(help.size())));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    button->setIconSize({14, 14});
    return button;
  };
  auto* create = makeButton("sidebar-new-button", tr("Create"), kSidebarCreateHelp);
  create->setIcon(Theme::symbol("plus", Theme::accent(palette())));
  auto* remove = makeButton("sidebar-delete-button", tr("Delete"), kSidebarDeleteHelp);
  remove->setIcon(Theme::symbol("minus", Theme::secondary(palette())));
  std::weak_ptr<MainWindowController> weak = controller_;
  connect(create, &QToolButton::clicked, this, [weak] {
    if (const auto controller = weak.lock()) controller->guardedCreate();
  });
  connect(remove, &QToolButton::clicked, this, [weak] {
    if (const auto controller = weak.lock()) controller->requestDelete();
  });
  newButton_ = create;
  deleteButton_ = remove;
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(6, 4, 6, 0);
  row->setSpacing(2);
  row->addStretch(1);
  row->addWidget(create);
  row->addWidget(remove);
  return bar;
}

void MainContentView::refreshDeleteButton() {
  deleteButton_->setEnabled(sidebarDeleteEnabled(context_->selection->selectedID.get(), context_->store->volumes()));
}

QListView* MainContentView::sidebarList() const { return list_; }

void MainContentView::buildDetailColumn() {
  auto* detail = new QWidget;
  detail->setObjectName(QStringLiteral("detail-column"));
  detail->setMinimumSize(kDetailMinimumWidth, kDetailMinimumHeight);
  detailStack_ = new QStackedWidget(detail);

  emptyState_ = new QWidget(detailStack_);
  emptyState_->setObjectName(QStringLiteral("detail-empty-state"));
  auto* symbol = new QLabel(emptyState_);
  symbol->setPixmap(Theme::symbol("bolt.fill", Theme::tertiary(palette())).pixmap(kEmptySymbolSize, kEmptySymbolSize));
  symbol->setAlignment(Qt::AlignCenter);
  auto* emptyText = tertiaryLabel(tr("Create your first Tolvane"), emptyState_);
  emptyText->setObjectName(QStringLiteral("detail-empty-state-text"));
  auto* emptyColumn = new QVBoxLayout(emptyState_);
  emptyColumn->setSpacing(12);
  emptyColumn->addStretch(1);
  emptyColumn->addWidget(symbol, 0, Qt::AlignHCenter);
  emptyColumn->addWidget(emptyText, 0, Qt::AlignHCenter);
  emptyColumn->addStretch(1);

  selectHint_ = tertiaryLabel(tr("Select a Tolvane"), detailStack_);
  selectHint_->setObjectName(QStringLiteral("detail-select-hint"));

  paneHost_ = new QWidget(detailStack_);
  paneHost_->setObjectName(QStringLiteral("detail-pane-host"));
  paneLayout_ = new QVBoxLayout(paneHost_);
  paneLayout_->setContentsMargins(0, 0, 0, 0);

  detailStack_->addWidget(emptyState_);
  detailStack_->addWidget(selectHint_);
  detailStack_->addWidget(paneHost_);

  bottomBar_ = new QVBoxLayout;
  bottomBar_->setContentsMargins(0, 0, 0, 0);
  auto* column = new QVBoxLayout(detail);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(detailStack_, 1);
  column->addLayout(bottomBar_);
  splitter_->addWidget(detail);
}

QWidget* MainContentView::currentDetail() const {
  QWidget* shown = detailStack_->currentWidget();
  return shown == paneHost_ ? static_cast<QWidget*>(pane_.data()) : shown;
}

void MainContentView::selectionChanged(const std::optional<Uuid>& selected) {
  selectionModel_->follow(selected);
  refreshDetail();
  // Keyboard focus goes into the list after the selection moved to another volume.
  const bool differs = selected != lastSelectedID_;
  lastSelectedID_ = selected;
  if (!differs || !selected) return;
  if (isVisible()) {
    scheduleListFocus();
  } else {
    needsFocusOnShow_ = true;
  }
}

void MainContentView::scheduleListFocus() {
  // One turn later: the click or key that changed the selection has finished by then.
  QTimer::singleShot(0, list_, [list = list_] {
    if (list->isVisible() && QApplication::focusWidget() != list) list->setFocus(Qt::OtherFocusReason);
  });
}

void MainContentView::refreshDetail() {
  const std::optional<Volume> selected = controller_->selectedVolume();
  if (!selected) {
    closePane();
    const bool none = controller_->context().store->volumes().empty();
    detailStack_->setCurrentWidget(none ? emptyState_ : static_cast<QWidget*>(selectHint_));
    return;
  }
  if (!pane_ || !paneVolume_ || paneVolume_->id() != selected->id()) {
    replacePane(*selected);
  } else {
    if (*paneVolume_ != *selected) {
      paneVolume_ = selected;
      pane_->volumeChanged(*selected);
    }
    std::vector<std::string> names = controller_->existingNames(selected->id());
    if (names != paneNames_) {
      paneNames_ = std::move(names);
      pane_->existingNamesChanged(paneNames_);
    }
  }
  detailStack_->setCurrentWidget(paneHost_);
}

void MainContentView::replacePane(const Volume& volume) {
  closePane();
  std::weak_ptr<MainWindowController> weak = controller_;
  VolumeDetailContext context{volume, controller_->existingNames(volume.id()),
                              [weak](const Volume& draft) {
                                const auto controller = weak.lock();
                                return controller && controller->applyDraft(draft);
                              },
                              [weak](const std::optional<Uuid>& volumeId) {
                                if (const auto controller = weak.lock()) (void)controller->requestSelection(volumeId);
                              }};
  paneNames_ = context.existingNames;
  paneVolume_ = volume;
  pane_ = detailPanes_(context_, std::move(context), paneHost_);
  if (!pane_) return;
  paneLayout_->addWidget(pane_);
  if (const auto left = paneViews_.find(volume.id()); left != paneViews_.end()) pane_->restoreView(left->second);
  connect(pane_, &VolumeDetailPane::dirtyChanged, this, [this](bool dirty) { controller_->detailIsDirty.set(dirty); });
  connect(pane_, &VolumeDetailPane::draftChanged, this,
          [this](const std::optional<Volume>& draft) { controller_->currentDraft.set(draft); });
  connect(pane_, &VolumeDetailPane::pendingRemoteChanged, this,
          [this](const std::optional<RemoteVolumeConfiguration>& configuration) {
            controller_->pendingRemoteConfig.set(configuration);
          });
}

void MainContentView::closePane() {
  if (!pane_) return;
  VolumeDetailPane* pane = pane_;
  if (paneVolume_) paneViews_[paneVolume_->id()] = pane->view();
  pane_ = nullptr;
  paneVolume_.reset();
  disconnect(pane, nullptr, this, nullptr);
  pane->hide();
  // Later: the pane may be the one whose signal led here.
  pane->deleteLater();
  // The form's edits go with it.
  controller_->detailClosed();
}

void MainContentView::showUnsavedSheet(bool showing) {
  if (!showing) {
    if (sheet_) {
      UnsavedChangesSheet* sheet = sheet_;
      sheet_ = nullptr;
      sheet->hide();
      sheet->deleteLater();
    }
    return;
  }
  if (sheet_) return;
  std::weak_ptr<MainWindowController> weak = controller_;
  auto apply = [weak] {
    if (const auto controller = weak.lock()) controller->applyAndContinue();
  };
  auto discard = [weak] {
    if (const auto controller = weak.lock()) controller->discardAndContinue();
  };
  auto cancel = [weak] {
    if (const auto controller = weak.lock()) controller->cancelUnsavedChanges();
  };
  sheet_ = new UnsavedChangesSheet(apply, discard, cancel, window());
  sheet_->open();
}

void MainContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWidget* top = window();
  if (top != observedWindow_) {
    if (observedWindow_) observedWindow_->removeEventFilter(this);
    observedWindow_ = top;
    if (top != this) top->installEventFilter(this);
  }
  if (needsFocusOnShow_) {
    needsFocusOnShow_ = false;
    scheduleListFocus();
  }
  // After the first layout, so the splitter knows its width.
  if (!widthResolved_) QTimer::singleShot(0, this, [this] { resolveSidebarWidth(); });
  refreshFocusState();
}

bool MainContentView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == sidebar_ && event->type() == QEvent::Resize) sidebarResized();
  if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowActivate ||
      event->type() == QEvent::WindowDeactivate) {
    refreshFocusState();
  }
  return QWidget::eventFilter(watched, event);
}

void MainContentView::resolveSidebarWidth() {
  if (widthResolved_) return;
  const QList<int> sizes = splitter_->sizes();
  if (sizes.size() < 2) return;
  // The handle's pixel is not part of either column.
  const int total = sizes[0] + sizes[1];
  if (total <= 0) return;
  const std::optional<double> stored =
      context_->defaults ? SidebarColumnWidth::stored(*context_->defaults) : std::nullopt;
  const int wanted = stored ? std::clamp(static_cast<int>(std::lround(*stored)), SidebarColumnWidth::kMinimum,
                                         SidebarColumnWidth::kMaximum)
                            : SidebarColumnWidth::kIdeal;
  if (std::abs(sizes[0] - wanted) > SidebarColumnWidth::kTolerance) splitter_->setSizes({wanted, total - wanted});
  widthResolved_ = true;
  lastStoredWidth_ = sidebar_->width();
  // A restored width is already stored; the first use stores the width it starts from.
  if (stored || !context_->defaults) return;
  SidebarColumnWidth::store(*context_->defaults, SidebarColumnWidth::kIdeal);
  lastStoredWidth_ = SidebarColumnWidth::kIdeal;
}

void MainContentView::sidebarResized() {
  if (!widthResolved_ || !context_->defaults) return;
  const int width = sidebar_->width();
  if (width <= 0 || width == lastStoredWidth_) return;
  lastStoredWidth_ = width;
  SidebarColumnWidth::store(*context_->defaults, width);
}

void MainContentView::refreshFocusState() {
  const QWidget* focus = QApplication::focusWidget();
  const bool focused = window()->isActiveWindow() && focus != nullptr && (focus == list_ || list_->isAncestorOf(focus));
  focusState_.isFocused.set(focused);
}

}  // namespace tolvane::app
