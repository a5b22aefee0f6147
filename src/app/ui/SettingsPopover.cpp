/*
 * Shows a popup of settings rows that mirror a shared model. Rows are created once from the
 * model's list; from then on each model change runs refresh, which pushes the current state into
 * them. A click goes to the model and not to the row's own switch, so what is on screen follows
 * the model. popUnder sizes, places and shows the popup, and hiding it reports back to the owner.
 */
#include "app/ui/SettingsPopover.h"

#include "app/ui/FocusRing.h"
#include "app/ui/HoverButton.h"
#include "app/ui/Switch.h"
#include "app/ui/Theme.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvane::app {

namespace {

constexpr int kRowVerticalInset = 8;
constexpr int kRowHorizontalInset = 14;
constexpr double kRowRadius = 12.0;
constexpr double kHoverOpacity = 0.07;
constexpr double kSeparatorOpacity = 0.08;

// The names let a row be found by object name; a value outside the enumerators gives an empty one.
QString objectNameFor(SettingsPopoverModel::Row row) {
  switch (row) {
    case SettingsPopoverModel::Row::openAtLogin: return QStringLiteral("settings-row-open-at-login");
    case SettingsPopoverModel::Row::menuBarMode: return QStringLiteral("settings-row-menu-bar-mode");
    case SettingsPopoverModel::Row::analyticsConsent: return QStringLiteral("settings-row-analytics");
  }
  return {};
}

// A hairline in the text colour at 8 %.
class Separator final : public QWidget {
 public:
  explicit Separator(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRectF(0, 0, width(), 0.5), Theme::primary(palette(), kSeparatorOpacity));
  }
};

}  // namespace

SettingsRow::SettingsRow(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  setText(label);
  // The button holds no checked state of its own: on and off come in through showState.
  setCheckable(false);
  setFocusPolicy(Qt::TabFocus);
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(kRowHorizontalInset, kRowVerticalInset, kRowHorizontalInset, kRowVerticalInset);
  label_ = new QLabel(label, this);
  label_->setTextFormat(Qt::PlainText);
  // The desktop's font may be wider than the 320 px the popover keeps: a long label wraps.
  label_->setWordWrap(true);
  // Lets presses on the text reach the row, which is the button.
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont font = label_->font();
  font.setPixelSize(13);
  label_->setFont(font);
  line->addWidget(label_, 1);
  switch_ = new Switch(this);
  line->addWidget(switch_, 0, Qt::AlignVCenter);
  setAttribute(Qt::WA_Hover);
}

// The sole place where model state enters the row. The row and its switch are disabled together,
// and the hand cursor follows.
void SettingsRow::showState(const SettingsPopoverModel::RowState& state) {
  switch_->setOn(state.isOn);
  setEnabled(state.isEnabled);
  switch_->setEnabled(state.isEnabled);
  setToolTip(QString::fromStdString(state.tip));
  setAccessibleName(text());
  setHandCursor(this, state.isEnabled);
}

// The wrapping label makes the row's height depend on its width, so the size queries here are all
// answered by the layout.
bool SettingsRow::hasHeightForWidth() const { return layout()->hasHeightForWidth(); }

int SettingsRow::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

QSize SettingsRow::sizeHint() const { return layout()->sizeHint(); }

QSize SettingsRow::minimumSizeHint() const { return layout()->minimumSize(); }

void SettingsRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The pointer can rest on a disabled row, which then stays untinted.
  if (isHovered_ && isEnabled()) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRowRadius, kRowRadius);
    painter.fillPath(shape, Theme::primary(palette(), kHoverOpacity));
  }
  FocusRing::paint(painter, *this, QRectF(rect()), kRowRadius);
}

void SettingsRow::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  isHovered_ = true;
  update();
}

void SettingsRow::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  isHovered_ = false;
  update();
}

