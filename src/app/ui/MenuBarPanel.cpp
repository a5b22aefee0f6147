/*
 * Builds the tray's popup once, with all of its state widgets and action rows, and then only
 * shows, hides and refills parts of it. Changes to volumes and permissions run refreshContent,
 * which picks the state, syncs the volume rows and measures the height anew. Runtime changes take
 * a shorter path that only updates the existing rows. Opening goes through showNear, which stores
 * the anchor, refreshes, places and then shows, in that order, because the position depends on the
 * final height. While the panel is open, layout requests arriving in event() adjust the height
 * and, with it, the position.
 */
#include "app/ui/MenuBarPanel.h"

#include "app/ui/MenuBarVolumeRow.h"
#include "app/ui/Spinner.h"
#include "app/ui/Theme.h"
#include "usecases/VolumeRuntimeStore.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tolvane::app {

namespace {

// A one-pixel separator in the text colour at a low opacity.
class Divider final : public QWidget {
 public:
  // The class has no Q_OBJECT, so visibleDividerCount finds dividers by this object name and not
  // by type.
  explicit Divider(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("menubar-divider"));
    setFixedHeight(1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::primary(palette(), 0.12));
  }
};

// Plain text keeps markup in a string from being interpreted. Word wrap makes the label's height
// depend on its width, which is why applyHeight asks the layout for a height at kWidth.
QLabel* textLabel(const QString& text, int pixels, QFont::Weight weight, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(pixelFont(pixels, weight));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

QLabel* imageLabel(const QIcon& icon, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(icon.pixmap(size, size));
  label->setFixedSize(size, size);
  return label;
}

}  // namespace

// The row takes no keyboard focus, so key presses stay with the panel and its keyPressEvent. The
// fixed vertical policy keeps each row at its sizeHint height.
MenuBarActionRow::MenuBarActionRow(const QString& label, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
  setText(label);
  setFont(pixelFont(13, QFont::Normal));
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Adds up the widths paintEvent uses: 10 px margin, a 20 px symbol column, a 6 px gap, the text
// and 10 px margin. The symbol column is counted even for a row without a symbol. Change these
// numbers together with those in paintEvent.
QSize MenuBarActionRow::sizeHint() const {
  const QFontMetrics metrics(font());
  return {10 + 20 + 6 + metrics.horizontalAdvance(text()) + 10, metrics.height() + 16};
}

void MenuBarActionRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hovered_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::primary(palette(), 0.07));
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
  }
  // x is the running left edge. With a symbol, the 11 px picture is centred in its 20 px column,
  // at 10 + (20 - 11) / 2 = 14 in whole pixels, and the text starts at 36; without one the text
  // starts at 10.
  int x = 10;
  if (!symbol_.isEmpty()) {
    const QIcon icon = Theme::symbol(symbol_.toStdString(), Theme::secondary(palette()));
    const int side = 11;
    icon.paint(&painter, QRect(x + (20 - side) / 2, (height() - side) / 2, side, side));
    x += 20 + 6;
  }
  painter.setPen(Theme::primary(palette()));
  painter.setFont(font());
  painter.drawText(QRect(x, 0, width() - x - 10, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

void MenuBarActionRow::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void MenuBarActionRow::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// For a 24 x 24 icon at (1000, 0), a 320 x 200 panel and a 1920 x 1080 screen at the origin, the
// centre is at x 1011, so x = 1011 - 160 = 851. The icon lies in the upper half, so y = 23 + 1 + 4
// = 28. The + 1 is there because QRect's right() and bottom() name the last pixel inside the
// rectangle, not the edge after it.
QPoint menuBarPanelPosition(const QRect& icon, const QPoint& cursor, const QSize& panel, const QRect& screen) {
  const QRect anchor = icon.isValid() && !icon.isEmpty() ? icon : QRect(cursor, QSize(1, 1));
  constexpr int kGap = 4;
  int x = anchor.center().x() - panel.width() / 2;
  // A tray at the top of the screen opens the panel downwards, one at the bottom upwards.
  int y = anchor.center().y() < screen.center().y() ? anchor.bottom() + 1 + kGap : anchor.top() - kGap - panel.height();
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow. A panel larger than the screen therefore sticks to the left or top edge.
  x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - panel.width()));
  y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - panel.height()));
  return {x, y};
}

