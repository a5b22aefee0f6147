/*
 * Shows one volume as a line in the tray panel and turns the user's clicks on it into calls on the
 * panel's controller. New data comes in through setVolume() or setRuntime(); each stores its part
 * and runs refresh(), which derives a new model from both parts and pushes it into the child
 * widgets. The pill and the progress bar then paint themselves from the values they were last
 * given. Left clicks, the pill and the context menu all end at the shared controller. A palette
 * change runs refresh() as well, because tints are worked out there and handed to the children.
 */
#include "app/ui/MenuBarVolumeRow.h"

#include "app/ui/ElidedLabel.h"
#include "app/ui/MountStateDot.h"
#include "app/ui/Spinner.h"
#include "app/ui/Theme.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <utility>

namespace tolvane::app {

QColor menuBarTintColor(MenuBarTint tint, const QPalette& palette) {
  switch (tint) {
    case MenuBarTint::blue: return Theme::system(SystemColor::blue, palette);
    case MenuBarTint::orange: return Theme::system(SystemColor::orange, palette);
    case MenuBarTint::secondary: return Theme::secondary(palette);
    case MenuBarTint::standard: return Theme::primary(palette);
  }
  // Reached only if the tint holds a value outside the four cases. The switch has no default, so a
  // compiler can warn when a new tint is added without a colour.
  return Theme::primary(palette);
}

MenuBarRowPill::MenuBarRowPill(QWidget* parent) : QAbstractButton(parent) {
  setFont(pixelFont(11, QFont::Medium));
  setFocusPolicy(Qt::NoFocus);
  // Goes through the setter so that the text and mounts_ agree from the start.
  setMounts(true);
}

void MenuBarRowPill::setMounts(bool mounts) {
  mounts_ = mounts;
  setText(mounts ? QStringLiteral("Mount") : QStringLiteral("Unmount"));
  // The two words differ in width, so the layout has to ask for the size hint again; a repaint
  // alone would leave the pill at its old width.
  updateGeometry();
  update();
}

QSize MenuBarRowPill::sizeHint() const {
  const QFontMetrics metrics(font());
  // Leaves 8 px on each side of the word and 3 px above and below it: a text 40 px wide in a font
  // 14 px high gives a pill of 56 by 20.
  return {metrics.horizontalAdvance(text()) + 16, metrics.height() + 6};
}

void MenuBarRowPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor background;
  QColor foreground;
  if (mounts_) {
    background = Theme::accent(palette());
    background.setAlphaF(0.2);
    foreground = Theme::accent(palette());
  } else {
    background = Theme::primary(palette(), 0.08);
    foreground = Theme::secondary(palette());
  }
  // The opacity holds for everything drawn after it, so capsule and word fade together. The accent
  // background at 0.2 ends up at 0.2 * 0.4 = 0.08.
  if (!isEnabled()) painter.setOpacity(0.4);
  // The half-pixel inset keeps the smoothed edge inside the widget. A pill 20 px high gets a
  // capsule 19 px high, and the radius of 9.5 makes its ends half circles.
  const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(background);
  painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  painter.setPen(foreground);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
}

MenuBarProgressBar::MenuBarProgressBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(2);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The fraction is expected to lie between 0 and 1, since paintEvent() multiplies the width by it
// as it is.
void MenuBarProgressBar::set(double fraction, MenuBarTint tint) {
  fraction_ = fraction;
  tint_ = tint;
  update();
}

void MenuBarProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Theme::primary(palette(), 0.1));
  painter.drawRoundedRect(QRectF(rect()), 1, 1);
  QColor fill = menuBarTintColor(tint_, palette());
  fill.setAlphaF(0.88);
  painter.setBrush(fill);
  // The fill grows from the left edge: at a width of 200 px a fraction of 0.25 covers 50 px of the
  // track.
  painter.drawRoundedRect(QRectF(0, 0, width() * fraction_, height()), 1, 1);
}

// The row keeps its own volume and a share of the controller. The child widgets have the row as
// parent, so Qt deletes them with it and the raw pointers stay valid for the row's lifetime.
MenuBarVolumeRow::MenuBarVolumeRow(Volume volume, std::shared_ptr<MenuBarPanelController> controller, QWidget* parent)
    : QWidget(parent),
      volume_(std::move(volume)),
      controller_(std::move(controller)),
      dot_(new MountStateDot(this)),
      name_(new ElidedLabel(Qt::ElideRight, this)),
      symbol_(new QLabel(this)),
      status_(new QLabel(this)),
      bar_(new MenuBarProgressBar(this)),
      spinner_(new Spinner(16, this)),
      pill_(new MenuBarRowPill(this)) {
  setAttribute(Qt::WA_Hover);
  setMinimumHeight(kMinimumHeight);
  name_->setFont(pixelFont(13, QFont::Normal));
  // Cut at its end where the row ends, the whole name as its tooltip: the sidebar's rule.
  name_->setFullTextToolTip(true);
  status_->setFont(pixelFont(11, QFont::Normal));
  // Names and sizes are shown as they are, never read as markup.
  status_->setTextFormat(Qt::PlainText);
  // The same size as the pixmap refresh() asks for; change both together.
  symbol_->setFixedSize(9, 9);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(8);
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(1);
  column->addWidget(name_);
  auto* statusLine = new QHBoxLayout;
  statusLine->setSpacing(3);
  statusLine->addWidget(symbol_, 0, Qt::AlignVCenter);
  statusLine->addWidget(status_, 1, Qt::AlignVCenter);
  column->addLayout(statusLine);
  auto* barHolder = new QVBoxLayout;
  barHolder->setContentsMargins(0, 3, 0, 0);
  barHolder->addWidget(bar_);
  column->addLayout(barHolder);
  // The text column takes all the spare width, which keeps the spinner or the pill at the right
  // edge.
  row->addLayout(column, 1);
  row->addSpacing(4);
  row->addWidget(spinner_, 0, Qt::AlignVCenter);
  row->addWidget(pill_, 0, Qt::AlignVCenter);

  // The pill's press is its own; the volume is read when it is clicked, not when it was made.
  connect(pill_, &QAbstractButton::clicked, this, [this] {
    // mounts() is the value behind the word on the pill, so the call matches what the user saw
    // when clicking.
    if (pill_->mounts()) {
      controller_->mount(volume_);
    } else {
      controller_->requestUnmount(volume_);
    }
  });
  // Fills the widgets from the volume and a default runtime, which stands until setRuntime() is
  // called.
  refresh();
}

