/*
 * Turns state kept in observable properties into at most one dialog on screen at a time. A change
 * in that state queues an evaluate(), which weighs what is shown against what demand() finds asked
 * for, closes the present dialog if it has to go and opens the next. Each open function builds its
 * dialog, ties the finished signal to a handler and hands the dialog to opened(), which records it
 * in shown_ and dialog_. When the user answers, the handler calls dismissed() first and then
 * clears the state behind the dialog, so the evaluation queued in between no longer finds it asked
 * for.
 */
#include "app/ui/MainWindowModalPresenter.h"

#include "app/state/AppPreferences.h"
#include "app/state/AppSurfaces.h"
#include "app/state/CommandLineToolInstallation.h"
#include "app/state/ErrorReporter.h"
#include "app/state/HelperRegistrar.h"
#include "app/state/MainWindowDialogTexts.h"
#include "app/state/NewVolumeSheetModel.h"
#include "app/state/UnmountOutcomeAlerts.h"
#include "app/state/UnmountVolumeController.h"
#include "app/ui/AnalyticsConsentSheet.h"
#include "app/ui/Confirmation.h"
#include "app/ui/DeleteVolumeDialog.h"
#include "app/ui/FolderPicker.h"
#include "app/ui/NewVolumeSheet.h"
#include "app/ui/Theme.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace tolvane::app {

// Members are initialised in the order the class declares them, so context_ is set before
// folderPicker_ is chosen from it. The parameter context is moved from by then and must not be
// read. window and gate are plain pointers that this object does not own.
MainWindowModalPresenter::MainWindowModalPresenter(std::shared_ptr<const UiContext> context, QWidget* window,
                                                   std::shared_ptr<MainWindowController> controller,
                                                   MainWindowGate* gate, QObject* parent)
    : QObject(parent),
      context_(std::move(context)),
      window_(window),
      controller_(std::move(controller)),
      gate_(gate),
      folderPicker_(context_->folderPicker ? context_->folderPicker : std::make_shared<DialogFolderPicker>()) {
  // Takes a value of whatever type the property has and ignores it: demand() reads every state
  // afresh, so one callback serves all these properties.
  auto again = [this](const auto&) { scheduleEvaluation(); };
  const auto& operations = context_->operations;
  connections_.push_back(controller_->navigationGuard.showingUnsavedSheet.observe(again));
  connections_.push_back(controller_->showingUnmountConfirm.observe(again));
  connections_.push_back(controller_->showingDeleteSaveToDiskConfirm.observe(again));
  connections_.push_back(operations->pendingNewDiskRequest.observe(again));
  connections_.push_back(operations->commandLineToolInstalled.observe(again));
  // A request from outside (menus, sidebar, tray) raises the dialog for the volume it names.
  connections_.push_back(operations->pendingDeleteRequest.observe([this](const std::optional<Uuid>& request) {
    // With the window hidden the request is left pending, and windowAppeared() answers it later.
    if (!request || window_ == nullptr || !window_->isVisible()) return;
    controller_->answerPendingDeleteRequest();
  }));
  if (gate_ != nullptr) connections_.push_back(gate_->showingAnalyticsConsent.observe(again));
  if (const auto& reporter = context_->errorAlerts) {
    // The error itself only tells whether a box is wanted. The presentation id is watched too
    // because it tells one error from the next when both are non-null.
    connections_.push_back(reporter->currentGenericErrorProperty().observe(again));
    connections_.push_back(reporter->genericPresentationIDProperty().observe(again));
    connections_.push_back(reporter->pendingFDAAlertProperty().observe(again));
    connections_.push_back(reporter->pendingRecoveredAlertProperty().observe(again));
  }
  if (const auto& alerts = context_->useCases.outcomeAlerts) {
    connections_.push_back(alerts->currentProperty().observe(again));
  }
  if (const auto& registrar = context_->helperRegistrar) connections_.push_back(registrar->showingAlert.observe(again));
  if (const auto& unmount = context_->unmountController) connections_.push_back(unmount->isPresented.observe(again));
}

MainWindowModalPresenter::~MainWindowModalPresenter() {
  // Dropped first, so that no state change during the teardown can call back into an object that
  // is going away.
  connections_.clear();
  // dialog_ is a QPointer: if the window has already destroyed its child dialogs, it is null here
  // and nothing is deleted twice.
  if (dialog_) {
    // Closing with the window: the surface's state stays as it is for the next window.
    disconnect(dialog_, nullptr, this, nullptr);
    delete dialog_.data();
  }
}