MenuBarPanel::MenuBarPanel(std::shared_ptr<const AppContext> context,
                           std::shared_ptr<MenuBarPanelController> controller, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint),
      context_(std::move(context)),
      controller_(std::move(controller)) {
  setObjectName(QStringLiteral("menubar-panel"));
  setFixedWidth(kWidth);
  setAutoFillBackground(true);
  setFrameShape(QFrame::StyledPanel);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 6, 0, 6);
  layout->setSpacing(0);

  // The loading, setup, empty and list widgets all sit in one vertical layout. refreshContent
  // shows the one that matches content_, and the hidden ones take no room.
  loading_ = new QWidget(this);
  auto* loadingLayout = new QVBoxLayout(loading_);
  loadingLayout->setContentsMargins(0, 24, 0, 24);
  spinner_ = new Spinner(16, loading_);
  loadingLayout->addWidget(spinner_, 0, Qt::AlignCenter);
  layout->addWidget(loading_);

  setup_ = new QWidget(this);
  setup_->setObjectName(QStringLiteral("menubar-setup"));
  auto* setupLayout = new QVBoxLayout(setup_);
  setupLayout->setContentsMargins(12, 16, 12, 16);
  setupLayout->setSpacing(6);
  QLabel* shield =
      imageLabel(Theme::symbol("exclamationmark.shield", Theme::system(SystemColor::orange, palette())), 28, setup_);
  setupLayout->addWidget(shield, 0, Qt::AlignHCenter);
  setupLayout->addSpacing(4);
  setupLayout->addWidget(
      textLabel(QStringLiteral("Setup required"), 13, QFont::DemiBold, Theme::primary(palette()), setup_));
  setupLayout->addWidget(textLabel(QStringLiteral("Finish granting permissions in the main window."), 11, QFont::Normal,
                                   Theme::secondary(palette()), setup_));
  layout->addWidget(setup_);

  empty_ = new QWidget(this);
  empty_->setObjectName(QStringLiteral("menubar-empty"));
  auto* emptyLayout = new QVBoxLayout(empty_);
  emptyLayout->setContentsMargins(12, 20, 12, 20);
  emptyLayout->setSpacing(6);
  QIcon large(QStringLiteral(":/tolvane/MenuBarIconLarge.png"));
  // The template picture takes the secondary label colour.
  QPixmap picture = large.pixmap(64, 64);
  {
    // SourceIn keeps the picture's alpha and replaces its colour. The inner scope ends the painter
    // before the pixmap is handed to the label.
    QPainter tint(&picture);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(picture.rect(), Theme::secondary(palette()));
  }
  auto* image = new QLabel(empty_);
  image->setPixmap(picture);
  image->setFixedSize(64, 64);
  emptyLayout->addWidget(image, 0, Qt::AlignHCenter);
  emptyLayout->addSpacing(4);
  emptyLayout->addWidget(
      textLabel(QStringLiteral("No Tolvanes"), 13, QFont::DemiBold, Theme::secondary(palette()), empty_));
  emptyLayout->addWidget(textLabel(QStringLiteral("Create your first Tolvane to get started."), 11, QFont::Normal,
                                   Theme::tertiary(palette()), empty_));
  layout->addWidget(empty_);

  list_ = new QWidget(this);
  list_->setObjectName(QStringLiteral("menubar-list"));
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(0);
  layout->addWidget(list_);

  // It bears the same object name as the dividers between volumes, so visibleDividerCount includes
  // it.
  actionsDivider_ = new Divider(this);
  layout->addWidget(actionsDivider_);
  // All three rows are made once here; refreshContent later shows those that menuBarPanelActions
  // lists for the current state.
  for (const MenuBarPanelAction action :
       {MenuBarPanelAction::newVolume, MenuBarPanelAction::openMainWindow, MenuBarPanelAction::quit}) {
    auto* row = new MenuBarActionRow(qs(menuBarPanelActionLabel(action)), qs(menuBarPanelActionSymbol(action)), this);
    // The controller, not this panel: the action may close and rebuild the panel.
    connect(row, &QAbstractButton::clicked, this,
            [controller = controller_, action] { controller->performAction(action); });
    actionRows_[action] = row;
    layout->addWidget(row);
  }

  // Subscribing waits until every widget exists, because refreshContent touches all of them. The
  // callbacks capture a bare `this`, so the handles belong to the panel; as its last members they
  // are destroyed before the maps and vectors the callbacks use.
  if (context_->store) {
    volumesConnection_ = context_->store->volumesProperty().observe([this](const auto&) { refreshContent(); });
  }
  if (context_->runtimeStore) {
    // Other kinds of change are ignored. A runtime change leaves the set of rows alone, so it
    // needs no refreshContent.
    runtimeObservation_ = context_->runtimeStore->observe([this](VolumeRuntimeStore::Change change) {
      if (change == VolumeRuntimeStore::Change::didChange) updateRuntimes();
    });
  }
  if (const auto& permissions = context_->permissions) {
    // The callbacks ignore the value they are given: refreshContent reads the permission state
    // afresh, whichever property changed.
    permissionConnections_.push_back(permissions->didInitialProbe.observe([this](bool) { refreshContent(); }));
    permissionConnections_.push_back(permissions->helperStatus.observe([this](const auto&) { refreshContent(); }));
    permissionConnections_.push_back(permissions->fdaGranted.observe([this](bool) { refreshContent(); }));
    permissionConnections_.push_back(permissions->userOverrodeFDA.observe([this](bool) { refreshContent(); }));
  }
  refreshContent();
}

