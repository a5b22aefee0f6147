/*
 * Paints a small round dot, with a soft glow in one state. The setters store the state or the
 * emphasis and ask for a repaint only when the look can differ; paintEvent() then asks fillColor()
 * and glowColor() for colours from the current palette.
 */
#include "app/ui/MountStateDot.h"

#include "app/ui/Theme.h"

#include <QPainter>
#include <QRadialGradient>

namespace tolvane::app {

MountStateDot::MountStateDot(QWidget* parent) : QWidget(parent) {
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TranslucentBackground);
}

// The glow needs room on both sides of the dot: 8 + 2 * 4 gives a square of 16 px.
QSize MountStateDot::sizeHint() const { return {kDiameter + 2 * kGlowRadius, kDiameter + 2 * kGlowRadius}; }

void MountStateDot::setMountState(MountState state) {
  // The state is stored even when its kind is unchanged, so mountState() returns the latest
  // progress.
  if (state_.kind() == state.kind()) {
    state_ = state;  // the progress plays no part in the drawing
    return;
  }
  state_ = state;
  update();
}

void MountStateDot::setEmphasized(bool isEmphasized) {
  if (isEmphasized_ == isEmphasized) return;
  isEmphasized_ = isEmphasized;
  update();
}

QColor MountStateDot::fillColor() const {
  // Emphasis wins over the colour of the state.
  if (isEmphasized_) return Qt::white;
  switch (state_.kind()) {
    case MountState::Case::mountingFromDisk:
    case MountState::Case::syncing: return Theme::system(SystemColor::blue, palette());
    case MountState::Case::unmountingToDisk: return Theme::system(SystemColor::orange, palette());
    case MountState::Case::unmounted: return Theme::secondary(palette());
    case MountState::Case::mounted: return Theme::system(SystemColor::green, palette());
  }
  return Theme::secondary(palette());
}

QColor MountStateDot::glowColor() const {
  // A fully transparent colour tells paintEvent() to leave out the glow.
  if (state_.kind() != MountState::Case::unmountingToDisk) return Qt::transparent;
  QColor glow = Theme::system(SystemColor::orange, palette());
  glow.setAlphaF(0.5f);
  return glow;
}

void MountStateDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF center = QRectF(rect()).center();
  const QColor glow = glowColor();
  if (glow.alpha() > 0) {
    // A shadow without offset: strongest at the dot's edge, gone kGlowRadius beyond it.
    const double outer = kDiameter / 2.0 + kGlowRadius;
    // The outer radius is 4 + 4 = 8 px, so the middle stop lies at 4 / 8 = 0.5: full strength up
    // to the dot's edge, then a fade to nothing.
    QRadialGradient gradient(center, outer);
    QColor clear = glow;
    clear.setAlpha(0);
    gradient.setColorAt(0, glow);
    gradient.setColorAt((kDiameter / 2.0) / outer, glow);
    gradient.setColorAt(1, clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(center, outer, outer);
  }
  // The dot is drawn last, so it covers the middle of the glow.
  painter.setPen(Qt::NoPen);
  painter.setBrush(fillColor());
  painter.drawEllipse(center, kDiameter / 2.0, kDiameter / 2.0);
}

}  // namespace tolvane::app
