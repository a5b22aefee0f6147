#pragma once

#include "core/persistence/ContainerFileOperations.h"
#include "util/Uuid.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvane {

class Volume;

// Where each volume's support container and the files in it are. A container is the folder
// "<label>-<UUID>.noindex" under D/"sync" (D: the data directory), found again by its UUID alone,
// so a volume keeps its container when its mount path or name changes. Nothing here creates
// anything on disk; the writers create the container when they first write into it.
namespace SyncContainerLayout {

inline constexpr std::string_view kSyncFolder = "sync";
inline constexpr std::string_view kRecoveredFolder = "recovered";
inline constexpr std::string_view kContainerSuffix = ".noindex";
inline constexpr std::string_view kSnapshotFolder = "snapshot";
inline constexpr std::string_view kStateFile = "state.json";
inline constexpr std::string_view kSavePendingFile = "save-pending.json";
inline constexpr std::string_view kRestorePendingFile = "restore-pending.json";
inline constexpr std::string_view kLegacyMirrorPendingFile = "mirror-pending.json";
inline constexpr std::string_view kFillPendingFile = "fill-pending.json";

// D/"sync" and D/"recovered".
[[nodiscard]] std::filesystem::path syncRoot();
[[nodiscard]] std::filesystem::path recoveredRoot();
// The saved content inside a (quarantined) container.
[[nodiscard]] std::filesystem::path snapshotDir(const std::filesystem::path& container);

// "<label>-<UUID>.noindex" with "/" in the label turned into "-" and NULs dropped, or
// "<UUID>.noindex" when nothing of the label is left.
[[nodiscard]] std::string containerName(const Uuid& volumeID, std::string_view label);
// Built from the name, without looking at the disk.
[[nodiscard]] std::filesystem::path containerDir(const Uuid& volumeID, std::string_view label);
[[nodiscard]] std::filesystem::path containerDir(const Uuid& volumeID, std::string_view label,
                                                 const std::filesystem::path& root);

[[nodiscard]] std::filesystem::path containerPath(const Uuid& volumeID, std::string_view label);
[[nodiscard]] std::filesystem::path latestContentSnapshotPath(const Uuid& volumeID, std::string_view label);
[[nodiscard]] std::filesystem::path latestContentStateURL(const Uuid& volumeID, std::string_view label);
[[nodiscard]] std::filesystem::path savePendingURL(const Uuid& volumeID, std::string_view label);
[[nodiscard]] std::filesystem::path restorePendingURL(const Uuid& volumeID, std::string_view label);
[[nodiscard]] std::filesystem::path legacyMirrorPendingURL(const Uuid& volumeID, std::string_view label);

// The volume id a container folder is named after: the last 36 characters of the name (a
// ".noindex" suffix dropped first), in either letter case; none when they are not a UUID.
[[nodiscard]] std::optional<Uuid> folderUUID(std::string_view folderName);
// The first visible entry of `root` (by name) whose `folderUUID` is the id; none when there is
// none or the root cannot be listed.
[[nodiscard]] std::optional<std::filesystem::path> resolveContainerDir(
    const Uuid& volumeID, const std::filesystem::path& root,
    const ContainerFileOperations& files = ContainerFileOperations::live());

// The last component of the volume's mount path.
[[nodiscard]] std::string folderLabel(const Volume& volume);
// The existing container of the volume's id, else the one named from `folderLabel` and the id.
[[nodiscard]] std::filesystem::path containerDir(const Volume& volume,
                                                 const ContainerFileOperations& files = ContainerFileOperations::live());
[[nodiscard]] std::filesystem::path containerDir(const Volume& volume, const std::filesystem::path& root,
                                                 const ContainerFileOperations& files = ContainerFileOperations::live());

[[nodiscard]] std::filesystem::path containerPath(const Volume& volume);
[[nodiscard]] std::filesystem::path latestContentSnapshotPath(const Volume& volume);
[[nodiscard]] std::filesystem::path latestContentStateURL(const Volume& volume);
[[nodiscard]] std::filesystem::path savePendingURL(const Volume& volume);
[[nodiscard]] std::filesystem::path restorePendingURL(const Volume& volume);
[[nodiscard]] std::filesystem::path legacyMirrorPendingURL(const Volume& volume);

}  // namespace SyncContainerLayout
}  // namespace tolvane
