#include "app/ui/HoverButton.h"

#include "app/ui/Theme.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

namespace tolvane::app {
namespace {

constexpr int kIconSize = 14;
constexpr int kIconSpacing = 4;

}  // namespace

void setHandCursor(QWidget* widget, bool enabled) {
  if (enabled) {
    widget->setCursor(Qt::PointingHandCursor);
  } else {
    widget->unsetCursor();
  }
}

HoverButton::HoverButton(const QString& text, QWidget* parent) : HoverButton(QIcon(), text, parent) {}

HoverButton::HoverButton(const QIcon& icon, const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setIcon(icon);
  setIconSize({kIconSize, kIconSize});
  setAccessibleName(text);
  setAttribute(Qt::WA_Hover);
  setHandCursor(this, isEnabled());
  fade_.setDuration(80);
  fade_.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    hoverFill_ = value.toDouble();
    update();
  });
}

QSize HoverButton::sizeHint() const {
  const QFontMetrics metrics(font());
  int width = metrics.horizontalAdvance(text());
  int height = metrics.height();
  if (!icon().isNull()) {
    width += iconSize().width() + (text().isEmpty() ? 0 : kIconSpacing);
    height = std::max(height, iconSize().height());
  }
  return {width + 2 * kHorizontalInset, height + 2 * kVerticalInset};
}

void HoverButton::setHovered(bool hovered) {
  const bool value = hovered && isEnabled();
  if (isHovered_ == value) return;
  isHovered_ = value;
  fade_.stop();
  if (!isEnabled()) {
    // Disabled shows no highlight at all, not a fading one.
    hoverFill_ = 0.0;
    update();
    return;
  }
  fade_.setStartValue(hoverFill_);
  fade_.setEndValue(value ? 1.0 : 0.0);
  fade_.start();
}

void HoverButton::enterEvent(QEnterEvent* event) {
  pointerInside_ = true;
  setHovered(true);
  QAbstractButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event) {
  pointerInside_ = false;
  setHovered(false);
  QAbstractButton::leaveEvent(event);
}

void HoverButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    setHandCursor(this, isEnabled());
    setHovered(pointerInside_);
  }
  QAbstractButton::changeEvent(event);
}

void HoverButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(isEnabled() ? 1.0 : kDisabledOpacity);
  if (hoverFill_ > 0.0) {
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(rounded, Theme::primary(palette(), kHoverOpacity * hoverFill_));
  }
  QRect content = rect().adjusted(kHorizontalInset, kVerticalInset, -kHorizontalInset, -kVerticalInset);
  if (!icon().isNull()) {
    const QRect iconRect(content.left(), content.center().y() - iconSize().height() / 2 + 1, iconSize().width(),
                         iconSize().height());
    icon().paint(&painter, iconRect);
    content.setLeft(iconRect.right() + 1 + kIconSpacing);
  }
  painter.setPen(Theme::primary(palette()));
  painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

}  // namespace tolvane::app
