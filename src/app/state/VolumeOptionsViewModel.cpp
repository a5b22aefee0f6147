/*
 * Keeps a volume being edited apart from the volume as stored, and creates or removes the rclone
 * remote behind its remote storage. Edits gather in `draft`, while a freshly validated remote
 * waits in `pendingRemoteConfiguration` until a stored volume carries it or it is released.
 * Validation runs as a spawned task that reports back through `finishValidation`, where a
 * generation number decides whether its outcome still belongs to the editor. Removing a remote
 * goes through a check of who still holds its name, so the bookkeeping of names must be updated
 * before that check is made.
 */
#include "app/state/VolumeOptionsViewModel.h"

#include "async/Settle.h"
#include "core/model/BuildSettings.h"
#include "frontend/ErrorQueries.h"
#include "util/ByteCountFormat.h"

#include <utility>

namespace tolvane::app {
namespace {

std::optional<std::string> remoteNameOf(const Volume& volume) {
  if (!volume.options.remoteStorage) return std::nullopt;
  return volume.options.remoteStorage->remoteName;
}

std::string failureText(const std::exception_ptr& failure) {
  if (const auto* error = async::errorAs<std::exception>(failure)) return frontend::describeError(*error);
  return "The remote could not be set up.";
}

}  // namespace

// Decided at compile time: an empty setting or exactly "0" turns the feature off, and other text,
// even "false", turns it on.
bool featureRemoteStorageEnabled() {
  constexpr std::string_view value = EnvironmentVariables::FEATURE_REMOTE_STORAGE_ENABLED;
  return !value.empty() && value != "0";
}

// Members are initialized in the order the class declares them, so `selectedProviderId` reads the
// catalogue before `providers_` moves it away. Declaring `providers_` earlier would leave no first
// provider to read.
VolumeOptionsViewModel::VolumeOptionsViewModel(Dependencies dependencies, const Volume& volume)
    : draft(volume),
      committedVolume(volume),
      selectedProviderId(dependencies.providers.empty() ? std::string() : dependencies.providers.front().id),
      executor_(dependencies.executor),
      provisioning_(std::move(dependencies.provisioning)),
      providers_(std::move(dependencies.providers)),
      remoteNameInUse_(std::move(dependencies.remoteNameInUse)) {}

std::optional<VolumeOptionsViewModel::Descriptor> VolumeOptionsViewModel::descriptor(const std::string& id) const {
  return frontend::providerWithId(providers_, id);
}

std::string VolumeOptionsViewModel::firstProviderId() const {
  return providers_.empty() ? std::string() : providers_.front().id;
}

void VolumeOptionsViewModel::clearRemoteEntry() {
  remoteFieldValues.set({});
  remoteSecrets.set({});
  remoteStorageErrorMessage.set(std::nullopt);
}

// The count restarts at zero because outdated validations return from `finishValidation` before
// they would decrement it.
void VolumeOptionsViewModel::beginGeneration() {
  ++generation_;
  runningInGeneration_ = 0;
}

void VolumeOptionsViewModel::reset(const Volume& volume) {
  beginGeneration();
  draft.set(volume);
  committedVolume.set(volume);
  pendingRemoteConfiguration.set(std::nullopt);
  selectedProviderId.set(firstProviderId());
  clearRemoteEntry();
  // A validation of the volume shown before is no longer this editor's: its outcome is dropped
  // when it ends, so "Validating…" belongs to it no more.
  isConfiguringRemote.set(false);
}

void VolumeOptionsViewModel::mergeStoredVolume(const Volume& stored) {
  // `pending` refers to the live value, not a copy, so it has to be copied into the draft before
  // the property is cleared.
  const auto& pending = pendingRemoteConfiguration.get();
  if (pending && stored.options.remoteStorage && *pending == *stored.options.remoteStorage) {
    Volume withRemote = draft.get();
    withRemote.options.remoteStorage = *pending;
    draft.setNotifying(std::move(withRemote));
    pendingRemoteConfiguration.set(std::nullopt);
  }
  // Compares with the old committed volume, so `committedVolume` may be replaced only at the end;
  // set earlier, a clean draft would look edited and stop following the store.
  if (draft.get() == committedVolume.get()) {
    draft.set(stored);
  } else {
    Volume edited = draft.get();
    edited.setMountPath(stored.mountPath());
    // Observers hear of the new path first and of the bookmark in a second notification; the first
    // call passes a copy because `edited` is still needed.
    draft.setNotifying(edited);
    edited.mountPathBookmark = stored.mountPathBookmark;
    draft.setNotifying(std::move(edited));
  }
  committedVolume.set(stored);
}

std::string VolumeOptionsViewModel::makeSizeErrorMessage() const {
  // The capacity keeps 0 <= free <= total, so used is never negative.
  const std::int64_t used = capacity.get().totalBytes() - capacity.get().freeBytes();
  constexpr std::int64_t kMiB = VolumeCapacity::kBytesPerMB;
  // Rounds up to a whole multiple: 5 * kMiB + 1 bytes used gives 6 * kMiB, exactly 5 * kMiB stays
  // as it is, and 0 gives 0.
  const std::int64_t minimum = (used / kMiB + (used % kMiB != 0 ? 1 : 0)) * kMiB;
  return "Mounting is impossible at " + draft.get().size.displayText() + ": the volume holds " +
         formatByteCount(used) + " of content and must be resized to at least " + formatByteCount(minimum) +
         " first.";
}

bool VolumeOptionsViewModel::isRemoteStorageUnvalidated() const {
  const VolumeOptions& options = draft.get().options;
  return featureRemoteStorageEnabled() && options.syncEnabled && options.useRemoteStorage &&
         !options.remoteStorage && !pendingRemoteConfiguration.get();
}

// The pending remote wins over one the draft already has. Only the returned copy is changed, so
// the remote stays pending until `mergeStoredVolume` sees it stored.
Volume VolumeOptionsViewModel::makeDraftForApply() const {
  Volume volume = draft.get();
  if (pendingRemoteConfiguration.get()) volume.options.remoteStorage = pendingRemoteConfiguration.get();
  return volume;
}

void VolumeOptionsViewModel::setDraftRemoteStorage(std::optional<RemoteVolumeConfiguration> configuration) {
  Volume volume = draft.get();
  volume.options.remoteStorage = std::move(configuration);
  draft.setNotifying(std::move(volume));
}

// The generation moves on first, so a validation still running finds itself outdated and cannot
// make its remote pending after the discard.
void VolumeOptionsViewModel::discardChanges() {
  beginGeneration();
  releasePendingRemote();
  clearRemoteEntry();
  isConfiguringRemote.set(false);
  draft.set(committedVolume.get());
}

void VolumeOptionsViewModel::resetRemoteFormIfClean(const Volume& newDraft) {
  // A pending remote counts as an edit although the draft does not show it, so the form is left
  // alone then.
  if (!(newDraft == committedVolume.get()) || pendingRemoteConfiguration.get()) return;
  selectedProviderId.set(firstProviderId());
  clearRemoteEntry();
}

// Only a pending remote can be removed here. The committed volume's remote stays in the rclone
// configuration, since its name is still held; the draft merely stops referring to it.
void VolumeOptionsViewModel::disconnectRemote() {
  beginGeneration();
  releasePendingRemote();
  clearRemoteEntry();
  isConfiguringRemote.set(false);
  setDraftRemoteStorage(std::nullopt);
}

bool VolumeOptionsViewModel::hasRemoteStorageChanges() const {
  if (draft.get().id() != committedVolume.get().id()) return false;
  // The pending remote takes precedence, as in `makeDraftForApply`. Validating a configuration
  // equal to the stored one therefore counts as no change.
  const auto& effective =
      pendingRemoteConfiguration.get() ? pendingRemoteConfiguration.get() : draft.get().options.remoteStorage;
  return effective != committedVolume.get().options.remoteStorage;
}

void VolumeOptionsViewModel::releasePendingRemote() {
  const auto pending = pendingRemoteConfiguration.get();
  if (!pending) return;
  // Cleared before the removal is asked for, otherwise the pending entry would itself hold the
  // name and the remote would stay.
  pendingRemoteConfiguration.set(std::nullopt);
  removeRemoteUnlessHeld(pending->remoteName);
}

// A name is held by the committed volume, the draft, the pending remote, a running validation or
// the store. A volume without a remote matches no name, and an empty `remoteNameInUse_` callback
// counts as not in use.
bool VolumeOptionsViewModel::isRemoteNameHeld(const std::string& remoteName) const {
  return remoteNameOf(committedVolume.get()) == remoteName || remoteNameOf(draft.get()) == remoteName ||
         (pendingRemoteConfiguration.get() && pendingRemoteConfiguration.get()->remoteName == remoteName) ||
         namesBeingConfigured_.contains(remoteName) || (remoteNameInUse_ && remoteNameInUse_(remoteName));
}

void VolumeOptionsViewModel::removeRemoteUnlessHeld(const std::string& remoteName) {
  if (isRemoteNameHeld(remoteName)) return;
  // The task captures copies and not `this`, so a removal can finish after the editor is gone.
  async::spawn(*executor_, [provisioning = provisioning_, remoteName] { return runRemoval(provisioning, remoteName); });
}

// Parameters are taken by value so that the coroutine owns them across the suspension. Settling
// turns a failure into a value, which is logged and not passed on.
async::Task<void> VolumeOptionsViewModel::runRemoval(std::shared_ptr<RemoteProvisioning> provisioning,
                                                     std::string remoteName) {
  auto removing = provisioning->deconfigureRemote(remoteName);
  const async::Settled<void> removed = co_await async::settle(removing);
  // The editor has already forgotten the remote; a section left behind is harmless to the volumes.
  if (removed.failed()) {
    log()->warning("Could not remove an unused rclone remote: " + failureText(removed.error()), LogPrivacy::private_,
                   {{"remote", remoteName}});
  }
}

void VolumeOptionsViewModel::validateRemoteStorage(const Descriptor& descriptor) {
  // The path's slashes at either end go where the name is derived (RemoteVolumeConfigurations).
  const Values secrets = remoteSecrets.get();
  RemoteVolumeConfiguration configuration =
      frontend::makeRemoteConfiguration(committedVolume.get().id(), descriptor.id, remoteFieldValues.get(), secrets);
  isConfiguringRemote.set(true);
  remoteStorageErrorMessage.set(std::nullopt);

  // Remembers the state the validation starts in: started in generation 4, it is outdated once a
  // discard has moved the editor to 5.
  const ValidationTicket ticket{generation_, committedVolume.get().id()};
  ++runningInGeneration_;
  // Registered before the task starts, so that releasing another remote of the same name cannot
  // remove the one now being made.
  namesBeingConfigured_.insert(configuration.remoteName);
  async::spawn(*executor_, [weak = weak_from_this(), provisioning = provisioning_, inUse = remoteNameInUse_, ticket,
                            configuration = std::move(configuration), descriptor, secrets] {
    return runValidation(weak, provisioning, inUse, ticket, configuration, descriptor, secrets);
  });
}

async::Task<void> VolumeOptionsViewModel::runValidation(std::weak_ptr<VolumeOptionsViewModel> weak,
                                                        std::shared_ptr<RemoteProvisioning> provisioning,
                                                        RemoteNameInUse remoteNameInUse, ValidationTicket ticket,
                                                        RemoteVolumeConfiguration configuration,
                                                        Descriptor descriptor, Values secrets) {
  auto configuring = provisioning->configureRemote(configuration, descriptor, secrets);
  const async::Settled<frontend::BucketContent> configured = co_await async::settle(configuring);
  // The editor is locked only after the wait, so a slow validation does not keep it alive.
  if (const auto model = weak.lock()) {
    model->finishValidation(ticket, configuration, configured.error(),
                            configured.failed() ? std::nullopt : std::optional(configured.value()));
    co_return;
  }
  // The editor is gone, so the remote can reach no volume: remove it unless a stored one uses it.
  if (configured.failed() || (remoteNameInUse && remoteNameInUse(configuration.remoteName))) co_return;
  co_await runRemoval(provisioning, configuration.remoteName);
}

// Entries survive a reset or discard; a later successful validation under the same name replaces
// them.
std::optional<frontend::BucketContent> VolumeOptionsViewModel::validatedContent(const std::string& remoteName) const {
  const auto it = validatedContent_.find(remoteName);
  if (it == validatedContent_.end()) return std::nullopt;
  return it->second;
}

void VolumeOptionsViewModel::finishValidation(const ValidationTicket& ticket,
                                              const RemoteVolumeConfiguration& configuration,
                                              const std::exception_ptr& failure,
                                              std::optional<frontend::BucketContent> content) {
  if (const auto it = namesBeingConfigured_.find(configuration.remoteName); it != namesBeingConfigured_.end()) {
    // Erases one entry by iterator, as erasing by name would also drop other validations running
    // under that name. It comes before the removal check below, where this validation's own entry
    // would still hold the name.
    namesBeingConfigured_.erase(it);
  }
  if (ticket.generation != generation_ || ticket.volumeId != committedVolume.get().id()) {
    // Started for an editor state that is gone (another volume, discarded, disconnected): its
    // outcome must not land here. A remote it made is released; a failure undid itself.
    if (!failure) removeRemoteUnlessHeld(configuration.remoteName);
    return;
  }
  if (runningInGeneration_ > 0) --runningInGeneration_;
  // On failure the entered values and secrets stay for another try, and an earlier pending remote
  // is kept.
  if (failure) {
    remoteStorageErrorMessage.set(failureText(failure));
  } else {
    if (content) validatedContent_.insert_or_assign(configuration.remoteName, std::move(*content));
    const auto replaced = pendingRemoteConfiguration.get();
    pendingRemoteConfiguration.set(configuration);
    clearRemoteEntry();
    // With an equal name, the replaced remote is the one just configured, so it must not be
    // removed.
    if (replaced && replaced->remoteName != configuration.remoteName) removeRemoteUnlessHeld(replaced->remoteName);
  }
  // With two validations running, the first to end leaves a count of 1 and the flag stays on.
  isConfiguringRemote.set(runningInGeneration_ > 0);
}

}  // namespace tolvane::app