SettingsPopover::SettingsPopover(std::shared_ptr<SettingsPopoverModel> model, std::function<void()> onClosed,
                                 QWidget* parent)
    : QWidget(parent, Qt::Popup), model_(std::move(model)), onClosed_(std::move(onClosed)) {
  setObjectName(QStringLiteral("settings-popover"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(kInset, kInset, kInset, kInset);
  stack->setSpacing(0);
  const std::vector<SettingsPopoverModel::RowState> states = model_->rows();
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (i > 0) stack->addWidget(new Separator(this));
    const SettingsPopoverModel::Row which = states[i].row;
    auto* row = new SettingsRow(QString::fromStdString(states[i].label), this);
    row->setObjectName(objectNameFor(which));
    // Captures the row's identifier, not its position or state, so the model decides what the new
    // value is.
    connect(row, &QAbstractButton::clicked, this, [this, which] { model_->toggle(which); });
    rows_[which] = row;
    stack->addWidget(row);
  }
  // The rows get the full kWidth and the insets come on top: 320 + 2 * 8 = 336 pixels.
  setFixedWidth(kWidth + 2 * kInset);
  // The rows were built with a label only; this gives them their first state.
  refresh();
  connections_ = model_->observe([this] { refresh(); });
}

// Drops the observers first, so that no model change can call refresh on a half-destroyed popover.
SettingsPopover::~SettingsPopover() { connections_.clear(); }

SettingsRow* SettingsPopover::row(SettingsPopoverModel::Row which) const {
  const auto found = rows_.find(which);
  return found == rows_.end() ? nullptr : found->second;
}

void SettingsPopover::refresh() {
  for (const SettingsPopoverModel::RowState& state : model_->rows()) {
    if (SettingsRow* row = this->row(state.row)) row->showState(state);
  }
}

// Order matters: refresh may change the content, adjustSize then fixes the size, and only after
// that is width() right for centring. With a 336 px popover and an anchor centred at x = 500, the
// left edge lands at 332.
void SettingsPopover::popUnder(const QWidget& anchor, bool fromKeyboard) {
  refresh();
  adjustSize();
  const QPoint below = anchor.mapToGlobal(QPoint(anchor.width() / 2, anchor.height()));
  QPoint topLeft(below.x() - width() / 2, below.y());
  if (const QScreen* screen = anchor.screen()) {
    const QRect area = screen->availableGeometry();
    // On a screen spanning 0 to 1919 the left edge is held between 0 and 1583. The inner max keeps
    // the upper bound from falling below the lower one, which std::clamp requires, when the
    // popover is wider than the screen.
    topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - width())));
  }
  move(topLeft);
  anchor_ = &anchor;
  show();
  if (!fromKeyboard) return;
  // Tells Qt that the focus in this window was moved by keyboard, before a row receives it.
  setAttribute(Qt::WA_KeyboardFocusChange);
  // Goes through the map in key order and stops at the first enabled row; if all are disabled,
  // none is given the focus.
  for (const auto& [which, row] : rows_) {
    if (!row->isEnabled()) continue;
    row->setFocus(Qt::TabFocusReason);
    break;
  }
}

// An open popup also receives presses outside its bounds. The attribute has to be set before the
// base handler runs, because that handler closes the popup.
void SettingsPopover::mousePressEvent(QMouseEvent* event) {
  if (!rect().contains(event->position().toPoint()) && anchor_ != nullptr &&
      anchor_->rect().contains(anchor_->mapFromGlobal(event->globalPosition().toPoint()))) {
    setAttribute(Qt::WA_NoMouseReplay);
  }
  QWidget::mousePressEvent(event);
}

// Runs for every way of hiding the popover, not just an outside click; an empty callback is
// allowed.
void SettingsPopover::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (onClosed_) onClosed_();
}

void SettingsPopover::paintEvent(QPaintEvent*) {
  // Square and opaque: a desktop without a compositor draws a translucent popup's corners black.
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  painter.setPen(QPen(Theme::primary(palette(), 0.15), 1));
  // The half-pixel inset centres the 1 px pen on the outermost pixels, so the border is not cut
  // off at the edge.
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace tolvane::app
