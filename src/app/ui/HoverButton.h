#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QString>
#include <QVariantAnimation>

namespace tolvane::app {

// Shows the pointing-hand cursor over `widget` while `enabled`, the arrow otherwise. The cursor is
// the widget's own, so nothing global is pushed that a missed leave could leave unbalanced.
void setHandCursor(QWidget* widget, bool enabled);

// A borderless button: its text (and icon) with 9 px of inset left and right and 4 px above and
// below; while enabled and under the pointer a rounded fill (radius 4) in the text colour at 12 %,
// and the hand cursor; the fill fades in and out over 80 ms. Disabled, it is drawn at 40 % opacity
// with neither. Pressing draws nothing different.
class HoverButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit HoverButton(const QString& text, QWidget* parent = nullptr);
  HoverButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);

  // Pointer inside and the button enabled.
  [[nodiscard]] bool isHovered() const { return isHovered_; }
  // How much of the hover fill shows now, 0 to 1 (it fades).
  [[nodiscard]] double hoverFill() const { return hoverFill_; }

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

  static constexpr int kHorizontalInset = 9;
  static constexpr int kVerticalInset = 4;
  static constexpr double kHoverOpacity = 0.12;
  static constexpr double kDisabledOpacity = 0.4;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void setHovered(bool hovered);

  bool pointerInside_ = false;
  bool isHovered_ = false;
  double hoverFill_ = 0.0;
  QVariantAnimation fade_;
};

}  // namespace tolvane::app
