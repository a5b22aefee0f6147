/*
 * Decides whether a widget shows keyboard focus and strokes the outline for it, leaving the
 * painter's state as it was.
 */
#include "app/ui/FocusRing.h"

#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QWidget>

namespace tolvane::app::FocusRing {

bool isShown(const QWidget& widget) {
  return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paint(QPainter& painter, const QWidget& widget, const QRectF& bounds, double radius) {
  if (!isShown(widget)) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(widget.palette().color(QPalette::Highlight), kWidth));
  const double half = kWidth / 2.0;
  // A stroke is centred on its path, so the path moves in by half the width: 100 by 20 becomes 98
  // by 18.
  painter.drawRoundedRect(bounds.adjusted(half, half, -half, -half), radius, radius);
  painter.restore();
}

}  // namespace tolvane::app::FocusRing
