#pragma once

#ifndef Q_MOC_RUN
#include "app/state/MemoryBarModel.h"
#include "app/state/SystemMemoryMonitor.h"
#include "async/Connection.h"
#endif

#include <QVariantAnimation>
#include <QWidget>

#include <memory>

class QLabel;

namespace tolvane::app {

// The bar's track and fill: a 5 px capsule whose fill shows, up to `fillRatio` of the width, a
// gradient from green through yellow and orange to red laid across the whole width, so the colour
// where the fill ends tells the level.
class MemoryBarTrack final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 5;

  explicit MemoryBarTrack(QWidget* parent = nullptr);

  void setFillRatio(double ratio);
  [[nodiscard]] double fillRatio() const { return fillRatio_; }
  // The filled width in pixels at the present size.
  [[nodiscard]] double filledWidth() const { return width() * fillRatio_; }

  [[nodiscard]] QSize sizeHint() const override { return {120, kHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fillRatio_ = 0.0;
};

// The strip along the bottom of the detail column: "MEMORY" and a bar of how much of the machine's
// memory is in use, following the memory monitor. The first figure shows at once; later ones
// glide there over 300 ms.
class MemoryBar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 42;

  explicit MemoryBar(std::shared_ptr<SystemMemoryMonitor> monitor, QWidget* parent = nullptr);
  ~MemoryBar() override;

  [[nodiscard]] MemoryBarTrack* track() const { return track_; }
  [[nodiscard]] QLabel* label() const { return label_; }
  // The ratio drawn now, and the one the bar is heading for.
  [[nodiscard]] double displayedRatio() const;
  [[nodiscard]] double targetRatio() const { return fill_.target().value_or(0.0); }
  [[nodiscard]] const QVariantAnimation& animation() const { return animation_; }

  // Takes a snapshot as the monitor publishes it.
  void showSnapshot(const MemorySnapshot& snapshot);

 private:
  std::shared_ptr<SystemMemoryMonitor> monitor_;
  MemoryBarTrack* track_ = nullptr;
  QLabel* label_ = nullptr;
  MemoryBarFill fill_;
  QVariantAnimation animation_;
  async::Connection connection_;
};

}  // namespace tolvane::app
