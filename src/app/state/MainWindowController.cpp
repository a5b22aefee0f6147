/*
 * Carries out what the main window asks for: selecting, applying edits, creating, mounting,
 * unmounting and deleting volumes. State is shared through the context's store, selection and
 * operations and through the controller's own observable values, which hold the open dialogs and
 * the form's draft. While the form is dirty, guarded actions are parked in the navigation guard;
 * applying or discarding the edits ends in finishGuard, which runs the parked action. Volumes are
 * looked up again by id when an action finally runs, since the store may have changed meanwhile.
 * Slow work is spawned on the context's executor.
 */
#include "app/state/MainWindowController.h"

#include "app/state/MainWindowDialogTexts.h"
#include "async/Settle.h"
#include "core/errors/VolumeCreationError.h"
#include "core/model/MountState.h"
#include "core/model/VolumeRuntime.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace tolvane::app {

// The store, selection and operations are checked once here because the methods below use them
// without a check, while optional parts such as the scheduler or the error reporting are tested
// where they are used. The result has to be owned by a shared_ptr: runAction and performCreate
// call shared_from_this.
std::shared_ptr<MainWindowController> MainWindowController::make(std::shared_ptr<const AppContext> context) {
  if (!context || !context->store || !context->selection || !context->operations) {
    throw std::invalid_argument("the main window needs its store, selection and operations");
  }
  return std::shared_ptr<MainWindowController>(new MainWindowController(std::move(context)));
}

MainWindowController::MainWindowController(std::shared_ptr<const AppContext> context) : context_(std::move(context)) {}

std::optional<Uuid> MainWindowController::selectedID() const { return context_->selection->selectedID.get(); }

bool MainWindowController::requestSelection(const std::optional<Uuid>& volumeId) {
  const std::optional<Uuid> current = selectedID();
  if (navigationGuard.intercept(current, volumeId, detailIsDirty.get())) {
    // Selecting the current volume again puts the selection back on the volume whose edits are
    // still open. The wanted move is made later by performGuardedAction, which selects directly
    // and does not pass through this check.
    context_->selection->select(current);
    return false;
  }
  context_->selection->select(volumeId);
  return true;
}

std::optional<Volume> MainWindowController::storedVolume(const Uuid& volumeId) const {
  for (const Volume& volume : context_->store->volumes()) {
    if (volume.id() == volumeId) return volume;
  }
  return std::nullopt;
}

std::optional<Volume> MainWindowController::selectedVolume() const {
  const std::optional<Uuid> id = selectedID();
  if (!id) return std::nullopt;
  return storedVolume(*id);
}

// Leaves out the volume with the given id, so that a volume's own name does not count against it;
// without an id every stored name is returned.
std::vector<std::string> MainWindowController::existingNames(const std::optional<Uuid>& volumeId) const {
  std::vector<std::string> names;
  for (const Volume& volume : context_->store->volumes()) {
    if (volumeId && volume.id() == *volumeId) continue;
    names.push_back(volume.name());
  }
  return names;
}

// Compares the draft with the names of the other volumes. With "A" and "B" stored, renaming B to
// "A" is rejected and reported, while applying B with its name unchanged passes. An empty name is
// not treated as a duplicate and returns false. True means the caller must stop before storing.
bool MainWindowController::rejectDuplicateName(const Volume& draft) {
  const std::string name = draft.name();
  if (name.empty() || !Volume::isNameTaken(name, existingNames(draft.id()))) return false;
  if (context_->errorReporting) {
    reportUseCaseError(*context_->errorReporting, std::make_exception_ptr(VolumeCreationError::nameAlreadyExists()),
                       std::string(kRenameOperation), draft);
  }
  return true;
}

void MainWindowController::store(const Volume& edited) {
  const BookmarkCapture& capture = context_->captureBookmark;
  auto change = [&edited, &capture](Volume& volume) {
    if (capture) {
      applyEdits(volume, edited, capture);
    } else {
      applyEdits(volume, edited);
    }
  };
  context_->store->update(edited.id(), change);
  context_->store->save();
}

