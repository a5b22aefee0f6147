#include "app/ui/DeleteVolumeDialog.h"

#include "app/state/MainWindowDialogTexts.h"
#include "app/ui/Confirmation.h"
#include "app/ui/Theme.h"

#include <QPushButton>
#include <QShowEvent>

#include <string>
#include <utility>

namespace tolvane::app {

DeleteVolumeDialog::DeleteVolumeDialog(const QString& title, std::function<void(DeleteVolumeChoice)> chosen,
                                       QWidget* parent)
    : QMessageBox(parent), chosen_(std::move(chosen)) {
  setObjectName(QStringLiteral("delete-volume-dialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Tolvane"));
  setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  setIcon(QMessageBox::Warning);
  // The volume's name is the user's text, never markup.
  setTextFormat(Qt::PlainText);
  setText(title);
  setInformativeText(qs(MainWindowDialogTexts::deleteDialogMessage));
  // One role for all three keeps them in this order on every desktop; the keys are set below.
  deleteFolder_ = addButton(qs(MainWindowDialogTexts::deleteFolderButton), QMessageBox::ActionRole);
  deleteFolder_->setObjectName(QStringLiteral("delete-folder-button"));
  keepFolder_ = addButton(qs(MainWindowDialogTexts::keepFolderButton), QMessageBox::ActionRole);
  keepFolder_->setObjectName(QStringLiteral("keep-folder-button"));
  cancel_ = addButton(qs(MainWindowDialogTexts::cancel), QMessageBox::ActionRole);
  cancel_->setObjectName(QStringLiteral("delete-cancel-button"));
  setDefaultButton(keepFolder_);
  setEscapeButton(cancel_);
  // Every way of closing answers exactly once; a close without a button is a Cancel.
  connect(this, &QMessageBox::finished, this, [this] {
    QAbstractButton* clicked = clickedButton();
    if (clicked == deleteFolder_) {
      answer(DeleteVolumeChoice::deleteFolder);
    } else if (clicked == keepFolder_) {
      answer(DeleteVolumeChoice::keepFolder);
    } else {
      answer(DeleteVolumeChoice::cancel);
    }
  });
}

void DeleteVolumeDialog::showEvent(QShowEvent* event) {
  QMessageBox::showEvent(event);
  // The choice that keeps the data holds the focus.
  keepFolder_->setFocus(Qt::OtherFocusReason);
}

void DeleteVolumeDialog::answer(DeleteVolumeChoice choice) {
  auto chosen = std::move(chosen_);
  chosen_ = nullptr;
  if (chosen) chosen(choice);
}

DeleteVolumeDialog* askDeleteVolume(QWidget* parent, const Volume& volume,
                                    std::function<void(DeleteVolumeChoice)> answered) {
  const std::string title = MainWindowDialogTexts::deleteDialogTitle(volume.name());
  auto* dialog = new DeleteVolumeDialog(QString::fromStdString(title), std::move(answered), parent);
  shortenNameInAlert(*dialog, QString::fromStdString(volume.name()));
  dialog->open();
  return dialog;
}

}  // namespace tolvane::app
