#pragma once

#include "core/rclone/StorageTarget.h"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <utility>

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

// What a destination held before a transfer, by identity (device and inode), with the carried bits
// to give back to each entry after it.
struct HeldModes {
  std::map<std::pair<dev_t, ino_t>, mode_t> modes;
  // A copy that never overwrites: every entry listed keeps its own bits, whatever the source has.
  // Otherwise an entry listed gets them back only when the source has no counterpart for it (a copy
  // that deletes nothing leaves such entries in place).
  bool keepsExisting = false;
};

// One walk over the destination: every file and folder below `destination` whose counterpart
// below `source` is of the same kind gets the source's carried bits where they differ, unless
// `held` says it keeps its own (see there). The two roots keep their own modes. Entries rclone
// never carries (the ignored system entries, partial files) are left alone, symbolic links are
// neither followed nor changed, and an entry that cannot be read or changed (it went away, it is
// not ours) is skipped. Returns the count of entries changed.
std::size_t carryModes(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const HeldModes& held = {}) noexcept;

// Gives the owner write permission on every file below `root` and read, write and search
// permission on every folder, where it lacks them: rclone writes into a destination whose modes
// came from the source, and a folder or file the user made read-only there would stop the next
// transfer (rclone cannot replace the file, nor create, move or delete anything in the folder).
// `carryModes` afterwards puts back the modes the source has. Links are not followed; entries that
// cannot be changed are skipped. With `held`, every entry changed is recorded there with its bits
// from before, and with `held->keepsExisting` every carried file and folder. Returns the count of
// entries changed.
std::size_t openForWriting(const std::filesystem::path& root, HeldModes* held = nullptr) noexcept;

// Before a transfer between two local folders: `openForWriting` on the destination, recording what
// it changes, and everything the destination holds when the transfer never overwrites
// (`keepsExisting`); nothing for any other pair. The result goes to `afterTransfer`. The runner
// calls it before a copy that never overwrites, and for any other transfer only once rclone was
// refused permission in the destination (a walk of the whole destination that nearly every
// transfer can do without).
[[nodiscard]] HeldModes beforeTransfer(const StorageTarget& source, const StorageTarget& destination,
                                       bool keepsExisting) noexcept;

// `carryModes` after a transfer between two local folders; nothing for any other pair.
void afterTransfer(const StorageTarget& source, const StorageTarget& destination, const HeldModes& held) noexcept;

}  // namespace FolderModes
}  // namespace tolvane
