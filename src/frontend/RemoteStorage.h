#pragma once

#include "core/model/RemoteVolumeConfiguration.h"
#include "core/model/Volume.h"
#include "core/remote/RemoteProvisioner.h"
#include "core/remote/RemoteStorageError.h"
#include "core/remote/RemoteStorageProviderDescriptor.h"
#include "core/remote/RemoteValueResolver.h"
#include "core/remote/RemoteValueResolverError.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::frontend {

// The remote-storage vocabulary a front end works with: the provider catalogue and its
// descriptors, the provisioner that makes and removes a volume's rclone remote, the resolver of
// the values a setup needs, and the errors both throw.
using ::tolvane::RemoteProvisioner;
using ::tolvane::RemoteStorageError;
using ::tolvane::RemoteStorageProviderDescriptor;
using ::tolvane::RemoteValueResolver;
using ::tolvane::RemoteValueResolverError;
using ProviderCatalogue = std::vector<RemoteStorageProviderDescriptor>;

// The catalogue bundled with the programs ("RemoteProviders.json"), loaded once per process.
[[nodiscard]] const ProviderCatalogue& bundledProviders();
// The files `bundledProviders` is read from, in the order they are tried.
[[nodiscard]] std::vector<std::string> bundledProvidersFiles();
// The first provider whose id is exactly `id`.
[[nodiscard]] std::optional<RemoteStorageProviderDescriptor> providerWithId(const ProviderCatalogue& catalogue,
                                                                            std::string_view id);
// The same in the bundled catalogue.
[[nodiscard]] std::optional<RemoteStorageProviderDescriptor> bundledProviderWithId(std::string_view id);
// What a user typed: trimmed, then an exact id, else the first display name or rclone provider
// name equal to it ignoring case.
[[nodiscard]] std::optional<RemoteStorageProviderDescriptor> findProvider(const ProviderCatalogue& catalogue,
                                                                          std::string_view typed);

// The installed rclone with "rclone.conf" and the credential store in the data directory.
[[nodiscard]] RemoteProvisioner liveProvisioner();

// A volume's remote configuration: the remote name derived from the volume, the provider and all
// values; only the non-secret values are kept in it.
[[nodiscard]] RemoteVolumeConfiguration makeRemoteConfiguration(const Uuid& volumeId, std::string descriptorId,
                                                                std::map<std::string, std::string> fieldValues,
                                                                const std::map<std::string, std::string>& secrets);
// scheme "://" bucket, then "/" and the path without one leading "/" when that is not empty.
[[nodiscard]] std::string providerURL(const RemoteVolumeConfiguration& configuration, std::string_view scheme);

// Whether the volume's last save went to the local snapshot although its target is a remote (the
// remote could not be reached): its "state.json" says "local" only then. False when unreadable.
[[nodiscard]] bool lastSaveFellBackToSnapshot(const Volume& volume);
// Whether the volume's last save went to the very place `configuration` names (the same remote,
// content location, provider and endpoint), so what lies there is its own content.
[[nodiscard]] bool lastSavedAt(const Volume& volume, const RemoteVolumeConfiguration& configuration);

// What a bucket path holds, as a setup of a remote on it found it.
using RemoteContent = RemoteProvisioner::ExistingContent;
// Whose the objects at a bucket path are, for `volume` about to save there with `configuration`:
// nothing there; the volume's own last save (its "state.json" names the path, and the save's
// record there is this volume's, or the last save went to this very remote); an older save of the
// volume (the record is its own, and a later save went elsewhere); anything else, which the next
// save would replace unasked (no record, another volume's, one the volume's records cannot place).
enum class RemoteContentOwner { nobody, latestSave, olderSave, other };
[[nodiscard]] RemoteContentOwner remoteContentOwner(const Volume& volume,
                                                    const RemoteVolumeConfiguration& configuration,
                                                    const RemoteContent& content);
// "The bucket path “vols/photos” holds an older save of this volume; the next save replaces it."
[[nodiscard]] std::string olderSaveNotice(const RemoteContent& content);

}  // namespace tolvane::frontend
