#pragma once

#include "core/rclone/StorageTarget.h"

#include <filesystem>

namespace tolvane {

// File and folder modes across a transfer. rclone 1.60 keeps no mode between two local folders
// without "--metadata", and with it gives a mode only to newly copied files, never to folders, and
// changes the mode of a symbolic link's target (it calls chmod on the link). So local transfers
// carry modes by our own walk after rclone, and "--metadata" goes only where rclone writes nothing
// on this machine: an upload to a remote, which keeps the modes as object metadata.
namespace FolderModes {

// The permission bits carried: the nine rwx bits and the sticky bit. Set-user-ID and set-group-ID
// are never carried: the walk may run as root over files that root owns.
inline constexpr unsigned kCarriedBits = 01777;

// Whether a transfer from `source` to `destination` passes "--metadata" (when rclone knows it).
[[nodiscard]] bool transferCarriesMetadata(const StorageTarget& source, const StorageTarget& destination);

// One walk over both trees: every file and folder below `destination` whose counterpart below
// `source` is of the same kind gets the source's carried bits where they differ. The two roots
// keep their own modes. Entries rclone never carries (the ignored system entries, partial files)
// are left alone, symbolic links are neither followed nor changed, and an entry that cannot be
// read or changed (it went away, it is not ours) is skipped. Returns the count of entries changed.
std::size_t carryModes(const std::filesystem::path& source, const std::filesystem::path& destination) noexcept;

// Gives the owner write permission on every file below `root` and read, write and search
// permission on every folder, where it lacks them: rclone writes into a destination whose modes
// came from the source, and a folder or file the user made read-only there would stop the next
// transfer (rclone cannot replace the file, nor create, move or delete anything in the folder).
// `carryModes` afterwards puts back the modes the source has. Links are not followed; entries that
// cannot be changed are skipped. Returns the count of entries changed.
std::size_t openForWriting(const std::filesystem::path& root) noexcept;

// `openForWriting` on the destination before a transfer between two local folders; nothing for
// any other pair.
void beforeTransfer(const StorageTarget& source, const StorageTarget& destination) noexcept;

// `carryModes` after a transfer between two local folders; nothing for any other pair.
void afterTransfer(const StorageTarget& source, const StorageTarget& destination) noexcept;

}  // namespace FolderModes
}  // namespace tolvane