void MainWindowController::afterApply(const Uuid& volumeId) {
  // The volume is read from the store, not taken from the draft, because applyEdits decides what
  // of the draft ends up there. It is looked up a second time below, so the scheduler gets the
  // volume as it stands after the lifecycle's call.
  if (const auto volume = storedVolume(volumeId); volume && context_->lifecycle) {
    context_->lifecycle->volumeMounted(*volume);
  }
  if (const auto volume = storedVolume(volumeId); volume && context_->scheduler) {
    auto scheduler = context_->scheduler;
    std::shared_ptr<VolumeStoring> store = context_->store;
    auto schedule = [scheduler, store, volume = *volume] { return scheduler->schedule(volume, store); };
    async::spawn(context_->executor, schedule);
  }
}

bool MainWindowController::applyDraft(const Volume& draft) {
  if (rejectDuplicateName(draft)) return false;
  // Read before storing, so the result tells whether the volume existed when Apply was pressed.
  // False therefore means either a rejected name or a volume that was no longer stored.
  const bool stored = storedVolume(draft.id()).has_value();
  store(draft);
  afterApply(draft.id());
  return stored;
}

void MainWindowController::detailClosed() {
  detailIsDirty.set(false);
  currentDraft.set(std::nullopt);
  pendingRemoteConfig.set(std::nullopt);
}

// Takes the action as a pointer to a VolumeActions method, so the four operations below share one
// path. The closure holds a shared_ptr to the controller, which keeps it alive until the spawned
// work is done.
void MainWindowController::runAction(VolumeAction action, const Volume& volume) {
  if (!context_->volumeActions) return;
  auto run = [self = shared_from_this(), action, volume] { return runThenRefresh(self, action, volume); };
  async::spawn(context_->executor, run);
}

// Static, with its parameters taken by value: they are copied into the coroutine's frame and stay
// valid across the suspension, even when the caller's volume is gone.
async::Task<void> MainWindowController::runThenRefresh(std::shared_ptr<MainWindowController> self, VolumeAction action,
                                                       Volume volume) {
  async::Task<void> operation = ((*self->context_->volumeActions).*action)(std::move(volume));
  co_await SystemMemoryMonitor::refreshAfter(self->context_->memoryMonitor, std::move(operation));
}

void MainWindowController::mount(const Volume& volume) { runAction(&VolumeActions::mount, volume); }
void MainWindowController::unmount(const Volume& volume) { runAction(&VolumeActions::unmount, volume); }
void MainWindowController::deleteAndKeepData(const Volume& volume) {
  runAction(&VolumeActions::deleteAndKeepData, volume);
}
void MainWindowController::deleteFolder(const Volume& volume) { runAction(&VolumeActions::deleteFolder, volume); }

void MainWindowController::performCreate(const Volume& volume) {
  Log::shared()
      ->tagged(std::string(kCreateLogTag))
      ->info("performCreate called: path=" + volume.mountPath() + " size=" + std::to_string(volume.sizeInMB()) + "MB",
             LogPrivacy::private_);
  if (context_->runtimeStore) {
    context_->runtimeStore->update(volume.id(), [](VolumeRuntime& runtime) {
      // Negative progress: nothing known yet, drawn as indeterminate.
      runtime.mountState = MountState::mountingFromDisk(-1);
      runtime.clearSyncProgress();
    });
  }
  // The list is copied, changed and set as a whole, here and again in runCreate. The entry is
  // added before the work is spawned, so runCreate finds it there to remove.
  auto creations = context_->operations->inFlightCreations.get();
  creations.push_back(InFlightCreation{volume.id(), volume.name()});
  context_->operations->inFlightCreations.set(std::move(creations));
  context_->operations->pendingNewDiskRequest.set(std::nullopt);
  auto run = [self = shared_from_this(), volume] { return runCreate(self, volume); };
  async::spawn(context_->executor, run);
}

async::Task<void> MainWindowController::runCreate(std::shared_ptr<MainWindowController> self, Volume volume) {
  if (const auto& actions = self->context_->volumeActions) {
    auto creating = actions->create(volume);
    co_await creating;
  }
  const bool inStore = self->storedVolume(volume.id()).has_value();
  Log::shared()
      ->tagged(std::string(kCreateLogTag))
      ->info(std::string("createUseCase.create returned, volume in store: ") + (inStore ? "true" : "false"));
  // The list is fetched again after the wait, since other creations may have been added or
  // finished meanwhile; only the entry with this volume's id is taken out.
  auto creations = self->context_->operations->inFlightCreations.get();
  std::erase_if(creations, [&volume](const InFlightCreation& creation) { return creation.id == volume.id(); });
  self->context_->operations->inFlightCreations.set(std::move(creations));
  if (self->context_->memoryMonitor) self->context_->memoryMonitor->refresh();
}

