#pragma once

#include <QWidget>

namespace tolvane::app {

// The look all option rows share: 8 px inset on every edge, a hover fill (the text colour at 7 %)
// in a rounded rectangle of radius 6, and a hairline separator at the bottom unless the row is the
// last of its group. The separator runs straight across the whole width, outside the rounding. A
// row that takes the keyboard focus shows it as a ring along its rounded edge.
class OptionRowFrame : public QWidget {
  Q_OBJECT

 public:
  explicit OptionRowFrame(QWidget* parent = nullptr);

  void setLast(bool isLast);
  [[nodiscard]] bool isLast() const { return isLast_; }
  [[nodiscard]] bool isHovered() const { return isHovered_; }

  static constexpr int kInset = 8;
  static constexpr double kCornerRadius = 6.0;
  static constexpr double kHoverOpacity = 0.07;
  static constexpr double kSeparatorHeight = 0.5;  // on a double-density screen; one pixel otherwise

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool isLast_ = false;
  bool isHovered_ = false;
};

// Puts another row's content into the option-row frame, so every row of the options section looks
// alike. It adds no action and no cursor.
class OptionRowChrome : public OptionRowFrame {
  Q_OBJECT

 public:
  // Takes ownership of `content`.
  explicit OptionRowChrome(QWidget* content, bool isLast, QWidget* parent = nullptr);
};

}  // namespace tolvane::app
