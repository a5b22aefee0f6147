#include "app/ui/MainWindowModalPresenter.h"

#include "app/state/AppPreferences.h"
#include "app/state/CommandLineToolInstallation.h"
#include "app/state/MainWindowDialogTexts.h"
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

MainWindowModalPresenter::MainWindowModalPresenter(Inputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)) {
  if (inputs_.folderPicker == nullptr) {
    ownPicker_ = std::make_unique<DialogFolderPicker>();
    inputs_.folderPicker = ownPicker_.get();
  }
  auto again = [this](const auto&) { scheduleEvaluation(); };
  const auto& controller = inputs_.controller;
  const auto& operations = controller->services().operations;
  connections_.push_back(controller->navigationGuard.showingUnsavedSheet.observe(again));
  connections_.push_back(controller->showingUnmountConfirm.observe(again));
  connections_.push_back(controller->showingDeleteSaveToDiskConfirm.observe(again));
  connections_.push_back(operations->pendingNewDiskRequest.observe(again));
  connections_.push_back(operations->commandLineToolInstalled.observe(again));
  // A request from outside (menus, sidebar, tray) raises the dialog for the volume it names.
  connections_.push_back(operations->pendingDeleteRequest.observe([this](const std::optional<Uuid>& request) {
    if (!request || inputs_.window == nullptr || !inputs_.window->isVisible()) return;
    inputs_.controller->answerPendingDeleteRequest();
  }));
  if (inputs_.gate != nullptr) connections_.push_back(inputs_.gate->showingAnalyticsConsent.observe(again));
  if (const auto& reporter = inputs_.errorReporter) {
    connections_.push_back(reporter->currentGenericErrorProperty().observe(again));
    connections_.push_back(reporter->genericPresentationIDProperty().observe(again));
    connections_.push_back(reporter->pendingFDAAlertProperty().observe(again));
    connections_.push_back(reporter->pendingRecoveredAlertProperty().observe(again));
  }
  if (const auto& registrar = inputs_.helperRegistrar) connections_.push_back(registrar->showingAlert.observe(again));
  if (const auto& unmount = inputs_.unmountController) connections_.push_back(unmount->isPresented.observe(again));
}

MainWindowModalPresenter::~MainWindowModalPresenter() {
  connections_.clear();
  if (dialog_) {
    // Closing with the window: the surface's state stays as it is for the next window.
    disconnect(dialog_, nullptr, this, nullptr);
    delete dialog_.data();
  }
}

std::optional<ModalSurface> MainWindowModalPresenter::shownSurface() const {
  if (!shown_) return std::nullopt;
  return shown_->surface;
}

void MainWindowModalPresenter::scheduleEvaluation() {
  if (evaluationQueued_) return;
  evaluationQueued_ = true;
  // Once the state settled: one gesture often changes several values in a row.
  QTimer::singleShot(0, this, [this] {
    evaluationQueued_ = false;
    evaluate();
  });
}

void MainWindowModalPresenter::windowAppeared() {
  // A request posted before the window was there (the tray opens the window after posting).
  inputs_.controller->answerPendingDeleteRequest();
  // A surface hidden with the window comes back with it.
  if (dialog_ && !dialog_->isVisible()) dialog_->open();
  scheduleEvaluation();
}

ModalDemand MainWindowModalPresenter::demand() const {
  ModalDemand d;
  const auto& controller = *inputs_.controller;
  const auto& operations = *controller.services().operations;
  d.want(ModalSurface::unsavedChanges, controller.navigationGuard.showingUnsavedSheet.get());
  d.want(ModalSurface::unmountProgress, inputs_.unmountController && inputs_.unmountController->isPresented.get());
  d.want(ModalSurface::analyticsConsent, inputs_.gate != nullptr && inputs_.gate->showingAnalyticsConsent.get());
  d.want(ModalSurface::newVolume, operations.pendingNewDiskRequest.get().has_value());
  if (const auto& reporter = inputs_.errorReporter) {
    d.want(ModalSurface::genericError, reporter->currentGenericError() != nullptr);
    d.want(ModalSurface::fullDiskAccess, reporter->pendingFDAAlert().has_value());
    d.want(ModalSurface::recoveredFiles, reporter->pendingRecoveredAlert().has_value());
    d.genericPresentationID = reporter->genericPresentationID();
  }
  d.want(ModalSurface::toolInstalled, operations.commandLineToolInstalled.get());
  d.want(ModalSurface::unmountConfirm, controller.showingUnmountConfirm.get());
  d.want(ModalSurface::deleteDialog, controller.showingDeleteSaveToDiskConfirm.get());
  d.want(ModalSurface::helperToolRequired, inputs_.helperRegistrar && inputs_.helperRegistrar->showingAlert.get());
  return d;
}