MenuBarPanel::~MenuBarPanel() = default;

// Without a permissions object, the check counts as finished and granted. content_ must be set
// before updateRows, which reads it, and fitHeight comes last so that it measures the widgets and
// rows that are now visible.
void MenuBarPanel::refreshContent() {
  const auto& permissions = context_->permissions;
  const bool probed = !permissions || permissions->didInitialProbe.get();
  const bool granted = !permissions || permissions->allGranted();
  const bool hasVolumes = context_->store && !context_->store->volumes().empty();
  content_ = menuBarPanelContent(probed, granted, hasVolumes);

  loading_->setVisible(content_ == MenuBarPanelContent::loading);
  spinner_->setRunning(content_ == MenuBarPanelContent::loading);
  setup_->setVisible(content_ == MenuBarPanelContent::setupRequired);
  empty_->setVisible(content_ == MenuBarPanelContent::empty);
  list_->setVisible(content_ == MenuBarPanelContent::volumes);
  actionsDivider_->setVisible(content_ != MenuBarPanelContent::loading);
  const std::vector<MenuBarPanelAction> actions = menuBarPanelActions(content_);
  for (const auto& [action, row] : actionRows_) {
    row->setVisible(std::find(actions.begin(), actions.end(), action) != actions.end());
  }
  updateRows();
  fitHeight();
}

void MenuBarPanel::updateRows() {
  // In any state but `volumes` the list is empty, so the loop below keeps nothing and all existing
  // rows are dropped.
  const std::vector<Volume> volumes =
      content_ == MenuBarPanelContent::volumes && context_->store ? context_->store->volumes() : std::vector<Volume>{};
  // The layout is refilled; rows keep their identity by volume id, so a row under the pointer keeps
  // its hover state. What goes is deleted later: the gesture that changed the list may still be
  // running inside one of its rows.
  for (const auto& [id, slot] : rows_) listLayout_->removeWidget(slot.holder);
  for (QWidget* divider : dividers_) {
    listLayout_->removeWidget(divider);
    divider->hide();
    divider->deleteLater();
  }
  dividers_.clear();
  // Rows that are still wanted move from rows_ to kept, so what remains in rows_ after the loop
  // belongs to volumes that are gone. With rows A and B and a new list B, C, row B is reused, C is
  // created and A is left over.
  std::map<Uuid, RowSlot> kept;
  order_.clear();
  for (const Volume& volume : volumes) {
    RowSlot slot;
    if (auto found = rows_.find(volume.id()); found != rows_.end()) {
      slot = found->second;
      rows_.erase(found);
      slot.row->setVolume(volume);
    } else {
      slot.holder = new QWidget(list_);
      auto* holderLayout = new QVBoxLayout(slot.holder);
      holderLayout->setContentsMargins(5, 5, 5, 5);
      slot.row = new MenuBarVolumeRow(volume, controller_, slot.holder);
      holderLayout->addWidget(slot.row);
    }
    if (context_->runtimeStore) slot.row->setRuntime(context_->runtimeStore->runtime(volume.id()));
    listLayout_->addWidget(slot.holder);
    // A new child widget counts as hidden until it is shown, and a layout gives hidden widgets no
    // room. Showing it now lets fitHeight count it right after this method.
    slot.holder->show();
    auto* divider = new Divider(list_);
    listLayout_->addWidget(divider);
    divider->show();
    dividers_.push_back(divider);
    order_.push_back(slot.row);
    kept[volume.id()] = slot;
  }
  // Deletion waits for the event loop, so the leftover rows are hidden at once to leave the
  // picture immediately.
  for (const auto& [id, slot] : rows_) {
    slot.holder->hide();
    slot.holder->deleteLater();
  }
  rows_ = std::move(kept);
}

