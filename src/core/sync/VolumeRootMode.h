#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tolvane {

// A volume's root and the folder it covers have one mode: a mount gives the root the folder's
// (VolumeRoot), and an unmount that saves gives the folder the root's afterwards, as the save
// carries the mode of every folder below it. The carried bits are FolderModes::kCarriedBits; the
// folder's others (set-group-ID) stay as they are. Nothing here follows a symbolic link.
namespace VolumeRootMode {

// The carried bits of the folder at `path`; none when it is not a folder or cannot be read.
[[nodiscard]] std::optional<mode_t> read(const std::string& path) noexcept;

// Gives the folder at `path` the carried bits `bits` where it has others. A failure is logged.
void give(const std::string& path, mode_t bits) noexcept;

// The top folder of a volume's local saved copy holds what the folder holds, so no one reads it
// there who may not read the folder: it gets the folder's carried bits `folderBits` (none when they
// are not known: its owner's alone), always with its owner's own read, write and search permission,
// as every save, copy back and roll-back runs as that owner (which opens it to no one else). A
// failure is logged.
void giveSavedCopy(const std::string& snapshot, std::optional<mode_t> folderBits) noexcept;

// For the time of a transfer into a root whose owner took away their own read, write or search
// permission there (a `chmod 555` of the volume): they are given back while this lives, and at its
// end the folder gets `finalBits` (the bits it had, unless told otherwise).
class OwnerAccess {
 public:
  explicit OwnerAccess(std::string path) noexcept;
  ~OwnerAccess();
  OwnerAccess(const OwnerAccess&) = delete;
  OwnerAccess& operator=(const OwnerAccess&) = delete;

  void setFinalBits(mode_t bits) { finalBits_ = bits; }

 private:
  std::string path_;
  std::optional<mode_t> finalBits_;
};

}  // namespace VolumeRootMode
}  // namespace tolvane