void MenuBarVolumeRow::setVolume(Volume volume) {
  volume_ = std::move(volume);
  refresh();
}

void MenuBarVolumeRow::setRuntime(const VolumeRuntime& runtime) {
  runtime_ = runtime;
  refresh();
}

void MenuBarVolumeRow::refresh() {
  const MenuBarVolumeRowModel next = MenuBarVolumeRowModel::of(volume_, runtime_);
  model_ = next;
  dot_->setMountState(model_.state);
  name_->setText(QString::fromStdString(model_.name));
  setTextColour(name_, model_.nameDimmed ? Theme::secondary(palette()) : Theme::primary(palette()), QPalette::Text);
  const QColor statusColor = menuBarTintColor(model_.statusTint, palette());
  status_->setText(QString::fromStdString(model_.statusText));
  setTextColour(status_, statusColor, QPalette::Text);
  symbol_->setVisible(model_.statusSymbol.has_value());
  // The tint is part of the pixmap, so the symbol is made again on each refresh to follow the
  // status colour.
  if (model_.statusSymbol) symbol_->setPixmap(Theme::symbol(*model_.statusSymbol, statusColor).pixmap(9, 9));
  bar_->setVisible(model_.progressFraction.has_value());
  // While hidden, the bar keeps its last fraction; it gets a new one whenever it is shown.
  if (model_.progressFraction) bar_->set(*model_.progressFraction, model_.statusTint);
  // Spinner and pill share the end of the row and exclude each other. With any trailing value but
  // the spinner the pill shows, and it reads "Unmount" unless that value is mountPill.
  const bool busy = model_.trailing == MenuBarRowTrailing::spinner;
  spinner_->setVisible(busy);
  spinner_->setRunning(busy);
  if (busy) setTextColour(spinner_, menuBarTintColor(model_.spinnerTint, palette()), QPalette::Text);
  pill_->setVisible(!busy);
  // A pill can be visible while an operation runs; it is then dimmed and takes no clicks.
  pill_->setEnabled(!model_.isOperating);
  pill_->setMounts(model_.trailing == MenuBarRowTrailing::mountPill);
  update();
}

QMenu* MenuBarVolumeRow::makeContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("menubar-row-menu"));
  const QColor iconColor = Theme::primary(palette());
  // Each item holds the controller and a copy of the volume: the row may be gone by the time the
  // user picks one (the panel rebuilds its rows when the list changes).
  for (const MenuBarRowMenuItem item : menuBarRowMenuItems(model_.state)) {
    // A single "&" in a menu text marks a shortcut letter, so it is doubled: "A & B" becomes "A &&
    // B" and shows as "A & B". The label's length is passed along, so the text need not end in a
    // zero byte.
    QAction* action = menu->addAction(
        Theme::symbol(menuBarRowMenuItemSymbol(item), iconColor),
        QString::fromUtf8(menuBarRowMenuItemLabel(item).data(), static_cast<int>(menuBarRowMenuItemLabel(item).size()))
            .replace(QLatin1Char('&'), QStringLiteral("&&")));
    // The menu is the context of the connection, which therefore ends with the menu and not with
    // the row.
    QObject::connect(action, &QAction::triggered, menu,
                     [controller = controller_, volume = volume_, item] { controller->perform(volume, item); });
  }
  return menu;
}

void MenuBarVolumeRow::paintEvent(QPaintEvent*) {
  // Only the hover background is drawn here; the children paint themselves on top of it.
  if (!hovered_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Theme::primary(palette(), 0.07));
  painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

void MenuBarVolumeRow::mousePressEvent(QMouseEvent* event) {
  // Another button pressed while the left one is held clears the flag, so left down, right down,
  // left up is no click. Accepting the event keeps the press from going on to the parent widget.
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

void MenuBarVolumeRow::mouseReleaseEvent(QMouseEvent* event) {
  // The release must also fall inside the row: dragging off it before letting go cancels the
  // click.
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  // The controller may rebuild the panel: nothing of this row is touched after the call.
  if (click) controller_->clickRow(volume_);
}

void MenuBarVolumeRow::contextMenuEvent(QContextMenuEvent* event) {
  // The window is the parent, not the row, so an open menu survives the row's deletion.
  QMenu* menu = makeContextMenu(window());
  // popup() returns at once while the menu is still open, so the menu has to delete itself when it
  // closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}

void MenuBarVolumeRow::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void MenuBarVolumeRow::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

void MenuBarVolumeRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The symbol's pixmap still carries the tint of the old palette, so repainting would not be
  // enough.
  if (event->type() == QEvent::PaletteChange) refresh();
}

}  // namespace tolvane::app
