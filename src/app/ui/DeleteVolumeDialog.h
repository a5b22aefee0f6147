#pragma once

// moc cannot read the C++20 library headers these bring in; the compiler reads them as usual.
#ifndef Q_MOC_RUN
#include "app/state/DeleteVolumeChoice.h"
#include "core/model/Volume.h"
#endif

#include <QMessageBox>

#include <functional>

class QPushButton;

namespace tolvane::app {

// Asks how a volume is to be deleted: "Delete folder" (destructive), "Keep folder" (the default:
// Return keeps the data) or "Cancel" (Escape, and closing). Window-modal over its parent, opened
// with open(). It deletes nothing: `chosen` tells the answer once, and the dialog deletes itself
// when it closes.
class DeleteVolumeDialog : public QMessageBox {
  Q_OBJECT

 public:
  DeleteVolumeDialog(const QString& title, std::function<void(DeleteVolumeChoice)> chosen, QWidget* parent = nullptr);

  [[nodiscard]] QPushButton* deleteFolderButton() const { return deleteFolder_; }
  [[nodiscard]] QPushButton* keepFolderButton() const { return keepFolder_; }
  [[nodiscard]] QPushButton* cancelButton() const { return cancel_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void answer(DeleteVolumeChoice choice);

  std::function<void(DeleteVolumeChoice)> chosen_;
  QPushButton* deleteFolder_;
  QPushButton* keepFolder_;
  QPushButton* cancel_;
};

// The same question for `volume`, for surfaces outside the main window (the tray's rows).
// `answered` runs once with the user's choice; the caller acts on that volume.
DeleteVolumeDialog* askDeleteVolume(QWidget* parent, const Volume& volume,
                                    std::function<void(DeleteVolumeChoice)> answered);

}  // namespace tolvane::app
