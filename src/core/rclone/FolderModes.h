#pragma once

#include "core/rclone/StorageTarget.h"

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The kind and carried bits of every entry a transfer carries below a local folder, as one walk
// saw them (the roots apart). A later walk over the same folder takes them instead of a stat of
// each entry, as long as nothing but our own steps has written there since: the snapshot between
// the steps of one mount or one unmount. The walk that makes it fills it from several threads;
// once made it is only read.
class TreeModes {
 public:
  using Folder = std::uint32_t;
  static constexpr Folder kRoot = 0;
  static constexpr Folder kNoFolder = UINT32_MAX;

  struct Entry {
    std::string_view name;
    // The kind (S_IFMT) and the carried bits.
    mode_t mode = 0;
    // A folder's own index; kNoFolder for anything else.
    Folder folder = kNoFolder;
  };

  // The entries of one folder, as the walk that lists it collects them.
  class FolderEntries {
   public:
    void add(std::string_view name, mode_t mode, Folder folder = kNoFolder);

   private:
    friend class TreeModes;
    struct Item {
      std::uint32_t nameOffset;
      std::uint16_t nameLength;
      mode_t mode;
      Folder folder;
    };
    std::string names_;
    std::vector<Item> items_;
  };

  TreeModes();
  TreeModes(const TreeModes&) = delete;
  TreeModes& operator=(const TreeModes&) = delete;

  // The index of a new folder below one already known, to `set` once it has been listed.
  [[nodiscard]] Folder reserve();
  void set(Folder folder, FolderEntries&& entries);

  [[nodiscard]] std::optional<Entry> find(Folder folder, std::string_view name) const;
  [[nodiscard]] std::size_t size(Folder folder) const;
  [[nodiscard]] Entry at(Folder folder, std::size_t index) const;
  // Entries in all folders.
  [[nodiscard]] std::size_t entryCount() const;

 private:
  mutable std::mutex mutex_;
  std::vector<FolderEntries> folders_;
};

// One walk over the destination: every file and folder below `destination` whose counterpart
// below `source` is of the same kind gets the source's carried bits where they differ, unless
// `held` says it keeps its own (see there). The two roots keep their own modes. Entries rclone
// never carries (the ignored system entries, partial files) are left alone, symbolic links are
// neither followed nor changed, and an entry that cannot be read or changed (it went away, it is
// not ours) is skipped. Returns the count of entries changed.
std::size_t carryModes(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const HeldModes& held = {}) noexcept;

// What a carry may take as known instead of looking at each entry, and what it keeps.
struct CarryOptions {
  HeldModes held;
  // The source's modes from an earlier walk (TreeModes): no stat of the source.
  std::shared_ptr<const TreeModes> sourceModes;
  // The destination is a folder made empty for this transfer, and rclone created everything in
  // it: one file and one folder are looked at for the mode rclone gives what it creates (the same
  // for all), and only entries whose source has other bits are changed, without a stat of each.
  // Ignored while `held` lists anything.
  bool freshDestination = false;
  // Keep the destination's modes as the walk leaves them (not for a fresh destination).
  bool keepDestinationModes = false;
  // A moment on the coarse real-time clock (the one the kernel stamps change times with): the walk
  // also names every regular file that changed (ctime) since then on both sides, one the transfer
  // wrote while its source changed (not with `sourceModes`, which keep no times).
  std::optional<timespec> changedSince;
};

struct CarryResult {
  std::size_t changed = 0;
  // With `keepDestinationModes`, when the walk saw every entry and changed every one it meant to.
  std::shared_ptr<const TreeModes> destinationModes;
  // With `changedSince`: those files, by path below the destination.
  std::vector<std::string> changedOnBothSides;
};

// `carryModes` as the options say.
CarryResult carryModes(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const CarryOptions& options) noexcept;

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
CarryResult afterTransfer(const StorageTarget& source, const StorageTarget& destination,
                          const CarryOptions& options) noexcept;

}  // namespace FolderModes
}  // namespace tolvane