// Answers from the record, not the widget. If the dialog is destroyed from elsewhere, dialog_
// turns null at once while shown_ stays until the next evaluate().
std::optional<ModalSurface> MainWindowModalPresenter::shownSurface() const {
  if (!shown_) return std::nullopt;
  return shown_->surface;
}

void MainWindowModalPresenter::scheduleEvaluation() {
  // Three changes within one handler thus lead to one evaluate(), which sees the state after the
  // last of them.
  if (evaluationQueued_) return;
  evaluationQueued_ = true;
  // Once the state settled: one gesture often changes several values in a row.
  QTimer::singleShot(0, this, [this] {
    // Lowered before evaluate() runs, so a change made during it can queue another pass. Lowered
    // afterwards, that change would be swallowed by the guard above.
    evaluationQueued_ = false;
    evaluate();
  });
}

void MainWindowModalPresenter::windowAppeared() {
  // A request posted before the window was there (the tray opens the window after posting).
  controller_->answerPendingDeleteRequest();
  // A surface hidden with the window comes back with it.
  if (dialog_ && !dialog_->isVisible()) dialog_->open();
  // evaluate() returns early while the window is hidden, so changes made in that time had no
  // effect on screen. This pass catches up with them.
  scheduleEvaluation();
}

// Gathers a fresh picture on each call and stores nothing. A source that is absent from the
// context asks for nothing, so a window without a gate or an error reporter needs no special case
// in evaluate().
ModalDemand MainWindowModalPresenter::demand() const {
  ModalDemand d;
  const auto& controller = *controller_;
  const auto& operations = *context_->operations;
  // This surface and unmountProgress take part in the demand although open() builds no dialog for
  // them.
  d.want(ModalSurface::unsavedChanges, controller.navigationGuard.showingUnsavedSheet.get());
  d.want(ModalSurface::unmountProgress, context_->unmountController && context_->unmountController->isPresented.get());
  d.want(ModalSurface::analyticsConsent, gate_ != nullptr && gate_->showingAnalyticsConsent.get());
  d.want(ModalSurface::newVolume, operations.pendingNewDiskRequest.get().has_value());
  if (const auto& alerts = context_->useCases.outcomeAlerts) {
    d.want(ModalSurface::unmountOutcome, alerts->current().has_value());
  }
  if (const auto& reporter = context_->errorAlerts) {
    d.want(ModalSurface::genericError, reporter->currentGenericError() != nullptr);
    d.want(ModalSurface::fullDiskAccess, reporter->pendingFDAAlert().has_value());
    d.want(ModalSurface::recoveredFiles, reporter->pendingRecoveredAlert().has_value());
    // Lets the step be chosen by which error is current, not just by whether there is one.
    d.genericPresentationID = reporter->genericPresentationID();
  }
  d.want(ModalSurface::toolInstalled, operations.commandLineToolInstalled.get());
  d.want(ModalSurface::unmountConfirm, controller.showingUnmountConfirm.get());
  d.want(ModalSurface::deleteDialog, controller.showingDeleteSaveToDiskConfirm.get());
  d.want(ModalSurface::helperToolRequired, context_->helperRegistrar && context_->helperRegistrar->showingAlert.get());
  return d;
}

void MainWindowModalPresenter::evaluate() {
  // Returns before touching shown_ or dialog_, so a dialog hidden together with its window is
  // still on record when windowAppeared() looks for it.
  if (window_ == nullptr || !window_->isVisible()) return;
  // The dialog was destroyed without passing through closeShown() or dismissed(). The stale record
  // has to go, or the surface would count as shown with nothing on screen.
  if (shown_ && !dialog_) shown_.reset();
  ModalStep step = nextModalStep(shown_, demand());
  // Each new-volume request gets a sheet of its own.
  const auto& request = controller_->context().operations->pendingNewDiskRequest.get();
  // The demand for a new volume is a plain yes or no, so request B taking the place of request A
  // looks like no change. With the sheet built for A and B pending, the ids differ and the step
  // becomes close and reopen. With the same id the sheet stays, along with what the user has
  // typed.
  if (!step.closeShown && shown_ && shown_->surface == ModalSurface::newVolume && request &&
      newVolumeRequest_ != request->id) {
    step = {true, ModalSurface::newVolume};
  }
  // Closing has to come first: closeShown() empties shown_ and dialog_, which opening fills again.
  // The other way round it would throw away the new dialog.
  if (step.closeShown) closeShown();
  if (step.open) open(*step.open);
}

