#pragma once

#include "app/ui/OptionRowFrame.h"

#include <QString>

class QLabel;

namespace tolvane::app {

class Switch;

// A full-width row that switches one Boolean option: the option's name in bold (with " *" and in
// italics while the draft differs from the saved value), an explanatory caption below it, and a
// small switch on the right. The whole row is the button: a click anywhere in it (text, inset or
// switch) flips the option once, and `toggled` reports the new value; the parent owns the value and
// renders it back with `setOn`. Label and caption may hold backtick code spans.
class OptionCheckboxRow : public OptionRowFrame {
  Q_OBJECT

 public:
  OptionCheckboxRow(const QString& label, const QString& caption, QWidget* parent = nullptr);

  // Renders the value (no `toggled`).
  void setOn(bool isOn);
  [[nodiscard]] bool isOn() const { return isOn_; }
  void setDirty(bool isDirty);
  [[nodiscard]] bool isDirty() const { return isDirty_; }

  [[nodiscard]] QLabel* labelLabel() const { return label_; }
  [[nodiscard]] QLabel* captionLabel() const { return caption_; }
  [[nodiscard]] Switch* switchControl() const { return switch_; }

 Q_SIGNALS:
  void toggled(bool isOn);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void flip();
  void renderLabel();
  void renderCaption();

  QString labelText_;
  QString captionText_;
  bool isOn_ = false;
  bool isDirty_ = false;
  bool pressed_ = false;
  QLabel* label_;
  QLabel* caption_;
  Switch* switch_;
};

}  // namespace tolvane::app
