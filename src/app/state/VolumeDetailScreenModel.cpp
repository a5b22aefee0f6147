/*
 * Keeps a volume's detail screen in step with the stored volume, its runtime and the editor's
 * draft, and carries an edited draft through an apply. The setters take in new state and refresh
 * the values that views observe. requestApply runs the checks and may ask through an alert, which
 * answerAlert resolves; performApply then locks the screen and spawns runApply, which unmounts for
 * a resize, stores, removes a dropped remote, remounts and unlocks. A generation counter ties each
 * apply to the volume it began with, so a late one cannot unlock or restore another.
 */
#include "app/state/VolumeDetailScreenModel.h"

#include "app/state/VolumeCapacitySectionModel.h"
#include "app/state/VolumeOptionsViewModel.h"
#include "async/Settle.h"
#include "async/Sleep.h"
#include "core/errors/VolumeCreationError.h"
#include "util/ErrorCause.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tolvane::app {
namespace {

// The stored size in bytes, saturated rather than wrapped for a size no memory could hold.
std::int64_t sizeBytes(const VolumeSize& size) {
  const std::int64_t unit = size.unit == SizeUnit::GB ? VolumeCapacity::kBytesPerGB : VolumeCapacity::kBytesPerMB;
  std::int64_t bytes = 0;
  if (__builtin_mul_overflow(size.value, unit, &bytes)) {
    // The unit is positive, so the sign of the value tells which end was passed. Negative sizes
    // stay negative here; the callers raise them to 0 where they need a total.
    return size.value < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return bytes;
}

}  // namespace

VolumeDetailScreenModel::VolumeDetailScreenModel(std::shared_ptr<VolumeOptionsViewModel> editor,
                                                 VolumeApplyServices services, const Volume& volume,
                                                 const VolumeRuntime& runtime)
    : editor_(std::move(editor)), services_(std::move(services)), stored_(volume), runtime_(runtime) {
  // The observers hold a bare pointer to this model, so their connections are kept with it.
  connections_.push_back(editor_->draft.observe([this](const Volume& draft) { onDraftChanged(draft); }));
  connections_.push_back(editor_->committedVolume.observe([this](const Volume&) { updateScreen(); }));
  // The two mirrors of the pending remote: each write of an equal value notifies nobody, so one
  // exchange ends it.
  connections_.push_back(editor_->pendingRemoteConfiguration.observe(
      [this](const std::optional<RemoteVolumeConfiguration>& value) { pendingRemoteConfiguration.set(value); }));
  connections_.push_back(
      pendingRemoteConfiguration.observe([this](const std::optional<RemoteVolumeConfiguration>& value) {
        editor_->pendingRemoteConfiguration.set(value);
      }));
  connections_.push_back(isApplied.observe([this](bool) { updateScreen(); }));
  // Takes over a remote that was already pending before the two mirrors were connected.
  pendingRemoteConfiguration.set(editor_->pendingRemoteConfiguration.get());
  updateScreen();
}

VolumeDetailScreenModel::~VolumeDetailScreenModel() = default;

void VolumeDetailScreenModel::start() {
  // A repeated start is ignored, since the setters and observers keep these values current from
  // here on.
  if (started_) return;
  started_ = true;
  refreshCapacity();
  isDirty.set(hasChanges());
  currentDraft.set(editor_->draft.get());
  pushUsage();
}

void VolumeDetailScreenModel::attachCapacitySection(const std::shared_ptr<VolumeCapacitySectionModel>& section) {
  capacitySection_ = section;
  if (!section) return;
  // The callback holds the model weakly, and the model locks its own reference to the section
  // before each use, so neither keeps the other alive. The weak pointer works only while a shared
  // pointer owns the model, so this cannot be called from the constructor.
  section->setOnApply([weak = weak_from_this()] {
    if (const auto model = weak.lock()) model->requestApply();
  });
  pushUsage();
}

void VolumeDetailScreenModel::setStoredVolume(const Volume& volume) {
  if (volume == stored_) return;
  // Compared before stored_ is overwritten. The same id means the volume was changed elsewhere or
  // by our own apply, and then unsaved edits must survive; another id means the editor starts
  // afresh.
  const bool switched = volume.id() != stored_.id();
  stored_ = volume;
  if (switched) {
    // Another volume: a running apply belongs to the one before and may no longer unlock.
    ++applyGeneration_;
    // The old runtime describes the previous volume, and its used bytes and mount state would give
    // wrong capacity and locking until the next setRuntime.
    if (services_.runtimeOf) runtime_ = services_.runtimeOf(volume.id());
    editor_->reset(volume);
    isApplied.set(false);
    refreshCapacity();
  }
  // Runs before the dates are compared, because the merge may already have brought the draft up to
  // date.
  editor_->mergeStoredVolume(volume);
  // The dates are the use cases' record of mounts and unmounts, never edited here: a dirty draft
  // follows them as well, or it would stay dirty after every apply that remounts.
  if (const Volume& draft = editor_->draft.get();
      draft.mountedAt != volume.mountedAt || draft.unmountedAt != volume.unmountedAt) {
    Volume followed = draft;
    followed.mountedAt = volume.mountedAt;
    followed.unmountedAt = volume.unmountedAt;
    editor_->draft.set(std::move(followed));
  }
  isDirty.set(hasChanges());
  refreshCapacity();
  pushUsage();
  updateScreen();
}

void VolumeDetailScreenModel::setGuardDiscardToken(std::int64_t token) {
  // The token has no meaning beyond being different: each new value discards the edits once, and a
  // repeated one does nothing.
  if (token == guardDiscardToken_) return;
  guardDiscardToken_ = token;
  // The main window has already removed a pending remote that no stored volume uses.
  editor_->pendingRemoteConfiguration.set(std::nullopt);
  editor_->remoteFieldValues.set({});
  editor_->remoteSecrets.set({});
  editor_->remoteStorageErrorMessage.set(std::nullopt);
  // Set last, so that the draft's observers already find the remote fields, secrets and error
  // message cleared.
  editor_->draft.set(editor_->committedVolume.get());
}

void VolumeDetailScreenModel::setRuntime(const VolumeRuntime& runtime) {
  if (runtime == runtime_) return;
  // Has to be read before runtime_ is replaced; afterwards both sides would be the same.
  const bool usedChanged = runtime.capacityUsedBytes != runtime_.capacityUsedBytes;
  runtime_ = runtime;
  if (usedChanged) refreshCapacity();
  pushUsage();
  updateScreen();
}

bool VolumeDetailScreenModel::hasChanges() const { return !(editor_->draft.get() == editor_->committedVolume.get()); }

VolumeCapacity VolumeDetailScreenModel::currentCapacity() const {
  const std::int64_t size = sizeBytes(stored_.size);
  const std::int64_t used = runtime_.capacityUsedBytes;
  const std::int64_t total = std::max<std::int64_t>(size, 0);
  std::int64_t left = 0;
  // The difference overflows only with a negative operand. A hugely negative usage counts as
  // nothing used, so all of the total is left; a hugely negative size leaves 0.
  if (__builtin_sub_overflow(size, used, &left)) left = used < 0 ? total : 0;
  // 512 MB with 600 MB used gives -88 MB, raised to 0, so the volume counts as full. 64 MB with a
  // usage of -10 MB gives 74 MB, lowered to 64 MB, so the space left never exceeds the total.
  return VolumeCapacity(total, std::min(total, std::max<std::int64_t>(left, 0)));
}

bool VolumeDetailScreenModel::draftSizeIsTooSmall() const {
  std::int64_t draftMB = 0;
  try {
    draftMB = editor_->draft.get().size.megabytes();
  } catch (const std::out_of_range&) {
    return false;  // more than any content
  }
  return currentCapacity().isDestructiveResize(draftMB);
}

bool VolumeDetailScreenModel::needsRemount() const {
  // Only a new size calls for an unmount, and only when something is mounted; for an unmounted
  // volume it is simply stored. Other edits are applied without touching the mount.
  return !(editor_->draft.get().size == editor_->committedVolume.get().size) &&
         runtime_.mountState.isMountedOrSyncing();
}

// The first part covers our own apply up to the end of its pause, the second a transition started
// anywhere, such as an unmount from elsewhere in the app.
bool VolumeDetailScreenModel::isLocked() const { return isApplied.get() || runtime_.mountState.isInProgress(); }

std::string VolumeDetailScreenModel::resizeTitle() const {
  return "Resize \"" + stored_.name() + "\" to " + editor_->draft.get().size.displayText() + "?";
}

std::string VolumeDetailScreenModel::resizeMessage() const {
  return std::string("The volume will be unmounted and remounted with its new size.\n") +
         (editor_->committedVolume.get().options.syncEnabled ? "Your data will be automatically synchronized."
                                                             : "All your data will be lost.");
}

void VolumeDetailScreenModel::showAlert(DetailAlertKind kind) {
  DetailAlert shown;
  shown.kind = kind;
  // A plain notice keeps this label and sets no confirm label; the two kinds that ask a question
  // replace both below.
  shown.cancelLabel = "OK";
  switch (kind) {
    case DetailAlertKind::duplicateName:
      shown.title = "Tolvane Error";
      shown.message = VolumeCreationError::nameAlreadyExists().errorDescription().value_or("");
      break;
    case DetailAlertKind::remoteUnvalidated:
      shown.title = "Remote storage isn't validated";
      shown.message =
          "Validate the connection to your remote storage provider, or turn off Remote Storage, before applying.";
      break;
    case DetailAlertKind::minimumSize:
      shown.title = "Volume size too small";
      shown.message = editor_->makeSizeErrorMessage();
      break;
    case DetailAlertKind::replaceRemoteContent:
      shown.title = "Replace what the bucket path holds?";
      // The dereference relies on requestApply, which shows this kind only right after
      // contentToReplace returned a value. Any other caller must check that first.
      shown.message = replaceRemoteContentMessage(*contentToReplace());
      shown.confirmLabel = "Replace";
      shown.cancelLabel = "Cancel";
      break;
    case DetailAlertKind::remount:
      shown.title = resizeTitle();
      shown.message = resizeMessage();
      shown.confirmLabel = "Resize";
      shown.cancelLabel = "Cancel";
      break;
  }
  alert.set(std::move(shown));
}

// The order matters. Problems that stop the apply come first, so the user is never asked to
// confirm something that would then be turned down. The questions follow, replacing remote content
// before resizing, and a draft that passes everything is applied without a remount. Each call
// shows one alert at most.
void VolumeDetailScreenModel::requestApply() {
  // Nothing can be applied while an apply runs or the volume is in a transition: the screen is
  // locked, and this keeps it so for every way in (buttons, keys, the usage section).
  if (isLocked() || alert.get()) return;
  if (Volume::isNameTaken(editor_->draft.get().name(), existingNames_))
    return showAlert(DetailAlertKind::duplicateName);
  if (editor_->isRemoteStorageUnvalidated()) return showAlert(DetailAlertKind::remoteUnvalidated);
  if (draftSizeIsTooSmall()) return showAlert(DetailAlertKind::minimumSize);
  if (contentToReplace()) return showAlert(DetailAlertKind::replaceRemoteContent);
  if (needsRemount()) return showAlert(DetailAlertKind::remount);
  performApply(false);
}

std::optional<frontend::BucketContent> VolumeDetailScreenModel::contentToReplace() const {
  const auto& pending = editor_->pendingRemoteConfiguration.get();
  // The approval is tied to the remote's name. It lasts through the second run of requestApply,
  // which may still ask about the resize, while a pending remote with another name asks anew.
  if (!pending || replacementApprovedFor_ == pending->remoteName) return std::nullopt;
  const auto content = editor_->validatedContent(pending->remoteName);
  if (!content) return std::nullopt;
  // The committed volume is compared, so content is put down to what this volume has been storing
  // so far and not to the edits. Only content of another owner needs a question.
  const auto owner = frontend::remoteContentOwner(editor_->committedVolume.get(), *pending, *content);
  if (owner != frontend::RemoteContentOwner::other) return std::nullopt;
  return content;
}

std::string VolumeDetailScreenModel::replaceRemoteContentMessage(const frontend::BucketContent& content) const {
  std::string names;
  for (const auto& example : content.examples) names += (names.empty() ? "" : ", ") + example;
  // Five objects with the examples "a" and "b" read "a, b, …"; with exactly two objects there is
  // no ellipsis.
  if (content.objectCount > content.examples.size()) names += ", \u2026";
  return "The bucket path \u201c" + content.location + "\u201d holds " + std::to_string(content.objectCount) +
         (content.objectCount == 1 ? " object" : " objects") + " (" + names + ") that \u201c" +
         editor_->committedVolume.get().name() +
         "\u201d did not save. Its next save replaces them with the volume\u2019s content.";
}

void VolumeDetailScreenModel::discard() {
  if (isLocked()) return;
  editor_->discardChanges();
}

void VolumeDetailScreenModel::answerAlert(bool confirmed) {
  const std::optional<DetailAlert> answered = alert.get();
  if (!answered) return;
  // Cleared before acting on the answer, because requestApply returns at once while an alert is
  // set, and the next question needs the place.
  alert.set(std::nullopt);
  if (answered->kind == DetailAlertKind::replaceRemoteContent) {
    if (!confirmed) return;
    // The pending remote may have gone while the question was open; then no approval is noted, and
    // the new request judges the draft as it is now.
    if (const auto& pending = editor_->pendingRemoteConfiguration.get()) replacementApprovedFor_ = pending->remoteName;
    requestApply();
    return;
  }
  if (answered->kind != DetailAlertKind::remount) return;
  if (confirmed) {
    // The volume may have entered a transition while the question was open. The confirmation is
    // then dropped and the new size stays in the draft.
    if (!isLocked()) performApply(true);
    return;
  }
  // Declined: only the size goes back; the other edits stay in the draft.
  Volume restored = editor_->draft.get();
  restored.size = editor_->committedVolume.get().size;
  editor_->draft.set(std::move(restored));
}

void VolumeDetailScreenModel::performApply(bool remount) {
  // The job is a snapshot taken before anything below changes the editor. Its last two fields hold
  // what a refusal has to put back, and the raised generation makes this the one apply that may
  // unlock the screen.
  ApplyJob job{.stored = stored_,
               .toApply = editor_->makeDraftForApply(),
               .remount = remount,
               .removeOldRemote = false,
               .generation = ++applyGeneration_,
               .pendingBefore = editor_->pendingRemoteConfiguration.get(),
               .draftRemoteBefore = editor_->draft.get().options.remoteStorage};
  isApplied.set(true);
  const auto& committedRemote = editor_->committedVolume.get().options.remoteStorage;
  const auto& appliedRemote = job.toApply.options.remoteStorage;
  // Going from remote "a" to none or to "b" removes "a". Keeping "a" with other settings must not,
  // since the stored volume still uses it.
  job.removeOldRemote = committedRemote && (!appliedRemote || appliedRemote->remoteName != committedRemote->remoteName);
  // The draft receives the applied remote before the pending one is cleared, so the choice is not
  // missing from both at any moment.
  editor_->setDraftRemoteStorage(appliedRemote);
  if (job.pendingBefore) editor_->pendingRemoteConfiguration.set(std::nullopt);
  // The shared pointer keeps the model alive until the apply ends. runApply takes its parameters
  // by value, so its frame holds its own copies and does not refer to this lambda's captures.
  async::spawn(*services_.executor, [model = shared_from_this(), services = services_, onUpdate = onUpdate_,
                                     job = std::move(job)] { return runApply(model, services, onUpdate, job); });
}

bool VolumeDetailScreenModel::staysMounted(const VolumeApplyServices& services, const Volume& volume,
                                           const UnmountVolumeOutcome& outcome) {
  // Any sign of a mount counts, from the reported outcome to the runtime and at last the path
  // itself, because storing a new size over a live mount would make the two disagree. A look that
  // was not supplied raises no objection.
  if (!outcome.isUnmounted()) return true;
  if (services.runtimeOf && !services.runtimeOf(volume.id()).mountState.isUnmounted()) return true;
  return services.isMountPoint && services.isMountPoint(volume.mountPath());
}

async::Task<void> VolumeDetailScreenModel::runApply(std::shared_ptr<VolumeDetailScreenModel> model,
                                                    VolumeApplyServices services, OnUpdate onUpdate, ApplyJob job) {
  Volume toStore = job.toApply;
  bool remountAfter = job.remount;
  if (job.remount) {
    // The volume as stored goes to the unmount, not the edited one, since that is what is mounted
    // now.
    auto unmounting = services.unmount(job.stored);
    // Settling turns a thrown failure into a value, so the apply goes on to decide what to store
    // and to unlock the screen.
    const async::Settled<UnmountVolumeOutcome> unmounted = co_await async::settle(unmounting);
    const UnmountVolumeOutcome outcome = unmounted.failed() ? UnmountVolumeOutcome{} : unmounted.value();
    if (unmounted.failed()) log()->error("The unmount before a resize failed: " + describeException(unmounted.error()));
    if (staysMounted(services, job.stored, outcome)) {
      // The tmpfs still has its old size: store the other edits with that size, so what is stored
      // matches what is mounted, and leave the new size in the draft.
      toStore.size = job.stored.size;
      remountAfter = false;
      log()->info("The volume is still mounted after the unmount before a resize; its size is kept",
                  LogPrivacy::public_, {{"outcome", std::string(caseName(outcome.kind))}});
    }
  }

  // Storing waits for the unmount because only its result tells which size may be stored: for 512
  // MB to 1024 MB, a volume that stays mounted is stored with 512 MB. No update callback counts as
  // a refusal.
  const bool stored = onUpdate && onUpdate(toStore);
  if (!stored) {
    // The editor is restored while the screen is still locked, so no new apply can start from a
    // half-restored draft.
    model->restoreAfterRefusal(job);
    model->finishApply(job.generation);
    co_return;
  }

  // Comes after the storing, so a refused update never leaves the stored volume pointing at a
  // removed remote.
  if (job.removeOldRemote && job.stored.options.remoteStorage && services.provisioning) {
    auto removing = services.provisioning->deconfigureRemote(job.stored.options.remoteStorage->remoteName);
    const async::Settled<void> removed = co_await async::settle(removing);
    // The volume is already stored without it; a section left in the rclone configuration harms nothing.
    if (removed.failed())
      log()->warning("Could not remove the remote the volume no longer uses: " + describeException(removed.error()));
  }

  if (remountAfter) {
    // The stored copy carries the dates the unmount just recorded; the draft's are from before it,
    // and with them the mount would take the volume for one unmounted behind the app's back.
    Volume toMount = toStore;
    // Without a stored copy, or without the lookup, the volume just handed to the update is
    // mounted instead.
    if (services.storedVolumeOf) {
      if (auto now = services.storedVolumeOf(toStore.id())) toMount = std::move(*now);
    }
    auto mounting = services.mount(toMount);
    const async::Settled<bool> mounted = co_await async::settle(mounting);
    // Only a thrown failure is logged here; a mount that returns false has already reported its
    // own error.
    if (mounted.failed()) log()->error("The remount after a resize failed: " + describeException(mounted.error()));
  }

  try {
    // Keeps the screen locked and its button reading "Applied ✓" for a moment before the edits
    // open again.
    co_await async::sleepFor(kAppliedPause);
  } catch (const async::Cancelled&) {
    // The pause may end early; the screen is unlocked all the same.
  }
  model->finishApply(job.generation);
}

void VolumeDetailScreenModel::restoreAfterRefusal(const ApplyJob& job) {
  // No other apply or volume has taken over the screen, so these values still belong to what it
  // shows.
  if (job.generation == applyGeneration_) {
    // Nothing was stored: the validated remote waits again as it did before the apply.
    editor_->setDraftRemoteStorage(job.draftRemoteBefore);
    editor_->pendingRemoteConfiguration.set(job.pendingBefore);
    return;
  }
  // The screen has moved on: a validated remote the stored volume does not use would be left behind.
  const auto& pending = job.pendingBefore;
  const auto& storedRemote = job.stored.options.remoteStorage;
  // A remote the stored volume uses under the same name has to stay. Without provisioning there is
  // nothing to remove it with.
  if (!pending || !services_.provisioning || (storedRemote && storedRemote->remoteName == pending->remoteName)) return;
  // Spawned on its own with copies of what it needs, so the refused apply can finish without
  // waiting for the removal.
  async::spawn(*services_.executor, [provisioning = services_.provisioning, name = pending->remoteName] {
    return removeUnusedRemote(provisioning, name);
  });
}

async::Task<void> VolumeDetailScreenModel::removeUnusedRemote(std::shared_ptr<RemoteProvisioning> provisioning,
                                                              std::string remoteName) {
  auto removing = provisioning->deconfigureRemote(remoteName);
  const async::Settled<void> removed = co_await async::settle(removing);
  if (removed.failed()) {
    log()->warning("Could not remove an unused rclone remote: " + describeException(removed.error()),
                   LogPrivacy::private_, {{"remote", remoteName}});
  }
}

void VolumeDetailScreenModel::finishApply(std::uint64_t generation) {
  // If an apply began as generation 4 and the screen then switched volumes, the counter is 5, and
  // the late finish leaves the lock of the new volume alone.
  if (generation == applyGeneration_) isApplied.set(false);
}

void VolumeDetailScreenModel::refreshCapacity() { editor_->capacity.set(currentCapacity()); }

void VolumeDetailScreenModel::onDraftChanged(const Volume& draft) {
  // Measured against the committed volume, so typing a value back to what is stored makes the
  // draft no longer dirty.
  isDirty.set(hasChanges());
  currentDraft.set(draft);
  updateScreen();
}

void VolumeDetailScreenModel::pushUsage() {
  if (const auto section = capacitySection_.lock()) {
    // A negative stored size becomes 0, which the section shows as an unknown total. The used
    // bytes are passed on unclamped, so the section can show a volume holding more than its size.
    section->usage.set(CapacityUsage{runtime_.capacityUsedBytes, std::max<std::int64_t>(sizeBytes(stored_.size), 0),
                                     runtime_.isCapacityUsedBytesComputed});
  }
}

void VolumeDetailScreenModel::updateScreen() {
  const bool changes = hasChanges();
  // A transition alone locks the screen but does not change footerEnabled, which follows only the
  // edits and our own apply.
  screen.set(DetailScreenState{.locked = isLocked(),
                               .footerEnabled = changes && !isApplied.get(),
                               .applyTitle = isApplied.get() ? "Applied ✓" : "Apply"});
}

}  // namespace tolvane::app