// For a dialog whose state has withdrawn the request, in contrast to dismissed(), where the user
// ended it. The records are emptied even if the widget is already gone.
void MainWindowModalPresenter::closeShown() {
  shown_.reset();
  newVolumeRequest_.reset();
  if (!dialog_) return;
  QDialog* dialog = dialog_;
  // Let go of before the dialog is hidden, so anything that runs as a result already sees no
  // dialog on record.
  dialog_ = nullptr;
  // Its state already let it go: its answers must not run.
  disconnect(dialog, nullptr, this, nullptr);
  dialog->hide();
  dialog->deleteLater();
}

void MainWindowModalPresenter::open(ModalSurface surface) {
  switch (surface) {
    case ModalSurface::analyticsConsent: openConsent(); return;
    case ModalSurface::newVolume: openNewVolume(); return;
    case ModalSurface::unmountOutcome: openUnmountOutcome(); return;
    case ModalSurface::genericError: openGenericError(); return;
    case ModalSurface::fullDiskAccess: openFullDiskAccess(); return;
    case ModalSurface::recoveredFiles: openRecovered(); return;
    case ModalSurface::toolInstalled: openToolInstalled(); return;
    case ModalSurface::unmountConfirm: openUnmountConfirm(); return;
    case ModalSurface::deleteDialog: openDeleteDialog(); return;
    case ModalSurface::helperToolRequired: openHelperAlert(); return;
    // Nothing is built and opened() is not called, so shown_ stays empty for these two and
    // shownSurface() does not report them.
    case ModalSurface::unsavedChanges:
    case ModalSurface::unmountProgress: return;
  }
}

// The last step of each open function. The buttons and the finished handler must be in place by
// now, because the dialog can be answered as soon as it shows.
void MainWindowModalPresenter::opened(ModalSurface surface, QDialog* dialog) {
  const std::int64_t id = context_->errorAlerts ? context_->errorAlerts->genericPresentationID() : 0;
  // The id is kept for generic errors only. With the presentation id at 4, an error box is
  // recorded as genericError with 4, but a delete dialog as deleteDialog with 0, so a later error
  // does not make the delete dialog look outdated.
  shown_ = ShownModal{surface, surface == ModalSurface::genericError ? id : 0};
  dialog_ = dialog;
  dialog->setWindowModality(Qt::WindowModal);
  // open() returns at once instead of running an event loop of its own, so the answer arrives
  // later through finished and the caller must not expect a result here.
  dialog->open();
}

// Runs inside the dialog's own finished signal, as the first of the handler's steps that change
// anything. The handler goes on to use its captures after this returns.
void MainWindowModalPresenter::dismissed(QDialog* dialog) {
  // A dialog that is no longer the current one must not wipe the record of its successor.
  if (dialog_ != dialog) return;
  dialog_ = nullptr;
  shown_.reset();
  newVolumeRequest_.reset();
  // This cuts the very connection whose handler is running. Qt keeps the functor alive until the
  // call returns, so the captured pointers and copies remain usable.
  disconnect(dialog, nullptr, this, nullptr);
  // The dialog is still emitting its signal, so deleting it directly would destroy the sender in
  // the middle of the call.
  dialog->deleteLater();
  // Only queued, which gives the handler time to clear its state. Evaluated right here, the same
  // surface would still be asked for and would open again.
  scheduleEvaluation();
}

// Builds the alert without showing it. The caller adds buttons, picks the default and escape
// buttons, connects finished and passes the alert to opened().
QMessageBox* MainWindowModalPresenter::makeAlert(const QString& objectName, const QString& title,
                                                 const QString& message) {
  auto* alert = new QMessageBox(window_);
  alert->setObjectName(objectName);
  alert->setWindowTitle(QStringLiteral("Tolvane"));
  alert->setIcon(QMessageBox::Warning);
  // Error texts may name paths and commands: never markup.
  alert->setTextFormat(Qt::PlainText);
  alert->setText(title);
  alert->setInformativeText(message);
  giveAlertTextRoom(*alert);
  return alert;
}

