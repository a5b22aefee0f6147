/*
 * Paints a pill-shaped track with a round knob whose side and track colour follow the on state,
 * and repaints when that state changes.
 */
#include "app/ui/Switch.h"

#include "app/ui/Theme.h"

#include <QPainter>

namespace tolvane::app {

Switch::Switch(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(sizeHint());
}

void Switch::setOn(bool isOn) {
  if (isOn_ == isOn) return;
  isOn_ = isOn;
  update();
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the antialiased edge inside the widget.
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = track.height() / 2;
  QColor fill = isOn_ ? Theme::accent(palette()) : Theme::tertiary(palette());
  if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.5f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(track, radius, radius);
  const double knob = track.height() - 2;
  // At 26 by 15 the track is 25 by 14 and the knob 12 wide, so its left edge sits at 1.5 when off
  // and 12.5 when on.
  const double x = isOn_ ? track.right() - 1 - knob : track.left() + 1;
  painter.setBrush(QColor(Qt::white));
  painter.setPen(QPen(Theme::quaternary(palette()), 0.5));
  painter.drawEllipse(QRectF(x, track.top() + 1, knob, knob));
}

}  // namespace tolvane::app