void MainWindowController::requestDelete() {
  if (const auto volume = selectedVolume()) requestDelete(volume->id());
}

void MainWindowController::requestDelete(const Uuid& volumeId) {
  if (!storedVolume(volumeId)) return;
  // The target is set before the dialog is shown, so the title can already name the volume.
  deleteTarget.set(volumeId);
  showingDeleteSaveToDiskConfirm.set(true);
}

void MainWindowController::answerPendingDeleteRequest() {
  const std::optional<Uuid> request = context_->operations->pendingDeleteRequest.get();
  if (!request) return;
  requestDelete(*request);
  // Cleared even when the volume was no longer stored and no dialog opened, so a request is
  // answered once.
  context_->operations->pendingDeleteRequest.set(std::nullopt);
}

std::optional<Volume> MainWindowController::deleteTargetVolume() const {
  const std::optional<Uuid>& target = deleteTarget.get();
  return target ? storedVolume(*target) : std::nullopt;
}

std::string MainWindowController::deleteDialogTitle() const {
  const auto volume = deleteTargetVolume();
  return MainWindowDialogTexts::deleteDialogTitle(volume ? std::optional<std::string>(volume->name()) : std::nullopt);
}

void MainWindowController::answerDeleteDialog(DeleteVolumeChoice choice) {
  // Read first, because the lines below clear the target it is looked up from. A volume that
  // vanished while the dialog was open closes it without any action.
  const std::optional<Volume> volume = deleteTargetVolume();
  showingDeleteSaveToDiskConfirm.set(false);
  deleteTarget.set(std::nullopt);
  if (!volume) return;
  switch (choice) {
    case DeleteVolumeChoice::deleteFolder: deleteFolder(*volume); return;
    case DeleteVolumeChoice::keepFolder: deleteAndKeepData(*volume); return;
    case DeleteVolumeChoice::cancel: return;
  }
}

void MainWindowController::confirmUnmount() {
  const std::optional<Volume> volume = volumeToUnmount.get();
  showingUnmountConfirm.set(false);
  volumeToUnmount.set(std::nullopt);
  if (volume) unmount(*volume);
}

void MainWindowController::cancelUnmountConfirm() {
  showingUnmountConfirm.set(false);
  volumeToUnmount.set(std::nullopt);
}

void MainWindowController::unmountOrConfirm(const Volume& volume) {
  if (volume.options.syncEnabled) {
    unmount(volume);
    return;
  }
  // Without saving, the content is lost: the user confirms first.
  volumeToUnmount.set(volume);
  showingUnmountConfirm.set(true);
}

void MainWindowController::requestNewVolume() {
  context_->operations->pendingNewDiskRequest.set(
      PendingNewDiskRequest{Uuid::random(), std::nullopt, PendingNewDiskRequest::Source::toolbarButton});
}

void MainWindowController::guardedMount(const Volume& volume) {
  if (detailIsDirty.get()) {
    navigationGuard.defer(GuardedActionKind::mount(volume.id()));
    return;
  }
  mount(volume);
}

void MainWindowController::guardedUnmount(const Volume& volume) {
  if (detailIsDirty.get()) {
    navigationGuard.defer(GuardedActionKind::unmount(volume.id()));
    return;
  }
  unmountOrConfirm(volume);
}

// No volume id is parked here, as creating concerns none; the request itself is made only once the
// guard is finished.
void MainWindowController::guardedCreate() {
  if (detailIsDirty.get()) {
    navigationGuard.defer(GuardedActionKind::create());
    return;
  }
  requestNewVolume();
}