void MainWindowModalPresenter::openConsent() {
  auto* sheet = new AnalyticsConsentSheet(context_->preferences, window_);
  // finished comes for acceptance and rejection alike, so one handler covers every way the user
  // can end the sheet.
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    dismissed(sheet);
    // However it closed, the question counts as shown.
    if (gate_ != nullptr) gate_->consentDismissed();
  });
  opened(ModalSurface::analyticsConsent, sheet);
}

void MainWindowModalPresenter::openNewVolume() {
  // A copy, since the id is needed again at the end, after the sheet has been opened, and the
  // property may be changed by then.
  const std::optional<PendingNewDiskRequest> request = context_->operations->pendingNewDiskRequest.get();
  if (!request) return;
  // The paths and names are those of the moment the sheet opens. Volumes that come or go while it
  // is up do not change these lists.
  std::vector<std::string> mountPaths;
  std::vector<std::string> names;
  for (const Volume& volume : context_->store->volumes()) {
    mountPaths.push_back(volume.mountPath());
    names.push_back(volume.name());
  }
  // Create goes to the window's controller (MainWindowController::performCreate), which clears the
  // request, and that closes the sheet. The folder is measured off the main executor; the size
  // follows when the measure is back.
  auto model =
      NewVolumeSheetModel::make(context_, std::weak_ptr<VolumeCreating>(controller_),
                                request->prefilledMountPath.value_or(""), std::move(mountPaths), std::move(names));
  // The picker is handed over by reference, and folderPicker_ is the share that keeps it alive.
  // The model above gets only a weak pointer to the controller, so an open sheet does not prolong
  // the controller's life.
  auto* sheet = new NewVolumeSheet(std::move(model), *folderPicker_, window_);
  // Runs when the user ends the sheet. If the request is cleared elsewhere, closeShown() has cut
  // this connection and the handler does not run.
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    dismissed(sheet);
    context_->operations->pendingNewDiskRequest.set(std::nullopt);
  });
  opened(ModalSurface::newVolume, sheet);
  // evaluate() compares this with the pending request. Left empty it would differ from any id, and
  // the sheet would be rebuilt at the next evaluation.
  newVolumeRequest_ = request->id;
}

void MainWindowModalPresenter::openUnmountOutcome() {
  const auto alerts = context_->useCases.outcomeAlerts;
  const std::optional<UnmountOutcomeAlerts::Alert> shown = alerts->current();
  // The alert may have been withdrawn since the demand was read. Returning without opened() leaves
  // shown_ empty, so a later evaluation can still open something else.
  if (!shown) return;
  auto* alert = makeAlert(QStringLiteral("unmount-outcome-alert"), QString::fromStdString(shown->title),
                          QString::fromStdString(shown->message));
  QPushButton* ok = alert->addButton(qs(MainWindowDialogTexts::ok), QMessageBox::RejectRole);
  ok->setObjectName(QStringLiteral("unmount-outcome-ok-button"));
  alert->setDefaultButton(ok);
  alert->setEscapeButton(ok);
  connect(alert, &QDialog::finished, this, [this, alert, alerts] {
    dismissed(alert);
    // The next waiting alert, if any, becomes current and gets its own box.
    alerts->dismiss();
  });
  opened(ModalSurface::unmountOutcome, alert);
}

void MainWindowModalPresenter::openGenericError() {
  const auto reporter = context_->errorAlerts;
  const ErrorReporter::ReportedError error = reporter->currentGenericError();
  auto* alert = makeAlert(QStringLiteral("generic-error-alert"), qs(MainWindowDialogTexts::genericErrorTitle),
                          QString::fromStdString(MainWindowDialogTexts::genericErrorMessage(error.get())));
  QPushButton* ok = alert->addButton(qs(MainWindowDialogTexts::ok), QMessageBox::RejectRole);
  ok->setObjectName(QStringLiteral("generic-error-ok-button"));
  alert->setDefaultButton(ok);
  alert->setEscapeButton(ok);
  connect(alert, &QDialog::finished, this, [this, alert, reporter] {
    dismissed(alert);
    // The next waiting error, if any, becomes current and gets its own box.
    reporter->showNextGenericError(nullptr);
  });
  // opened() reads the presentation id itself. The error text was read in this same call, with no
  // return to the event loop in between.
  opened(ModalSurface::genericError, alert);
}

