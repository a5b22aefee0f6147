/*
 * Draws memory use as a coloured capsule that follows a monitor's snapshots. Each snapshot becomes
 * a fill ratio, and fill_ decides whether the track ignores it, jumps to it or glides to it. Jumps
 * set the track directly and glides go through animation_, but both end in setFillRatio(), which
 * asks for the repaint.
 */
#include "app/ui/MemoryBar.h"

#include "app/ui/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tolvane::app {

MemoryBarTrack::MemoryBarTrack(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("memory-bar-track"));
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MemoryBarTrack::setFillRatio(double ratio) {
  // Skips the repaint when nothing moved. The ratio is stored as given, without clamping.
  if (ratio == fillRatio_) return;
  fillRatio_ = ratio;
  update();
}

void MemoryBarTrack::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF bar(0, 0, width(), kHeight);
  // Half the height as radius makes both ends full half circles.
  const double radius = kHeight / 2.0;
  QPainterPath capsule;
  capsule.addRoundedRect(bar, radius, radius);
  painter.fillPath(capsule, Theme::primary(palette(), 0.07));

  if (fillRatio_ <= 0.0) return;
  // The gradient spans the whole track, not just the filled part, so a colour belongs to a
  // position. At a ratio of 0.5 the fill ends midway between yellow at one third and orange at two
  // thirds, and red appears only near full.
  QLinearGradient gradient(bar.topLeft(), bar.topRight());
  gradient.setColorAt(0.0, Theme::system(SystemColor::green, palette()));
  gradient.setColorAt(1.0 / 3.0, Theme::system(SystemColor::yellow, palette()));
  gradient.setColorAt(2.0 / 3.0, Theme::system(SystemColor::orange, palette()));
  gradient.setColorAt(1.0, Theme::system(SystemColor::red, palette()));
  // The whole capsule is painted but clipped to the filled width, which keeps the left end round
  // and cuts the fill's right edge straight.
  painter.setClipRect(QRectF(0, 0, filledWidth(), kHeight));
  painter.fillPath(capsule, gradient);
}

MemoryBar::MemoryBar(std::shared_ptr<SystemMemoryMonitor> monitor, QWidget* parent)
    : QWidget(parent), monitor_(std::move(monitor)) {
  setObjectName(QStringLiteral("memory-bar"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setFixedHeight(1);
  divider->setForegroundRole(QPalette::Mid);
  column->addWidget(divider);

  auto* row = new QWidget(this);
  row->setObjectName(QStringLiteral("memory-bar-row"));
  row->setAutoFillBackground(true);
  row->setBackgroundRole(QPalette::Window);
  row->setFixedHeight(kHeight);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(16, 0, 16, 0);
  line->setSpacing(12);
  label_ = new QLabel(QStringLiteral("Memory").toUpper(), row);
  label_->setObjectName(QStringLiteral("memory-bar-label"));
  QFont font = label_->font();
  font.setPixelSize(11);
  font.setBold(true);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  label_->setFont(font);
  QPalette labelPalette = label_->palette();
  labelPalette.setColor(QPalette::WindowText, Theme::secondary(palette()));
  label_->setPalette(labelPalette);
  label_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  line->addWidget(label_);
  track_ = new MemoryBarTrack(row);
  line->addWidget(track_, 1);
  column->addWidget(row);

  animation_.setDuration(MemoryBarFill::kAnimationMilliseconds);
  animation_.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&animation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { track_->setFillRatio(value.toDouble()); });

  if (monitor_) {
    // Shown before subscribing, so the bar does not wait for the next change to display a value.
    showSnapshot(monitor_->snapshot());
    connection_ =
        monitor_->snapshotProperty().observe([this](const MemorySnapshot& snapshot) { showSnapshot(snapshot); });
  }
}

// Cut before the members are destroyed, so no late snapshot reaches the track or the animation.
MemoryBar::~MemoryBar() { connection_.disconnect(); }

// The ratio painted at this moment; during a glide it lies between the old value and the target.
double MemoryBar::displayedRatio() const { return track_->fillRatio(); }

void MemoryBar::showSnapshot(const MemorySnapshot& snapshot) {
  const double ratio = memoryFillRatio(snapshot);
  switch (fill_.show(ratio)) {
    case MemoryBarFill::Change::none: return;
    case MemoryBarFill::Change::immediate:
      // A running animation would overwrite the new ratio at its next tick.
      animation_.stop();
      track_->setFillRatio(ratio);
      return;
    case MemoryBarFill::Change::animated:
      animation_.stop();
      // Starts from what is on screen, not from the previous target. If a glide from 0.2 to 0.6
      // has reached 0.4 when 0.5 arrives, it goes on from 0.4 to 0.5 without a jump.
      animation_.setStartValue(track_->fillRatio());
      animation_.setEndValue(ratio);
      animation_.start();
      return;
  }
}

}  // namespace tolvane::app
