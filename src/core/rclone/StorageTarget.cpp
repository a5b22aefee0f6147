/*
 * Turns a volume's options into one end of an rclone transfer and spells that end out for rclone.
 * The resolver picks either a configured remote or a local snapshot folder. The resulting target
 * then answers with a location string, environment variables and arguments; for a local folder the
 * last two are empty. Marker files are seeded before a sync and removed after it, on local targets
 * only.
 */
#include "core/rclone/StorageTarget.h"

#include "core/model/Volume.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/rclone/RCloneArguments.h"

namespace tolvane {
namespace {

// Shifts only a to z, so the result does not depend on the locale and the bytes of a multi-byte
// UTF-8 character pass through unchanged.
std::string asciiUpperCased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return text;
}

// A folder path inside the bucket without the slashes at its ends: "/photos/" is "photos", and
// "/" alone is the bucket root. A leading slash would give "bucket//photos", an object key with
// an empty first segment that a restore from "bucket/photos" never finds.
std::string folderInBucket(std::string path) {
  const auto first = path.find_first_not_of('/');
  // Empty text leaves here too, so the search from the end below is sure to find a character.
  if (first == std::string::npos) return {};
  const auto last = path.find_last_not_of('/');
  // For "//a/b/" first is 2 and last is 4, which gives three characters, "a/b": slashes inside the
  // path stay.
  return path.substr(first, last - first + 1);
}

}  // namespace

std::string StorageTarget::rcloneString() const {
  if (const auto* local = asLocal()) return RCloneArguments::withTrailingSlash(local->path);
  // The variant has two alternatives, so a target that is not local is a remote and the pointer is
  // not null.
  const auto& remote = *asRemote();
  return RCloneArguments::withTrailingSlash(remote.remoteName + ":" + remote.path);
}

std::map<std::string, std::string> StorageTarget::environment() const {
  std::map<std::string, std::string> variables;
  const auto* remote = asRemote();
  if (remote == nullptr) return variables;
  // Field names that differ only in letter case give one variable; the last in map order wins.
  for (const auto& [field, value] : remote->credentials) variables["RCLONE_S3_" + asciiUpperCased(field)] = value;
  return variables;
}

std::vector<std::string> StorageTarget::configArguments() const {
  const auto* remote = asRemote();
  if (remote == nullptr) return {};
  return {"--config", remote->configPath.string(), "--s3-upload-concurrency", "8", "--fast-list"};
}

std::optional<RemoteTarget> StorageTarget::remoteTarget() const {
  const auto* remote = asRemote();
  if (remote == nullptr) return std::nullopt;
  return RemoteTarget{remote->remoteName, remote->path};
}

void StorageTarget::beforeSync(SyncDirection direction) const {
  const auto* local = asLocal();
  if (local == nullptr || direction != SyncDirection::upload) return;
  RCloneArguments::seedPersistKeepMarkers(local->path);
}

// The direction is ignored because a download can bring markers into the local folder just as an
// upload seeds them there.
void StorageTarget::afterSync(SyncDirection /*direction*/) const noexcept {
  if (const auto* local = asLocal()) RCloneArguments::removePersistKeepMarkers(local->path);
}

StorageTargetResolver::ContainerLocator StorageTargetResolver::defaultContainerLocator() {
  return [](const Volume& volume) { return SyncContainerLayout::containerDir(volume); };
}

StorageTarget StorageTargetResolver::target(const Volume& volume) const {
  const auto& options = volume.options;
  if (options.syncEnabled && options.useRemoteStorage && options.remoteStorage) {
    const auto& configuration = *options.remoteStorage;
    const auto& fields = configuration.fieldValues;
    const auto field = [&](const char* key) {
      // A missing field reads as empty text, so a configuration without a path means the bucket
      // root.
      const auto it = fields.find(key);
      return it == fields.end() ? std::string() : it->second;
    };
    const std::string path = folderInBucket(field("path"));
    // Bucket "b" with path "/photos/" gives "b/photos"; with path "/" it gives "b", without a
    // slash that rcloneString would add anyway.
    const std::string location = path.empty() ? field("bucket") : field("bucket") + "/" + path;
    // Calling an empty std::function throws, so a resolver built without a reader yields a remote
    // with no credentials instead.
    auto credentials = readAllCredentials_ ? readAllCredentials_(configuration.remoteName)
                                           : std::map<std::string, std::string>{};
    return StorageTarget::rcloneRemote(configuration.remoteName, location, std::move(credentials), configFilePath_);
  }
  return StorageTarget::local((containerDir_(volume) / SyncContainerLayout::kSnapshotFolder).string());
}

}  // namespace tolvane
