#pragma once

#ifndef Q_MOC_RUN
#include "app/state/ErrorReporter.h"
#include "app/state/FolderMeasure.h"
#include "app/state/HelperRegistrar.h"
#include "app/state/MainWindowController.h"
#include "app/state/MainWindowGate.h"
#include "app/state/ModalQueue.h"
#include "app/state/NewVolumeSheetModel.h"
#include "app/state/UnmountVolumeController.h"
#include "async/Connection.h"
#endif

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QMessageBox;

namespace tolvane::app {

class AppPreferences;
class FolderPicker;

// Presents the main window's modal surfaces one at a time: the consent sheet, the new-volume
// sheet, the error reporter's alerts, the command-line tool confirmation, the unmount
// confirmation, the delete dialog and the "Helper Tool Required" alert. Each surface shows while
// its state asks for it; when several ask, they come in a fixed order (ModalSurface) and the next
// one opens when the one on screen closes. Each generic error gets a box of its own. Every surface
// is window-modal and opened with open(); its buttons and its dismissal clear its state. It also
// answers the delete requests posted from outside the window. Nothing is presented while the
// window is hidden.
class MainWindowModalPresenter : public QObject {
  Q_OBJECT

 public:
  struct Inputs {
    QWidget* window = nullptr;
    std::shared_ptr<MainWindowController> controller;
    MainWindowGate* gate = nullptr;
    // None: no error alerts.
    std::shared_ptr<ErrorReporter> errorReporter;
    std::shared_ptr<HelperRegistrar> helperRegistrar;
    std::function<void()> retryHelperRegistration;
    // Its sheet is presented by itself; the others wait while it shows.
    std::shared_ptr<UnmountVolumeController> unmountController;
    std::shared_ptr<AppPreferences> preferences;
    // The new-volume sheet's folder picker; none: the desktop's folder dialog.
    FolderPicker* folderPicker = nullptr;
    std::uint64_t physicalMemoryBytes = 0;
    std::string localeName = "en_US";
    // The new-volume sheet's folder measure; empty: the real one.
    FolderMeasurer measureFolder;
    // "Open Help" of the root-access alert ("The Helper Cannot Reach This Folder"); empty: the
    // button is disabled and shows `helpUnavailableReason`.
    std::function<void()> openHelp;
    std::string helpUnavailableReason;
    // "Show in File Manager" of the preserved-files alert.
    std::function<void(const std::string& folder)> showFolder;
  };

  explicit MainWindowModalPresenter(Inputs inputs, QObject* parent = nullptr);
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
  void openGenericError();
  void openFullDiskAccess();
  void openRecovered();
  void openToolInstalled();
  void openUnmountConfirm();
  void openDeleteDialog();
  void openHelperAlert();

  Inputs inputs_;
  std::unique_ptr<FolderPicker> ownPicker_;
  QPointer<QDialog> dialog_;
  std::optional<ShownModal> shown_;
  // The request the shown new-volume sheet was built for.
  std::optional<Uuid> newVolumeRequest_;
  bool evaluationQueued_ = false;
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
