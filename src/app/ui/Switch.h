#pragma once

#include <QWidget>

namespace tolvane::app {

// A small painted on/off switch: the accent colour when on. It only shows a value; the row that
// holds it takes the clicks (it is transparent for mouse events).
class Switch : public QWidget {
  Q_OBJECT

 public:
  explicit Switch(QWidget* parent = nullptr);

  void setOn(bool isOn);
  [[nodiscard]] bool isOn() const { return isOn_; }

  [[nodiscard]] QSize sizeHint() const override { return {26, 15}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool isOn_ = false;
};

}  // namespace tolvane::app