// No height is set here: an open panel follows through event(), and a closed one is measured again
// by showNear.
void MenuBarPanel::updateRuntimes() {
  if (!context_->runtimeStore) return;
  for (const auto& [id, slot] : rows_) slot.row->setRuntime(context_->runtimeStore->runtime(id));
}

void MenuBarPanel::fitHeight() {
  // Each layout keeps the size its children had when last asked, and learns of a change only as
  // posted layout requests climb the tree, which a hidden panel never handles: a row added or
  // grown while the panel was closed would be measured at its old size and squashed. Every child
  // drops what its parent kept of it before the panel is measured.
  for (QWidget* child : findChildren<QWidget*>()) child->updateGeometry();
  layout()->invalidate();
  layout()->activate();
  applyHeight();
}

void MenuBarPanel::applyHeight() {
  const QLayout* main = layout();
  const int height = main->hasHeightForWidth() ? main->totalHeightForWidth(kWidth) : main->totalSizeHint().height();
  // Minimum and maximum are equal only once a height has been fixed, so the first call sets it
  // even if the number already matches. Later requests that change nothing do not move the panel.
  if (height == this->height() && minimumHeight() == maximumHeight()) return;
  setFixedHeight(height);
  // Open at the bottom of the screen, it grows upwards and stays inside the screen.
  if (isVisible()) place();
}

// Uses the anchor stored by showNear and the current size(), so the height must be settled before
// this runs. The available geometry leaves out space the desktop reserves, such as a task bar.
void MenuBarPanel::place() {
  const QScreen* screen = this->screen();
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
  move(menuBarPanelPosition(anchorIcon_, anchorCursor_, size(), available));
}

// A hidden panel skips this step, since showNear measures everything again before it appears.
bool MenuBarPanel::event(QEvent* event) {
  const bool handled = QFrame::event(event);
  // A row that changes while the panel is open (a progress bar shows, a volume is added) asks
  // for room this way: the panel's height follows.
  // Climbing up to here, the request has refreshed every size on its way.
  if (event->type() == QEvent::LayoutRequest && isVisible()) applyHeight();
  return handled;
}

std::vector<MenuBarVolumeRow*> MenuBarPanel::rows() const { return order_; }

// Also finds rows that are hidden at present; at() throws for an action that has no row.
MenuBarActionRow* MenuBarPanel::actionRow(MenuBarPanelAction action) const { return actionRows_.at(action); }

// Asks about visibility relative to the panel, so the count also holds while the panel itself is
// closed. Two volumes give 3: one divider after each row and the one above the actions. Old
// dividers waiting for deletion are already hidden and do not count.
int MenuBarPanel::visibleDividerCount() const {
  int count = 0;
  for (auto* divider : findChildren<QWidget*>(QStringLiteral("menubar-divider"))) {
    if (divider->isVisibleTo(this)) ++count;
  }
  return count;
}

// The anchor is stored first because refreshContent can already call place() when the panel is
// open and its height changes. Activating the window lets the keyboard reach keyPressEvent.
void MenuBarPanel::showNear(const QRect& iconGeometry, const QPoint& cursor) {
  anchorIcon_ = iconGeometry;
  anchorCursor_ = cursor;
  refreshContent();
  place();
  show();
  raise();
  activateWindow();
}

// Hooking the show and hide events, not showNear, also catches the popup being closed by a click
// outside it.
void MenuBarPanel::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  visibilityChanged(true);
}

void MenuBarPanel::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  visibilityChanged(false);
}

void MenuBarPanel::visibilityChanged(bool visible) const {
  if (const auto& usage = context_->usageWatcher) {
    usage->setSurfaceVisible(VolumesUsageWatcher::Surface::menuBarPanel, visible);
  }
}

// Not every platform binds a key to the standard Quit sequence, so Ctrl+Q is tested as well. Other
// keys go to the base class, which closes a popup on Escape.
void MenuBarPanel::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Quit) ||
      (event->key() == Qt::Key_Q && event->modifiers().testFlag(Qt::ControlModifier))) {
    controller_->quit();
    event->accept();
    return;
  }
  QFrame::keyPressEvent(event);
}

}  // namespace tolvane::app
