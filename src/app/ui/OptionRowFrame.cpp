/*
 * Paints the shared background of option rows from two flags, hovered and last. Changing a flag
 * schedules a repaint, and paintEvent then draws from back to front: hover fill, separator, focus
 * ring. The chrome variant adds a layout that holds one foreign widget inside the inset.
 */
#include "app/ui/OptionRowFrame.h"

#include "app/ui/FocusRing.h"
#include "app/ui/Theme.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvane::app {

OptionRowFrame::OptionRowFrame(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void OptionRowFrame::setLast(bool isLast) {
  if (isLast_ == isLast) return;
  isLast_ = isLast;
  update();
}

void OptionRowFrame::enterEvent(QEnterEvent* event) {
  isHovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void OptionRowFrame::leaveEvent(QEvent* event) {
  isHovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

void OptionRowFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  if (isHovered_) {
    QPainterPath rounded;
    rounded.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
    painter.fillPath(rounded, Theme::primary(palette(), kHoverOpacity));
  }
  if (!isLast_) {
    // A hairline: one device pixel, which is half a pixel on a double-density screen.
    const double height = std::max(kSeparatorHeight, 1.0 / devicePixelRatioF());
    // At a pixel ratio of 1 the height is max(0.5, 1.0) = 1; at 2 it is 0.5; at 3 the 0.5 minimum
    // wins over 0.33.
    painter.fillRect(QRectF(bounds.left(), bounds.top() + bounds.height() - height, bounds.width(), height),
                     Theme::primary(palette(), kHoverOpacity));
  }
  FocusRing::paint(painter, *this, bounds, kCornerRadius);
}

OptionRowChrome::OptionRowChrome(QWidget* content, bool isLast, QWidget* parent) : OptionRowFrame(parent) {
  setLast(isLast);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kInset, kInset, kInset, kInset);
  layout->setSpacing(0);
  // Adding the widget to this layout makes the chrome its parent, which is how ownership passes.
  layout->addWidget(content);
}

}  // namespace tolvane::app
