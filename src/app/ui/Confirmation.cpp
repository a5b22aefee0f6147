#include "app/ui/Confirmation.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace tolvane::app {

void giveAlertTextRoom(QMessageBox& box) {
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(kAlertTextWidth);
  }
}

void MessageBoxConfirmation::ask(QWidget* window, const Question& question, std::function<void(bool)> answer) {
  auto* box = new QMessageBox(window);
  box->setObjectName(QStringLiteral("confirmation"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setTextFormat(Qt::PlainText);
  // A notice refuses something: it warns rather than asks.
  const bool notice = question.confirmLabel.isEmpty();
  box->setIcon(question.isDestructive || notice ? QMessageBox::Warning : QMessageBox::Question);
  box->setWindowTitle(question.title);
  box->setText(question.title);
  box->setInformativeText(question.message);
  giveAlertTextRoom(*box);
  QPushButton* confirm = nullptr;
  if (!notice) {
    confirm = box->addButton(question.confirmLabel,
                             question.isDestructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirmation-confirm"));
  }
  QPushButton* cancel = box->addButton(question.cancelLabel, QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("confirmation-cancel"));
  box->setDefaultButton(question.isDestructive || confirm == nullptr ? cancel : confirm);
  box->setEscapeButton(cancel);
  QObject::connect(box, &QMessageBox::finished, box, [box, confirm, answer = std::move(answer)](int) {
    if (answer) answer(confirm != nullptr && box->clickedButton() == confirm);
  });
  box->open();
}

}  // namespace tolvane::app
