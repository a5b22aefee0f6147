#pragma once

#include "core/model/RemoteStorageProviderDescriptor.h"
#include "core/model/RemoteVolumeConfiguration.h"
#include "core/model/Volume.h"
#include "util/DateTime.h"
#include "util/Uuid.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {
class RemoteProvisioner;
}  // namespace tolvane

namespace tolvane::frontend {

// The providers a remote can be set up with, in the order the catalogue lists them.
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

// What a bucket path holds, as the setup of a remote on it found it.
struct BucketContent {
  // The save of a volume whose record lies at the path.
  struct Save {
    Uuid volumeId;
    Seconds savedAt;
    friend bool operator==(const Save&, const Save&) = default;
  };

  // "bucket/path", as the saves use it.
  std::string location;
  // The objects there, the record of a save not counted.
  std::size_t objectCount = 0;
  // The first few object names.
  std::vector<std::string> examples;
  // Whose save left its record there; none without a readable record.
  std::optional<Save> save;

  friend bool operator==(const BucketContent&, const BucketContent&) = default;
};

// Makes and removes a volume's rclone remote: its section in "rclone.conf" and its secrets in the
// credential store. Every call blocks (it runs rclone): call it off the main executor.
class RemoteSetup {
 public:
  using Secrets = std::map<std::string, std::string>;
  // Asked when the bucket path holds objects; false leaves the remote as it was before the call.
  using ContentApproval = std::function<bool(const BucketContent& content)>;

  // The installed rclone with "rclone.conf" and the credential store in the data directory.
  [[nodiscard]] static RemoteSetup live();
  // Over a provisioner of the core's (tests).
  explicit RemoteSetup(std::shared_ptr<const RemoteProvisioner> provisioner);

  // Writes the remote of `configuration` with its values and `secrets` and verifies that it can be
  // reached; `approve` is asked about what the bucket path already holds. A failure undoes only
  // what this call created and throws (a RemoteStorageError for what rclone refused).
  void configure(const RemoteVolumeConfiguration& configuration, const RemoteStorageProviderDescriptor& descriptor,
                 const Secrets& secrets, const ContentApproval& approve = {}) const;
  // Removes the remote `remoteName` and its secrets; a remote that is not there is no failure.
  void deconfigure(const std::string& remoteName) const;

 private:
  std::shared_ptr<const RemoteProvisioner> provisioner_;
};

// A volume's remote configuration: the remote name derived from the volume, the provider and all
// values; only the non-secret values are kept in it.
[[nodiscard]] RemoteVolumeConfiguration makeRemoteConfiguration(const Uuid& volumeId, std::string descriptorId,
                                                                std::map<std::string, std::string> fieldValues,
                                                                const std::map<std::string, std::string>& secrets);
// scheme "://" bucket, then "/" and the path without one leading "/" when that is not empty.
[[nodiscard]] std::string providerURL(const RemoteVolumeConfiguration& configuration, std::string_view scheme);
// "bucket/path" of `configuration`, where its saves put the volume's content.
[[nodiscard]] std::string contentLocation(const RemoteVolumeConfiguration& configuration);

// Whether the volume's last save went to the local snapshot although its target is a remote (the
// remote could not be reached): its "state.json" says "local" only then. False when unreadable.
[[nodiscard]] bool lastSaveFellBackToSnapshot(const Volume& volume);
// Whether the volume's last save went to the very place `configuration` names (the same remote,
// content location, provider and endpoint), so what lies there is its own content.
[[nodiscard]] bool lastSavedAt(const Volume& volume, const RemoteVolumeConfiguration& configuration);

// Whose the objects at a bucket path are, for `volume` about to save there with `configuration`:
// nothing there; the volume's own last save (its "state.json" names the path, and the save's
// record there is this volume's, or the last save went to this very remote); an older save of the
// volume (the record is its own, and a later save went elsewhere); anything else, which the next
// save would replace unasked (no record, another volume's, one the volume's records cannot place).
enum class RemoteContentOwner { nobody, latestSave, olderSave, other };
[[nodiscard]] RemoteContentOwner remoteContentOwner(const Volume& volume,
                                                    const RemoteVolumeConfiguration& configuration,
                                                    const BucketContent& content);
// "The bucket path “vols/photos” holds an older save of this volume; the next save replaces it."
[[nodiscard]] std::string olderSaveNotice(const BucketContent& content);

}  // namespace tolvane::frontend
