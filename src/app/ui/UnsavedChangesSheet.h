#pragma once

#include <QDialog>

#include <functional>

class QPushButton;

namespace tolvane::app {

// The question when the user leaves unapplied edits: Apply (Return), Discard (destructive, no
// key) or Cancel (Escape, or closing the sheet). Window-modal over the main window, opened with
// open(). Each button calls its callback; the sheet hides only when its owner says so.
class UnsavedChangesSheet final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 340;

  UnsavedChangesSheet(std::function<void()> onApply, std::function<void()> onDiscard, std::function<void()> onCancel,
                      QWidget* parent = nullptr);

  [[nodiscard]] QPushButton* applyButton() const { return apply_; }
  [[nodiscard]] QPushButton* discardButton() const { return discard_; }
  [[nodiscard]] QPushButton* cancelButton() const { return cancel_; }

 public Q_SLOTS:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> onCancel_;
  QPushButton* cancel_;
  QPushButton* discard_;
  QPushButton* apply_;
};

}  // namespace tolvane::app
