/*
 * Builds and opens the alert boxes that put a question or a notice to the user. `ask` is
 * `askAbout` without a volume name. The order inside matters: texts are set first, then the
 * message label gets its width, then long names are cut, and the answer is delivered from the
 * box's `finished` signal.
 */
#include "app/ui/Confirmation.h"

#include "app/ui/ElidedLabel.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>

namespace tolvane::app {

void giveAlertTextRoom(QMessageBox& box) {
  // The label exists only once the box has an informative text; before that this does nothing.
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(kAlertTextWidth);
  }
}

void shortenNameInAlert(QMessageBox& box, const QString& volumeName) {
  if (volumeName.isEmpty()) return;
  // Names are measured in the box's own font. With a limit of 320 pixels, a name 500 wide is cut
  // to at most 320, and one 200 wide leaves all the texts alone.
  const QFontMetrics metrics(box.font());
  const QString text = box.text();
  const QString informative = box.informativeText();
  const QString shortText = withNameShortened(text, volumeName, metrics, kAlertTextWidth);
  const QString shortInformative = withNameShortened(informative, volumeName, metrics, kAlertTextWidth);
  // The box is made as wide as its window title too.
  box.setWindowTitle(withNameShortened(box.windowTitle(), volumeName, metrics, kAlertTextWidth));
  // Only a text that really changed is written back, so a tooltip appears just where something was
  // cut.
  if (shortText != text) {
    box.setText(shortText);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
      // The conversion escapes the text, so a name that looks like markup is not read as rich
      // text.
      label->setToolTip(Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
    }
  }
  if (shortInformative != informative) {
    box.setInformativeText(shortInformative);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
      label->setToolTip(Qt::convertFromPlainText(informative, Qt::WhiteSpaceNormal));
    }
  }
}

void MessageBoxConfirmation::ask(QWidget* window, const Question& question, std::function<void(bool)> answer) {
  askAbout(QString(), window, question, std::move(answer));
}

void MessageBoxConfirmation::askAbout(const QString& volumeName, QWidget* window, const Question& question,
                                      std::function<void(bool)> answer) {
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
  shortenNameInAlert(*box, volumeName);
  // Stays null for a notice, which the default button and the answer below both depend on.
  QPushButton* confirm = nullptr;
  if (!notice) {
    confirm = box->addButton(question.confirmLabel,
                             question.isDestructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirmation-confirm"));
  }
  QPushButton* cancel = box->addButton(question.cancelLabel, QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("confirmation-cancel"));
  // Return must not delete anything by accident: for a destructive question it falls on the
  // cancelling button, as it does for a notice, which has no other.
  box->setDefaultButton(question.isDestructive || confirm == nullptr ? cancel : confirm);
  box->setEscapeButton(cancel);
  QObject::connect(box, &QMessageBox::finished, box, [box, confirm, answer = std::move(answer)](int) {
    // The null check matters when a notice closes without a clicked button: both pointers would
    // then be null and compare equal, and the notice would count as confirmed.
    if (answer) answer(confirm != nullptr && box->clickedButton() == confirm);
  });
  box->open();
}

}  // namespace tolvane::app