void MainWindowModalPresenter::evaluate() {
  if (inputs_.window == nullptr || !inputs_.window->isVisible()) return;
  if (shown_ && !dialog_) shown_.reset();
  ModalStep step = nextModalStep(shown_, demand());
  // Each new-volume request gets a sheet of its own.
  const auto& request = inputs_.controller->services().operations->pendingNewDiskRequest.get();
  if (!step.closeShown && shown_ && shown_->surface == ModalSurface::newVolume && request &&
      newVolumeRequest_ != request->id) {
    step = {true, ModalSurface::newVolume};
  }
  if (step.closeShown) closeShown();
  if (step.open) open(*step.open);
}

void MainWindowModalPresenter::closeShown() {
  shown_.reset();
  newVolumeRequest_.reset();
  if (!dialog_) return;
  QDialog* dialog = dialog_;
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
    case ModalSurface::genericError: openGenericError(); return;
    case ModalSurface::fullDiskAccess: openFullDiskAccess(); return;
    case ModalSurface::recoveredFiles: openRecovered(); return;
    case ModalSurface::toolInstalled: openToolInstalled(); return;
    case ModalSurface::unmountConfirm: openUnmountConfirm(); return;
    case ModalSurface::deleteDialog: openDeleteDialog(); return;
    case ModalSurface::helperToolRequired: openHelperAlert(); return;
    case ModalSurface::unsavedChanges:
    case ModalSurface::unmountProgress: return;
  }
}

void MainWindowModalPresenter::opened(ModalSurface surface, QDialog* dialog) {
  const std::int64_t id = inputs_.errorReporter ? inputs_.errorReporter->genericPresentationID() : 0;
  shown_ = ShownModal{surface, surface == ModalSurface::genericError ? id : 0};
  dialog_ = dialog;
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
}

void MainWindowModalPresenter::dismissed(QDialog* dialog) {
  if (dialog_ != dialog) return;
  dialog_ = nullptr;
  shown_.reset();
  newVolumeRequest_.reset();
  disconnect(dialog, nullptr, this, nullptr);
  dialog->deleteLater();
  scheduleEvaluation();
}

QMessageBox* MainWindowModalPresenter::makeAlert(const QString& objectName, const QString& title,
                                                 const QString& message) {
  auto* alert = new QMessageBox(inputs_.window);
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
  auto* sheet = new AnalyticsConsentSheet(inputs_.preferences, inputs_.window);
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    dismissed(sheet);
    // However it closed, the question counts as shown.
    if (inputs_.gate != nullptr) inputs_.gate->consentDismissed();
  });
  opened(ModalSurface::analyticsConsent, sheet);
}

void MainWindowModalPresenter::openNewVolume() {
  const auto& services = inputs_.controller->services();
  const std::optional<PendingNewDiskRequest> request = services.operations->pendingNewDiskRequest.get();
  if (!request) return;
  std::vector<std::string> mountPaths;
  std::vector<std::string> names;
  for (const Volume& volume : services.store->volumes()) {
    mountPaths.push_back(volume.mountPath());
    names.push_back(volume.name());
  }
  NewVolumeSheetModel::Dependencies dependencies;
  dependencies.executor = services.executor;
  dependencies.physicalMemoryBytes = inputs_.physicalMemoryBytes;
  dependencies.localeName = inputs_.localeName;
  dependencies.probes = MountFolderProbes::live();
  if (inputs_.measureFolder) dependencies.measure = inputs_.measureFolder;
  std::weak_ptr<MainWindowController> weak = inputs_.controller;
  // The controller clears the request, which closes the sheet.
  dependencies.onCreate = [weak](Volume volume) {
    if (const auto controller = weak.lock()) controller->performCreate(volume);
  };
  // The folder is measured off the main executor; the size follows when the measure is back.
  auto model = NewVolumeSheetModel::make(std::move(dependencies), request->prefilledMountPath.value_or(""),
                                         std::move(mountPaths), std::move(names));
  auto* sheet = new NewVolumeSheet(std::move(model), *inputs_.folderPicker, inputs_.window);
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    dismissed(sheet);
    inputs_.controller->services().operations->pendingNewDiskRequest.set(std::nullopt);
  });
  opened(ModalSurface::newVolume, sheet);
  newVolumeRequest_ = request->id;
}

void MainWindowModalPresenter::openGenericError() {
  const auto reporter = inputs_.errorReporter;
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
  opened(ModalSurface::genericError, alert);
}

