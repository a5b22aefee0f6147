#pragma once

#ifndef Q_MOC_RUN
#include "app/state/SettingsPopoverModel.h"
#include "async/Connection.h"
#endif

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLabel;

namespace tolvane::app {

class Switch;

// One switch of the popover: its text and a painted switch, clickable as a whole; a faint tint
// while the pointer is over it. A click flips the setting through the model, whose change then
// redraws the row.
class SettingsRow final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit SettingsRow(const QString& label, QWidget* parent = nullptr);

  void showState(const SettingsPopoverModel::RowState& state);
  [[nodiscard]] bool isHovered() const { return isHovered_; }
  [[nodiscard]] Switch* toggle() const { return switch_; }
  [[nodiscard]] QLabel* label() const { return label_; }

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;
  [[nodiscard]] bool hasHeightForWidth() const override;
  [[nodiscard]] int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QLabel* label_ = nullptr;
  Switch* switch_ = nullptr;
  bool isHovered_ = false;
};

// The settings popover: a popup under the toolbar's Settings button with the three switches. It
// closes when the user clicks anywhere outside it (Qt's popup behaviour), and its closing tells
// `onClosed`, which clears the toolbar's flag.
class SettingsPopover final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 320;
  static constexpr int kInset = 8;

  SettingsPopover(std::shared_ptr<SettingsPopoverModel> model, std::function<void()> onClosed,
                  QWidget* parent = nullptr);
  ~SettingsPopover() override;

  // Places the popover under `anchor` (its top edge on the anchor's bottom, centred on it, kept on
  // the anchor's screen) and shows it.
  // `fromKeyboard`: it was opened from the keyboard, so its first row takes the focus and shows it
  // (Tab moves between the rows, Space flips one, Escape closes).
  void popUnder(const QWidget& anchor, bool fromKeyboard = false);
  [[nodiscard]] SettingsRow* row(SettingsPopoverModel::Row row) const;

 protected:
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void refresh();

  // The button it opened from: a press there closes the popover without reaching the button, which
  // would open it again.
  QPointer<const QWidget> anchor_;
  std::shared_ptr<SettingsPopoverModel> model_;
  std::function<void()> onClosed_;
  std::map<SettingsPopoverModel::Row, SettingsRow*> rows_;
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
