/*
 * Builds container paths in two ways. The overloads taking an id and a label only join names, so
 * they answer the same whether or not the folder exists. Those taking a Volume first search the
 * root for a folder carrying its UUID and fall back to the built name, so the two can differ once
 * a volume's label has changed. The paths of files inside a container are containerDir plus one
 * fixed name.
 */
#include "core/persistence/SyncContainerLayout.h"

#include "core/persistence/AppSupportLocator.h"
#include "core/model/Volume.h"

#include <algorithm>

namespace tolvane::SyncContainerLayout {

namespace fs = std::filesystem;

fs::path syncRoot() { return fs::path(AppSupportLocator::rootDirectory()) / kSyncFolder; }

fs::path recoveredRoot() { return fs::path(AppSupportLocator::rootDirectory()) / kRecoveredFolder; }

fs::path snapshotDir(const fs::path& container) { return container / kSnapshotFolder; }

std::string containerName(const Uuid& volumeID, std::string_view label) {
  std::string clean;
  for (const char c : label) {
    // A "/" would nest folders and a NUL would end the name early in a system call. The label "/"
    // gives "-", which is not empty, so the name becomes "--<UUID>.noindex".
    if (c == '/') {
      clean += '-';
    } else if (c != '\0') {
      clean += c;
    }
  }
  // The UUID stands right before the suffix because folderUUID counts back from the end; dashes in
  // the label therefore do no harm.
  const std::string suffix = volumeID.string() + std::string(kContainerSuffix);
  return clean.empty() ? suffix : clean + "-" + suffix;
}

// The label has to be the one the folder was made with; another gives a different path, as no
// lookup by id happens here.
fs::path containerDir(const Uuid& volumeID, std::string_view label) {
  return containerDir(volumeID, label, syncRoot());
}

fs::path containerDir(const Uuid& volumeID, std::string_view label, const fs::path& root) {
  return root / containerName(volumeID, label);
}

fs::path containerPath(const Uuid& volumeID, std::string_view label) { return containerDir(volumeID, label); }

fs::path latestContentSnapshotPath(const Uuid& volumeID, std::string_view label) {
  return containerDir(volumeID, label) / kSnapshotFolder;
}

fs::path latestContentStateURL(const Uuid& volumeID, std::string_view label) {
  return containerDir(volumeID, label) / kStateFile;
}

fs::path savePendingURL(const Uuid& volumeID, std::string_view label) {
  return containerDir(volumeID, label) / kSavePendingFile;
}

fs::path restorePendingURL(const Uuid& volumeID, std::string_view label) {
  return containerDir(volumeID, label) / kRestorePendingFile;
}

fs::path legacyMirrorPendingURL(const Uuid& volumeID, std::string_view label) {
  return containerDir(volumeID, label) / kLegacyMirrorPendingFile;
}

std::optional<Uuid> folderUUID(std::string_view folderName) {
  if (folderName.ends_with(kContainerSuffix)) folderName.remove_suffix(kContainerSuffix.size());
  // Without this check the subtraction below would wrap around for a short name and substr would
  // throw. "Docs-<UUID>.noindex" has 49 characters, 41 without the suffix, so the UUID starts at
  // index 5.
  if (folderName.size() < 36) return std::nullopt;
  return Uuid::parse(folderName.substr(folderName.size() - 36));
}

std::optional<fs::path> resolveContainerDir(const Uuid& volumeID, const fs::path& root,
                                            const ContainerFileOperations& files) {
  const auto names = files.entries(root);
  // A root that cannot be listed is no error: containerDir then falls back to the built name.
  if (!names) return std::nullopt;
  for (const auto& name : *names) {
    if (name.starts_with('.')) continue;
    // An empty optional never equals an id, so names without a UUID drop out here. Only the name
    // is tested, not whether the entry is a folder.
    if (folderUUID(name) == volumeID) return root / name;
  }
  return std::nullopt;
}

std::string folderLabel(const Volume& volume) { return lastPathComponent(volume.mountPath()); }

fs::path containerDir(const Volume& volume, const ContainerFileOperations& files) {
  return containerDir(volume, syncRoot(), files);
}

fs::path containerDir(const Volume& volume, const fs::path& root, const ContainerFileOperations& files) {
  // The search has to come first: after a move from "/mnt/a" to "/mnt/b" the built name would
  // point to a new folder and miss the existing one.
  if (auto existing = resolveContainerDir(volume.id(), root, files)) return *existing;
  return containerDir(volume.id(), folderLabel(volume), root);
}

// This and the Volume overloads below search the root anew on each call, so a folder that appears
// or is renamed between two calls can change the answer.
fs::path containerPath(const Volume& volume) { return containerDir(volume); }

fs::path latestContentSnapshotPath(const Volume& volume) { return containerDir(volume) / kSnapshotFolder; }

fs::path latestContentStateURL(const Volume& volume) { return containerDir(volume) / kStateFile; }

fs::path savePendingURL(const Volume& volume) { return containerDir(volume) / kSavePendingFile; }

fs::path restorePendingURL(const Volume& volume) { return containerDir(volume) / kRestorePendingFile; }

fs::path legacyMirrorPendingURL(const Volume& volume) { return containerDir(volume) / kLegacyMirrorPendingFile; }

}  // namespace tolvane::SyncContainerLayout
