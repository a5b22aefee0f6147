#pragma once

#ifndef Q_MOC_RUN
#include "app/state/MainWindowController.h"
#include "app/state/MainWindowGate.h"
#include "app/state/ModalQueue.h"
#include "app/ui/UiContext.h"
#include "async/Connection.h"
#endif

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QMessageBox;

namespace tolvane::app {

class FolderPicker;

// Presents the main window's modal surfaces one at a time: the consent sheet, the new-volume
// sheet, the alert of an unmount that ended short of a whole save, the error reporter's alerts, the
// command-line tool confirmation, the unmount confirmation, the delete dialog and the "Helper Tool
// Required" alert. Each surface shows while its state asks for it; when several ask, they come in a
// fixed order (ModalSurface) and the next one opens when the one on screen closes. Each generic
// error gets a box of its own. Every surface is window-modal and opened with open(); its buttons and
// its dismissal clear its state. It also answers the delete requests posted from outside the window.
// Nothing is presented while the window is hidden.
class MainWindowModalPresenter : public QObject {
  Q_OBJECT

 public:
  // The surfaces of `window` over the app's context (its error alerts, helper registrar, unmount
  // controller, preferences and the new-volume sheet's folder picker, memory, locale and measure)
  // and the window's controller and gate (none: no consent question).
  MainWindowModalPresenter(std::shared_ptr<const UiContext> context, QWidget* window,
                           std::shared_ptr<MainWindowController> controller, MainWindowGate* gate,
                           QObject* parent = nullptr);
  ~MainWindowModalPresenter() override;

  // The surface on screen, and its widget.
  [[nodiscard]] std::optional<ModalSurface> shownSurface() const;
  [[nodiscard]] QDialog* shownDialog() const { return dialog_; }
  // Looks again at every state (soon, on the event loop).
  void scheduleEvaluation();
  // The window appeared: a delete request that waited for it is answered, and what is due shows.
  void windowAppeared();

 private:
  void evaluate();
  [[nodiscard]] ModalDemand demand() const;
  void closeShown();
  void open(ModalSurface surface);
  void opened(ModalSurface surface, QDialog* dialog);
  // The shown surface finished by the user's hand: it is no longer on screen.
  void dismissed(QDialog* dialog);
  QMessageBox* makeAlert(const QString& objectName, const QString& title, const QString& message);

  void openConsent();
  void openNewVolume();
  void openUnmountOutcome();
  void openGenericError();
  void openFullDiskAccess();
  void openRecovered();
  void openToolInstalled();
  void openUnmountConfirm();
  void openDeleteDialog();
  void openHelperAlert();

  const std::shared_ptr<const UiContext> context_;
  QWidget* const window_;
  const std::shared_ptr<MainWindowController> controller_;
  MainWindowGate* const gate_;
  // The context's, else the desktop's folder dialog.
  std::shared_ptr<FolderPicker> folderPicker_;
  QPointer<QDialog> dialog_;
  std::optional<ShownModal> shown_;
  // The request the shown new-volume sheet was built for.
  std::optional<Uuid> newVolumeRequest_;
  bool evaluationQueued_ = false;
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
