#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QPushButton;

namespace tolvane::app {

// The question before holders are ignored: their processes keep their files open while the
// volume is saved. A window-modal dialog over the unmount sheet, opened with open(). Proceed (the
// default button) and Cancel (Escape, or closing the dialog) call back; the checkbox reports each
// change. It hides only when its owner says so.
class IgnoreHoldersWarningSheet : public QDialog {
  Q_OBJECT

 public:
  IgnoreHoldersWarningSheet(std::function<void(bool)> onNeverShowAgain, std::function<void()> onProceed,
                            std::function<void()> onCancel, QWidget* parent = nullptr);

  // Shows the owner's value without reporting it back.
  void setNeverShowAgain(bool checked);
  [[nodiscard]] QCheckBox* neverShowAgainBox() const { return neverShowAgain_; }
  [[nodiscard]] QPushButton* proceedButton() const { return proceed_; }
  [[nodiscard]] QPushButton* cancelButton() const { return cancel_; }

 public Q_SLOTS:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> onCancel_;
  QCheckBox* neverShowAgain_;
  QPushButton* cancel_;
  QPushButton* proceed_;
};

}  // namespace tolvane::app
