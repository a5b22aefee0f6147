/*
 * Maps the core's remote-storage code onto frontend types and works out whose content lies at a
 * bucket path. Provider lookups and location building pass straight through, while RemoteSetup
 * turns what the provisioner found into a BucketContent for the caller's approval. The ownership
 * questions compare such content with the volume's state file, read anew for each question, and
 * with the remote in the volume's options. A state file that cannot be read gives false or `other`
 * there, not an exception.
 */
#include "frontend/RemoteStorage.h"

#include "core/mounting/SystemProcessRunner.h"
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/LatestContentState.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/remote/RemoteCredentialStore.h"
#include "core/remote/RemoteProviders.h"
#include "core/remote/RemoteProvisioner.h"
#include "core/remote/RemoteVolumeConfigurations.h"
#include "core/remote/ResourceLocator.h"

#include <exception>
#include <memory>
#include <utility>

namespace tolvane::frontend {
namespace {

// None means that there is no state document. Whatever reading or parsing throws is left to the
// callers, which each catch std::exception and choose their own fallback.
std::optional<LatestContentState> lastSaveState(const Volume& volume) {
  const auto document = json_file::read(SyncContainerLayout::containerDir(volume) / SyncContainerLayout::kStateFile);
  if (!document) return std::nullopt;
  return LatestContentState::fromJson(*document);
}

// A missing key reads as the empty string, so a configuration without an endpoint equals one that
// stores an empty endpoint.
std::string fieldValue(const RemoteVolumeConfiguration& configuration, const char* key) {
  const auto it = configuration.fieldValues.find(key);
  return it == configuration.fieldValues.end() ? std::string() : it->second;
}

BucketContent bucketContent(const RemoteProvisioner::ExistingContent& found) {
  BucketContent content{.location = found.location, .objectCount = found.objectCount, .examples = found.examples,
                        .save = std::nullopt};
  // Without a save record `save` stays none, which remoteContentOwner later treats as content of
  // unknown origin.
  if (found.saveRecord) content.save = BucketContent::Save{found.saveRecord->volumeID(), found.saveRecord->savedAt()};
  return content;
}

}  // namespace

const ProviderCatalogue& bundledProviders() { return RemoteProviders::all(); }

std::vector<std::string> bundledProvidersFiles() {
  std::vector<std::string> files;
  for (const auto& directory : ResourceLocator::resourceDirectories()) {
    // One candidate per resource directory, listed whether or not the file exists there.
    files.push_back((directory / RemoteProviders::resourceFileName).string());
  }
  return files;
}

std::optional<RemoteStorageProviderDescriptor> providerWithId(const ProviderCatalogue& catalogue, std::string_view id) {
  return RemoteProviders::descriptor(catalogue, id);
}

std::optional<RemoteStorageProviderDescriptor> bundledProviderWithId(std::string_view id) {
  return RemoteProviders::descriptor(id);
}

std::optional<RemoteStorageProviderDescriptor> findProvider(const ProviderCatalogue& catalogue,
                                                            std::string_view typed) {
  return RemoteProviders::resolve(catalogue, typed);
}

RemoteSetup RemoteSetup::live() {
  return RemoteSetup(std::make_shared<const RemoteProvisioner>(
      std::make_shared<SystemProcessRunner>(), RemoteProvisioner::defaultRCloneURL(),
      RemoteProvisioner::defaultConfigFilePath(), RemoteCredentialStore::live()));
}

RemoteSetup::RemoteSetup(std::shared_ptr<const RemoteProvisioner> provisioner) : provisioner_(std::move(provisioner)) {}

void RemoteSetup::configure(const RemoteVolumeConfiguration& configuration,
                            const RemoteStorageProviderDescriptor& descriptor, const Secrets& secrets,
                            const ContentApproval& approve) const {
  RemoteProvisioner::ExistingContentApproval approval;
  // An empty `approve` leaves `approval` empty too. Wrapping it regardless would give the
  // provisioner a callable that throws std::bad_function_call when asked.
  if (approve) {
    // Holds `approve` by reference, which is valid only until this method returns; the provisioner
    // must not keep the approval beyond configureRemote.
    approval = [&approve](const RemoteProvisioner::ExistingContent& found) { return approve(bucketContent(found)); };
  }
  provisioner_->configureRemote(configuration, descriptor, secrets, approval);
}

void RemoteSetup::deconfigure(const std::string& remoteName) const { provisioner_->deconfigureRemote(remoteName); }

RemoteVolumeConfiguration makeRemoteConfiguration(const Uuid& volumeId, std::string descriptorId,
                                                  std::map<std::string, std::string> fieldValues,
                                                  const std::map<std::string, std::string>& secrets) {
  return RemoteVolumeConfigurations::make(volumeId, std::move(descriptorId), std::move(fieldValues), secrets);
}

std::string providerURL(const RemoteVolumeConfiguration& configuration, std::string_view scheme) {
  return RemoteVolumeConfigurations::providerURL(configuration, scheme);
}

std::string contentLocation(const RemoteVolumeConfiguration& configuration) {
  return RemoteProvisioner::contentLocation(configuration);
}

bool lastSaveFellBackToSnapshot(const Volume& volume) {
  try {
    const auto state = lastSaveState(volume);
    // With no state document this is false, the same answer as for a save that reached its remote.
    return state && state->lastSyncLocation() == LatestContentState::SyncLocation::local;
  } catch (const std::exception&) {
    return false;
  }
}

bool lastSavedAt(const Volume& volume, const RemoteVolumeConfiguration& configuration) {
  try {
    const auto state = lastSaveState(volume);
    if (!state) return false;
    // The remote in the volume's options, as opposed to `configuration`, which may be a new one
    // about to replace it.
    const auto& previous = volume.options.remoteStorage;
    // The provider and endpoint compared below come from the volume's options, not from the save's
    // record. They describe the last save only if the options still name the remote it went to, so
    // differing names end the comparison here.
    if (!state->lastSyncRemote() || !previous || state->lastSyncRemote()->remoteName != previous->remoteName) {
      return false;
    }
    // The same place in the same store: the location, the provider and its endpoint.
    return state->lastSyncRemote()->path == contentLocation(configuration) &&
           previous->descriptorId == configuration.descriptorId &&
           fieldValue(*previous, "endpoint") == fieldValue(configuration, "endpoint");
  } catch (const std::exception&) {
    return false;
  }
}

// Goes from the strongest evidence to the weakest: an empty place, then a last save to this very
// remote, then the record found in the bucket, and finally that record's date against the volume's
// own state.
RemoteContentOwner remoteContentOwner(const Volume& volume, const RemoteVolumeConfiguration& configuration,
                                      const BucketContent& content) {
  if (content.objectCount == 0) return RemoteContentOwner::nobody;
  if (lastSavedAt(volume, configuration)) return RemoteContentOwner::latestSave;
  // From here on the record found in the bucket has to be this volume's; content with another
  // volume's record or with none counts as foreign.
  if (!content.save || content.save->volumeId != volume.id()) return RemoteContentOwner::other;
  std::optional<LatestContentState> state;
  try {
    // Read again because lastSavedAt also answers false when the state is missing or unreadable.
    // Here both cases give `other`, so the content is not passed off as an older save.
    state = lastSaveState(volume);
  } catch (const std::exception&) {
    return RemoteContentOwner::other;
  }
  // Without the volume's own record of its saves nothing says the content here is older.
  if (!state) return RemoteContentOwner::other;
  const auto savedAt = content.save->savedAt;
  const auto& lastRemote = state->lastSyncRemote();
  // Path and date must both match. This finds the latest save even when the remote's name,
  // provider or endpoint made lastSavedAt say false.
  if (lastRemote && lastRemote->path == content.location && savedAt == state->lastSyncDate()) {
    return RemoteContentOwner::latestSave;
  }
  // With a last sync at second 200, a record from second 100 is an older save, and so is one from
  // 200 at a different path. A record from 300 is newer than anything this volume's state knows
  // of, so it counts as `other`.
  return savedAt <= state->lastSyncDate() ? RemoteContentOwner::olderSave : RemoteContentOwner::other;
}

std::string olderSaveNotice(const BucketContent& content) {
  return "The bucket path \u201c" + content.location +
         "\u201d holds an older save of this volume; the next save replaces it.";
}

}  // namespace tolvane::frontend