void MainWindowModalPresenter::openFullDiskAccess() {
  const auto reporter = context_->errorAlerts;
  auto* alert = makeAlert(QStringLiteral("full-disk-access-alert"), qs(MainWindowDialogTexts::fullDiskAccessTitle),
                          qs(MainWindowDialogTexts::fullDiskAccessMessage));
  QPushButton* help = alert->addButton(qs(MainWindowDialogTexts::openHelp), QMessageBox::AcceptRole);
  help->setObjectName(QStringLiteral("full-disk-access-open-help-button"));
  QPushButton* cancel = alert->addButton(qs(MainWindowDialogTexts::cancel), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("full-disk-access-cancel-button"));
  // No help to open: said on the button, as every help link says it.
  const bool helpAvailable = context_->canOpenRootAccessHelp();
  help->setEnabled(helpAvailable);
  if (!helpAvailable) help->setToolTip(QString::fromStdString(context_->rootAccessHelp.unavailableReason));
  // Return should land on a button that works, so Cancel becomes the default when the help button
  // is disabled.
  alert->setDefaultButton(helpAvailable ? help : cancel);
  alert->setEscapeButton(cancel);
  connect(alert, &QDialog::finished, this, [this, alert, help, reporter] {
    // The choice is taken from the clicked button, not from the result code. Whether help can be
    // opened is asked again below, as that may have changed while the alert was up.
    const bool openHelp = alert->clickedButton() == help;
    dismissed(alert);
    if (openHelp && context_->canOpenRootAccessHelp()) context_->surfaces->openRootAccessHelp();
    reporter->setPendingFDAAlert(std::nullopt);
  });
  opened(ModalSurface::fullDiskAccess, alert);
}

void MainWindowModalPresenter::openRecovered() {
  const auto reporter = context_->errorAlerts;
  const std::optional<std::string> path = reporter->pendingRecoveredAlert();
  auto* alert = makeAlert(QStringLiteral("files-preserved-alert"), qs(MainWindowDialogTexts::recoveredTitle),
                          QString::fromStdString(MainWindowDialogTexts::recoveredMessage(path)));
  QPushButton* show = alert->addButton(qs(MainWindowDialogTexts::showInFileManager), QMessageBox::AcceptRole);
  show->setObjectName(QStringLiteral("files-preserved-show-button"));
  QPushButton* ok = alert->addButton(qs(MainWindowDialogTexts::ok), QMessageBox::RejectRole);
  ok->setObjectName(QStringLiteral("files-preserved-ok-button"));
  alert->setDefaultButton(show);
  alert->setEscapeButton(ok);
  connect(alert, &QDialog::finished, this, [this, alert, show, reporter] {
    // Closing with Escape counts as the OK button, so the folder is shown only after a real click
    // on the other one or Return, its default.
    const bool reveal = alert->clickedButton() == show;
    dismissed(alert);
    // The folder as it is pending now; none: the alert only goes.
    const std::optional<std::string> folder = reporter->pendingRecoveredAlert();
    if (reveal && folder && context_->surfaces != nullptr) context_->surfaces->showFolder(*folder);
    // Cleared only after the folder has been read and shown, because this property is where the
    // folder comes from.
    reporter->setPendingRecoveredAlert(std::nullopt);
  });
  opened(ModalSurface::recoveredFiles, alert);
}

void MainWindowModalPresenter::openToolInstalled() {
  auto* alert = makeAlert(
      QStringLiteral("tool-installed-alert"), qs(MainWindowDialogTexts::toolInstalledTitle),
      QString::fromStdString(MainWindowDialogTexts::toolInstalledMessage(CommandLineToolInstallation::kLauncherPath)));
  // Replaces the warning icon that makeAlert() sets, since this alert reports a success.
  alert->setIcon(QMessageBox::Information);
  QPushButton* ok = alert->addButton(qs(MainWindowDialogTexts::ok), QMessageBox::RejectRole);
  ok->setObjectName(QStringLiteral("tool-installed-ok-button"));
  alert->setDefaultButton(ok);
  alert->setEscapeButton(ok);
  connect(alert, &QDialog::finished, this, [this, alert] {
    dismissed(alert);
    // Without this the evaluation queued by dismissed() would find the flag still set and show the
    // alert again.
    controller_->context().operations->commandLineToolInstalled.set(false);
  });
  opened(ModalSurface::toolInstalled, alert);
}

