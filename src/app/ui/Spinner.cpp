/*
 * Draws a ring of spokes and moves the brightest one along on a timer. Whether the timer runs
 * depends on two things, the requested state and the widget's visibility, so the setter and the
 * show and hide handlers all end in the same timer update.
 */
#include "app/ui/Spinner.h"

#include "app/ui/Theme.h"

#include <QPainter>

#include <algorithm>

namespace tolvane::app {

Spinner::Spinner(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
  setFixedSize(diameter, diameter);
  // Twelve steps of 80 ms make one turn in 960 ms.
  timer_.setInterval(80);
  connect(&timer_, &QTimer::timeout, this, &Spinner::advance);
}

void Spinner::setRunning(bool running) {
  running_ = running;
  updateTimer();
  update();
}

void Spinner::advance() {
  phase_ = (phase_ + 1) % kSpokes;
  update();
}

void Spinner::updateTimer() {
  if (running_ && isVisible()) {
    timer_.start();
  } else {
    timer_.stop();
  }
}

void Spinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateTimer();
}

void Spinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  updateTimer();
}

void Spinner::paintEvent(QPaintEvent*) {
  if (!running_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(QRectF(rect()).center());
  const double radius = diameter_ / 2.0;
  const QColor base = Theme::primary(palette());
  QPen pen(base);
  pen.setWidthF(std::max(1.5, diameter_ / 10.0));
  pen.setCapStyle(Qt::RoundCap);
  for (int i = 0; i < kSpokes; ++i) {
    // The spoke at `phase_` is brightest; those behind it fade out.
    const int age = (phase_ - i + kSpokes) % kSpokes;
    QColor colour = base;
    // Age 0 gets alpha 1.0 and age 11 gets 0.25, so the oldest spoke stays faintly visible.
    colour.setAlphaF(static_cast<float>(1.0 - 0.75 * age / (kSpokes - 1)));
    pen.setColor(colour);
    painter.setPen(pen);
    painter.save();
    // Spoke 0 points straight up and the others follow clockwise, 30 degrees apart.
    painter.rotate(360.0 * i / kSpokes);
    painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
    painter.restore();
  }
}

}  // namespace tolvane::app