void MainWindowController::performGuardedAction(const GuardedActionKind& action) {
  switch (action.kind) {
    case GuardedActionKind::Case::navigation: context_->selection->select(action.volumeId); return;
    case GuardedActionKind::Case::mount:
      // The volume whose button was pressed, as stored now; gone meanwhile: nothing to do.
      if (const auto volume = action.volumeId ? storedVolume(*action.volumeId) : std::nullopt) mount(*volume);
      return;
    case GuardedActionKind::Case::unmount:
      if (const auto volume = action.volumeId ? storedVolume(*action.volumeId) : std::nullopt) {
        // A parked unmount still goes through the confirmation when the volume does not save:
        // settling the edits does not answer the question of losing the content.
        unmountOrConfirm(*volume);
      }
      return;
    case GuardedActionKind::Case::create: requestNewVolume(); return;
  }
}

void MainWindowController::finishGuard() {
  // Cleared before the parked action runs, so whatever the action sets off no longer finds a dirty
  // form.
  detailIsDirty.set(false);
  if (const auto action = navigationGuard.takePendingAction()) performGuardedAction(*action);
}

void MainWindowController::applyAndContinue() {
  const std::optional<Volume> draft = currentDraft.get();
  if (!draft) {
    finishGuard();
    return;
  }
  Volume edited = *draft;
  // A remote configured in the form but not yet part of the draft is merged in here; without one
  // the draft's own remote stands.
  if (const auto& pending = pendingRemoteConfig.get()) edited.options.remoteStorage = pending;
  // The sheet stays and the action stays pending: the user corrects the name or discards.
  if (rejectDuplicateName(edited)) return;
  // The former remote has to be noted before store overwrites it, or there would be nothing left
  // to compare with below.
  const auto before = storedVolume(edited.id());
  const std::optional<RemoteVolumeConfiguration> previousRemote = before ? before->options.remoteStorage : std::nullopt;
  store(edited);
  // Options applied here take effect as from the form's own Apply.
  afterApply(edited.id());
  const auto& savedRemote = edited.options.remoteStorage;
  // Compares names only. Going from remote "a" to "b", or to none, removes "a"; a changed setting
  // under the same name "a" removes nothing. This comes after store because removeRemote keeps a
  // remote that a stored volume names, and before it this volume would still name "a".
  if (previousRemote && (!savedRemote || savedRemote->remoteName != previousRemote->remoteName)) {
    removeRemote(previousRemote->remoteName);
  }
  finishGuard();
}

void MainWindowController::discardAndContinue() {
  if (const auto pending = pendingRemoteConfig.get()) {
    const auto selected = selectedVolume();
    // A pending remote may reuse the name of the one already saved with the volume. Then it has to
    // stay, since the volume still depends on it; a new name that was never saved is removed.
    const bool savedWithVolume = selected && selected->options.remoteStorage &&
                                 selected->options.remoteStorage->remoteName == pending->remoteName;
    if (!savedWithVolume) removeRemote(pending->remoteName);
  }
  pendingRemoteConfig.set(std::nullopt);
  // Counting up makes each discard a new value, for example 3 to 4, where a flag already set would
  // show no change.
  guardDiscardToken.set(guardDiscardToken.get() + 1);
  finishGuard();
}

void MainWindowController::cancelUnsavedChanges() { navigationGuard.cancel(); }

void MainWindowController::removeRemote(const std::string& remoteName) {
  if (!context_->remoteProvisioning) return;
  // A remote another stored volume still saves to stays, or that volume could no longer save.
  for (const Volume& volume : context_->store->volumes()) {
    if (volume.options.remoteStorage && volume.options.remoteStorage->remoteName == remoteName) return;
  }
  // Holds the provisioning itself and a copy of the name, so the removal does not depend on the
  // controller staying alive.
  auto remove = [provisioning = context_->remoteProvisioning, remoteName] {
    return removeRemoteQuietly(provisioning, remoteName);
  };
  async::spawn(context_->executor, remove);
}

async::Task<void> MainWindowController::removeRemoteQuietly(std::shared_ptr<RemoteProvisioning> provisioning,
                                                            std::string remoteName) {
  auto removing = provisioning->deconfigureRemote(remoteName);
  // Settling turns a failure into a value, so it can be logged here instead of leaving the spawned
  // task as an exception.
  const async::Settled<void> removed = co_await async::settle(removing);
  // A remote left behind costs nothing but a line in rclone.conf; the edits are settled.
  if (removed.failed()) log()->info("Could not remove the unused remote " + remoteName);
}

}  // namespace tolvane::app