void MainWindowModalPresenter::openUnmountConfirm() {
  const auto controller = controller_;
  auto* alert =
      makeAlert(QStringLiteral("unmount-confirmation"),
                QString::fromStdString(MainWindowDialogTexts::unmountConfirmTitle(controller->volumeToUnmount.get())),
                qs(MainWindowDialogTexts::unmountConfirmMessage));
  // The title names the volume only if one is set, so there is a name to shorten only then.
  if (const auto& volume = controller->volumeToUnmount.get()) shortenNameInAlert(*alert, qs(volume->name()));
  QPushButton* unmount = alert->addButton(qs(MainWindowDialogTexts::unmountButton), QMessageBox::DestructiveRole);
  unmount->setObjectName(QStringLiteral("unmount-confirm-button"));
  QPushButton* cancel = alert->addButton(qs(MainWindowDialogTexts::cancel), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("unmount-cancel-button"));
  // The content is lost for good: Return does not unmount.
  alert->setDefaultButton(cancel);
  alert->setEscapeButton(cancel);
  connect(alert, &QDialog::finished, this, [this, alert, unmount, controller] {
    // Everything other than a click on the unmount button, Escape included, ends in the cancel
    // branch.
    const bool confirmed = alert->clickedButton() == unmount;
    dismissed(alert);
    if (confirmed) {
      controller->confirmUnmount();
    } else {
      controller->cancelUnmountConfirm();
    }
  });
  opened(ModalSurface::unmountConfirm, alert);
}

void MainWindowModalPresenter::openDeleteDialog() {
  const auto controller = controller_;
  auto* dialog = new DeleteVolumeDialog(QString::fromStdString(controller->deleteDialogTitle()), nullptr, window_);
  if (const auto volume = controller->deleteTargetVolume()) shortenNameInAlert(*dialog, qs(volume->name()));
  // The dialog deletes itself; the presenter lets go of it first.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  connect(dialog, &QDialog::finished, this, [this, dialog, controller] {
    QAbstractButton* clicked = dialog->clickedButton();
    // Starts at cancel, so Escape or closing the dialog deletes nothing. Only one of the two
    // specific buttons can change it.
    DeleteVolumeChoice choice = DeleteVolumeChoice::cancel;
    if (clicked == dialog->deleteFolderButton()) choice = DeleteVolumeChoice::deleteFolder;
    if (clicked == dialog->keepFolderButton()) choice = DeleteVolumeChoice::keepFolder;
    dismissed(dialog);
    // Acts on the volume the title named, whatever is selected now.
    controller->answerDeleteDialog(choice);
  });
  opened(ModalSurface::deleteDialog, dialog);
}

void MainWindowModalPresenter::openHelperAlert() {
  const auto registrar = context_->helperRegistrar;
  auto* alert = makeAlert(QStringLiteral("helper-tool-required-alert"), tr("Helper Tool Required"),
                          QString::fromStdString(registrar->alertMessage.get()));
  QPushButton* later = alert->addButton(tr("Later"), QMessageBox::RejectRole);
  later->setObjectName(QStringLiteral("helper-alert-later-button"));
  QPushButton* retry = alert->addButton(tr("Retry"), QMessageBox::AcceptRole);
  retry->setObjectName(QStringLiteral("helper-alert-retry-button"));
  alert->setEscapeButton(later);
  alert->setDefaultButton(retry);
  // The handler holds the registrar weakly, so the connection does not keep it alive, and a
  // registrar that is gone is simply skipped.
  std::weak_ptr<HelperRegistrar> weak = registrar;
  connect(alert, &QDialog::finished, this, [this, alert, retry, weak] {
    const bool again = alert->clickedButton() == retry;
    dismissed(alert);
    // Lowered before the retry starts. If the retry raises the flag again, that stands and brings
    // a new alert; in the reverse order it would be wiped out here.
    if (const auto strong = weak.lock()) strong->showingAlert.set(false);
    if (again && context_->surfaces != nullptr) context_->surfaces->retryHelperRegistration();
  });
  opened(ModalSurface::helperToolRequired, alert);
}

}  // namespace tolvane::app
