#pragma once

#include <QTimer>
#include <QWidget>

namespace tolvane::app {

// A small indeterminate progress indicator: twelve painted spokes fading round a circle. It turns
// only while it is running and visible.
class Spinner : public QWidget {
  Q_OBJECT

 public:
  explicit Spinner(int diameter = 16, QWidget* parent = nullptr);

  void setRunning(bool running);
  [[nodiscard]] bool isRunning() const { return running_; }
  // Which spoke is brightest now (0..11); the animation steps it.
  [[nodiscard]] int phase() const { return phase_; }
  void advance();

  [[nodiscard]] QSize sizeHint() const override { return {diameter_, diameter_}; }

  static constexpr int kSpokes = 12;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void updateTimer();

  int diameter_;
  bool running_ = true;
  int phase_ = 0;
  QTimer timer_;
};

}  // namespace tolvane::app