void MainWindowModalPresenter::openFullDiskAccess() {
  const auto reporter = inputs_.errorReporter;
  auto* alert = makeAlert(QStringLiteral("full-disk-access-alert"), qs(MainWindowDialogTexts::fullDiskAccessTitle),
                          qs(MainWindowDialogTexts::fullDiskAccessMessage));
  QPushButton* help = alert->addButton(qs(MainWindowDialogTexts::openHelp), QMessageBox::AcceptRole);
  help->setObjectName(QStringLiteral("full-disk-access-open-help-button"));
  QPushButton* cancel = alert->addButton(qs(MainWindowDialogTexts::cancel), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("full-disk-access-cancel-button"));
  // No help to open: said on the button, as every help link says it.
  help->setEnabled(static_cast<bool>(inputs_.openHelp));
  if (!inputs_.openHelp) help->setToolTip(QString::fromStdString(inputs_.helpUnavailableReason));
  alert->setDefaultButton(inputs_.openHelp ? help : cancel);
  alert->setEscapeButton(cancel);
  connect(alert, &QDialog::finished, this, [this, alert, help, reporter] {
    const bool openHelp = alert->clickedButton() == help;
    dismissed(alert);
    if (openHelp && inputs_.openHelp) inputs_.openHelp();
    reporter->setPendingFDAAlert(std::nullopt);
  });
  opened(ModalSurface::fullDiskAccess, alert);
}

void MainWindowModalPresenter::openRecovered() {
  const auto reporter = inputs_.errorReporter;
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
    const bool reveal = alert->clickedButton() == show;
    dismissed(alert);
    // The folder as it is pending now; none: the alert only goes.
    const std::optional<std::string> folder = reporter->pendingRecoveredAlert();
    if (reveal && folder && inputs_.showFolder) inputs_.showFolder(*folder);
    reporter->setPendingRecoveredAlert(std::nullopt);
  });
  opened(ModalSurface::recoveredFiles, alert);
}

void MainWindowModalPresenter::openToolInstalled() {
  auto* alert = makeAlert(
      QStringLiteral("tool-installed-alert"), qs(MainWindowDialogTexts::toolInstalledTitle),
      QString::fromStdString(MainWindowDialogTexts::toolInstalledMessage(CommandLineToolInstallation::kLauncherPath)));
  alert->setIcon(QMessageBox::Information);
  QPushButton* ok = alert->addButton(qs(MainWindowDialogTexts::ok), QMessageBox::RejectRole);
  ok->setObjectName(QStringLiteral("tool-installed-ok-button"));
  alert->setDefaultButton(ok);
  alert->setEscapeButton(ok);
  connect(alert, &QDialog::finished, this, [this, alert] {
    dismissed(alert);
    inputs_.controller->services().operations->commandLineToolInstalled.set(false);
  });
  opened(ModalSurface::toolInstalled, alert);
}

void MainWindowModalPresenter::openUnmountConfirm() {
  const auto controller = inputs_.controller;
  auto* alert =
      makeAlert(QStringLiteral("unmount-confirmation"),
                QString::fromStdString(MainWindowDialogTexts::unmountConfirmTitle(controller->volumeToUnmount.get())),
                qs(MainWindowDialogTexts::unmountConfirmMessage));
  QPushButton* unmount = alert->addButton(qs(MainWindowDialogTexts::unmountButton), QMessageBox::DestructiveRole);
  unmount->setObjectName(QStringLiteral("unmount-confirm-button"));
  QPushButton* cancel = alert->addButton(qs(MainWindowDialogTexts::cancel), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("unmount-cancel-button"));
  // The content is lost for good: Return does not unmount.
  alert->setDefaultButton(cancel);
  alert->setEscapeButton(cancel);
  connect(alert, &QDialog::finished, this, [this, alert, unmount, controller] {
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
  const auto controller = inputs_.controller;
  auto* dialog =
      new DeleteVolumeDialog(QString::fromStdString(controller->deleteDialogTitle()), nullptr, inputs_.window);
  // The dialog deletes itself; the presenter lets go of it first.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  connect(dialog, &QDialog::finished, this, [this, dialog, controller] {
    QAbstractButton* clicked = dialog->clickedButton();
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
  const auto registrar = inputs_.helperRegistrar;
  auto* alert = makeAlert(QStringLiteral("helper-tool-required-alert"), tr("Helper Tool Required"),
                          QString::fromStdString(registrar->alertMessage.get()));
  QPushButton* later = alert->addButton(tr("Later"), QMessageBox::RejectRole);
  later->setObjectName(QStringLiteral("helper-alert-later-button"));
  QPushButton* retry = alert->addButton(tr("Retry"), QMessageBox::AcceptRole);
  retry->setObjectName(QStringLiteral("helper-alert-retry-button"));
  alert->setEscapeButton(later);
  alert->setDefaultButton(retry);
  std::weak_ptr<HelperRegistrar> weak = registrar;
  connect(alert, &QDialog::finished, this, [this, alert, retry, weak] {
    const bool again = alert->clickedButton() == retry;
    dismissed(alert);
    if (const auto strong = weak.lock()) strong->showingAlert.set(false);
    if (again && inputs_.retryHelperRegistration) inputs_.retryHelperRegistration();
  });
  opened(ModalSurface::helperToolRequired, alert);
}

}  // namespace tolvane::app
