/*
 * Paints a small capsule around a leading widget and a label, and keeps it in step with a volume's
 * mount state. setState turns the state and byte count into one content value, compares it with
 * the value last shown, and passes changes on through setLeading, setStyle, setText and setRing.
 * The pill's paintEvent draws only the background from the stored palette and ring; the dot or
 * spinner and the text are child widgets placed by the row layout.
 */
#include "app/ui/VolumeStatusBadge.h"

#include "app/ui/Spinner.h"
#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tolvane::app {
namespace {

constexpr int kTextPixels = 11;

// A filled circle centred in a small square.
class BadgeDot final : public QWidget {
 public:
  BadgeDot(const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour) {
    setFixedSize(VolumeStatusBadge::kDotDiameter, VolumeStatusBadge::kDotDiameter);
    setObjectName(QStringLiteral("status-badge-dot"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawEllipse(QRectF(rect()));
  }

 private:
  QColor colour_;
};

// Both limits on the radius shrink with the inset, so the ends stay half circles up to a height of
// 40 whatever the inset. For a pill 18 high and an inset of 0.25, the shape is 17.5 high and the
// radius is min(19.75, 8.75) = 8.75.
QPainterPath capsule(const QRectF& rect, double inset) {
  const QRectF shape = rect.adjusted(inset, inset, -inset, -inset);
  // The corner radius cannot pass half the height: a short pill is a capsule.
  const double radius = std::min(StatusBadgePill::kCornerRadius - inset, shape.height() / 2.0);
  QPainterPath path;
  path.addRoundedRect(shape, radius, radius);
  return path;
}

}  // namespace

StatusBadgePill::StatusBadgePill(QWidget* parent)
    : QWidget(parent), row_(new QHBoxLayout(this)), text_(new QLabel(this)) {
  row_->setContentsMargins(8, 2, 8, 2);
  row_->setSpacing(4);
  text_->setTextFormat(Qt::PlainText);
  QFont font = Theme::font(TextStyle::body);
  font.setPixelSize(kTextPixels);
  font.setWeight(QFont::DemiBold);
  text_->setFont(font);
  text_->setObjectName(QStringLiteral("status-badge-text"));
  row_->addWidget(text_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor StatusBadgePill::colour(const BadgeColor& colour) {
  return QColor::fromRgbF(static_cast<float>(colour.red), static_cast<float>(colour.green),
                          static_cast<float>(colour.blue));
}

void StatusBadgePill::setLeading(QWidget* leading) {
  // Without this return, passing the current widget again would schedule it for deletion and then
  // put it back in the row.
  if (leading == leading_) return;
  if (leading_ != nullptr) {
    row_->removeWidget(leading_);
    // Deletion waits for the event loop, so the old widget must be taken out of the row and hidden
    // now or it would stay visible beside its replacement.
    leading_->deleteLater();
    leading_->hide();
  }
  leading_ = leading;
  if (leading_ != nullptr) {
    // Changing the parent hides a widget, hence the show() afterwards. Index 0 keeps it ahead of
    // the label.
    leading_->setParent(this);
    row_->insertWidget(0, leading_, 0, Qt::AlignVCenter);
    leading_->show();
  }
}

void StatusBadgePill::setStyle(const BadgePalette& palette) {
  palette_ = palette;
  // Starts from the label's own palette so that only the text colour changes.
  QPalette text = text_->palette();
  text.setColor(QPalette::WindowText, colour(palette.foreground));
  text_->setPalette(text);
  update();
}

void StatusBadgePill::setText(const QString& text) { text_->setText(text); }

void StatusBadgePill::setRing(const std::optional<QColor>& ring) {
  ring_ = ring;
  update();
}

void StatusBadgePill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  // The order matters: fill, border, then ring. The border covers the outer 0.5 px and the ring
  // the outer 1 px, so the ring is painted over the whole border.
  painter.fillPath(capsule(bounds, 0.0), colour(palette_.fill));
  // Strokes inside the edge: the path is inset by half the line width.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(colour(palette_.stroke), kStrokeWidth));
  painter.drawPath(capsule(bounds, kStrokeWidth / 2.0));
  if (ring_) {
    painter.setPen(QPen(*ring_, kRingWidth));
    painter.drawPath(capsule(bounds, kRingWidth / 2.0));
  }
}

VolumeStatusBadge::VolumeStatusBadge(QWidget* parent) : StatusBadgePill(parent) {
  setObjectName(QStringLiteral("volume-status-badge"));
  // shown_ is still empty here, so this first call cannot return early and the pill has a leading
  // widget and text from the start.
  setState(MountState::unmounted(), 0);
}

QColor VolumeStatusBadge::dotColour(BadgeDotColor dot) const {
  switch (dot) {
    case BadgeDotColor::green: return Theme::system(SystemColor::green, palette());
    case BadgeDotColor::orange: return Theme::system(SystemColor::orange, palette());
    case BadgeDotColor::none: break;
  }
  return {};
}

void VolumeStatusBadge::setState(const MountState& state, std::int64_t progressBytes) {
  content_ = volumeStatusBadge(state, progressBytes);
  if (shown_ && *shown_ == content_) return;
  // A change of text alone, such as a growing byte count, keeps the existing spinner or dot. A new
  // dot colour needs a new widget because BadgeDot takes its colour only at construction.
  const bool sameLeading = shown_ && shown_->leading == content_.leading && shown_->dot == content_.dot;
  shown_ = content_;
  if (!sameLeading) {
    if (content_.leading == BadgeLeading::spinner) {
      auto* spinner = new Spinner(kSpinnerDiameter);
      spinner->setObjectName(QStringLiteral("status-badge-spinner"));
      setLeading(spinner);
    } else {
      setLeading(new BadgeDot(dotColour(content_.dot), nullptr));
    }
  }
  setStyle(content_.palette);
  setText(QString::fromStdString(content_.text));
  setAccessibleName(QString::fromStdString(content_.text));
  // Stays empty when the content has no outer ring, which clears a ring left by the previous
  // state.
  std::optional<QColor> ring;
  if (content_.outerRing) {
    QColor colour = dotColour(content_.dot);
    colour.setAlphaF(static_cast<float>(kBadgeRingOpacity));
    ring = colour;
  }
  setRing(ring);
  // The new text may need another width, so the pill is resized to its size hint.
  adjustSize();
}

}  // namespace tolvane::app
