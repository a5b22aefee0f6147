#pragma once

// moc cannot read the C++20 library headers these bring in; the compiler reads them as usual.
#ifndef Q_MOC_RUN
#include "app/state/VolumeStatusBadgeModel.h"
#endif

#include <QColor>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;

namespace tolvane::app {

// A capsule with a leading view and a short text in a palette: fill, a 0.5 px border inside its
// edge, and optionally a 1 px ring over the whole pill. The pill owns the leading view.
class StatusBadgePill : public QWidget {
  Q_OBJECT

 public:
  explicit StatusBadgePill(QWidget* parent = nullptr);

  void setLeading(QWidget* leading);
  void setStyle(const BadgePalette& palette);
  void setText(const QString& text);
  // None: no ring.
  void setRing(const std::optional<QColor>& ring);

  [[nodiscard]] QWidget* leading() const { return leading_; }
  [[nodiscard]] QLabel* textLabel() const { return text_; }
  [[nodiscard]] const BadgePalette& style() const { return palette_; }
  [[nodiscard]] const std::optional<QColor>& ring() const { return ring_; }

  [[nodiscard]] static QColor colour(const BadgeColor& colour);

  static constexpr double kCornerRadius = 20.0;
  static constexpr double kStrokeWidth = 0.5;
  static constexpr double kRingWidth = 1.0;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QHBoxLayout* row_;
  QWidget* leading_ = nullptr;
  QLabel* text_;
  BadgePalette palette_;
  std::optional<QColor> ring_;
};

// The state of one volume in a word or two: a spinner and "Loading from disk…", "Saving… 5 MB" or
// "Syncing" while content moves, a green or orange dot with "Mounted" or "Unmounted" at rest.
class VolumeStatusBadge final : public StatusBadgePill {
  Q_OBJECT

 public:
  explicit VolumeStatusBadge(QWidget* parent = nullptr);

  void setState(const MountState& state, std::int64_t progressBytes);
  [[nodiscard]] const VolumeStatusBadgeContent& content() const { return content_; }

  // The desktop's colour of a dot.
  [[nodiscard]] QColor dotColour(BadgeDotColor dot) const;

  static constexpr int kDotDiameter = 6;
  static constexpr int kSpinnerDiameter = 10;

 private:
  std::optional<VolumeStatusBadgeContent> shown_;
  VolumeStatusBadgeContent content_;
};

}  // namespace tolvane::app
