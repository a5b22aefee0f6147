#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::platform {

// Which file system a mount root belongs to, told apart from every other one this boot: the device
// number of the file system (no other has it while this one lives) and the birth time of its root
// (one made later with the same number has a later one). The mount itself may change while the file
// system stays, as when the helper puts its clone of a volume back on the path; the mount id is
// kept beside, to find the mount in the table and where the kernel gives no birth time.
struct FileSystemIdentity {
  std::uint64_t device = 0;
  std::optional<std::int64_t> bornSeconds;
  std::uint32_t bornNanoseconds = 0;
  std::uint64_t mountId = 0;

  // The identity of the file system whose root the descriptor `fd` is (a mount root); none when it
  // is not the root of a mount or cannot be examined.
  [[nodiscard]] static std::optional<FileSystemIdentity> ofMountRoot(int fd);

  // Whether both name the same file system: the same device and root birth time (where the kernel
  // gave none, the same mount id).
  [[nodiscard]] bool sameFileSystem(const FileSystemIdentity& other) const;

  bool operator==(const FileSystemIdentity&) const = default;
};

// The mount root at `path`, reached without following a link in any component (openat2
// RESOLVE_NO_SYMLINKS, O_PATH): -1 with errno set when there is none (ELOOP: a link on the way;
// ENOENT, ENOTDIR: nothing there) or the path does not end at the root of a mount (EINVAL).
[[nodiscard]] int openMountRootWithoutLinks(const std::string& path);

// Where the file system `identity` names is mounted in this process's mount table, as the table
// writes the mount point; none when it is not in the table. A mount point the table shows for the
// same device is looked at (by path, only to tell): the first whose root is that file system.
[[nodiscard]] std::optional<std::string> mountPointOf(const FileSystemIdentity& identity);

}  // namespace tolvane::platform
