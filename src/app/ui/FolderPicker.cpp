/*
 * Opens a directory dialog without blocking and passes the chosen folder, or nothing, to the
 * callback when it finishes.
 */
#include "app/ui/FolderPicker.h"

#include <QApplication>
#include <QFileDialog>

namespace tolvane::app {

void DialogFolderPicker::pick(QWidget* window, const Request& request, std::function<void(std::optional<QString>)> chosen) {
  // Over a sheet, the picker belongs to the sheet: parented to the window it would sit behind it.
  QWidget* modal = QApplication::activeModalWidget();
  QWidget* parent = modal != nullptr ? modal : window;
  auto* dialog = new QFileDialog(parent, request.title, request.startFolder);
  dialog->setObjectName(QStringLiteral("folder-picker"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // An empty label leaves the dialog's own button text in place.
  if (!request.acceptLabel.isEmpty()) dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
  // `finished` comes for accepting and for cancelling alike, so one handler covers both outcomes.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
    if (!chosen) return;
    const QStringList files = dialog->selectedFiles();
    // The result code has to be checked as well, because a cancelled dialog can still have a
    // selected folder.
    if (result == QDialog::Accepted && !files.isEmpty()) {
      chosen(files.first());
    } else {
      chosen(std::nullopt);
    }
  });
  dialog->open();
}

}  // namespace tolvane::app
