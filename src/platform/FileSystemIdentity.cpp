/*
 * Tells mounted file systems apart by examining their roots with statx, and goes from a path to an
 * open mount root and from an identity back to a path. Descriptor and path look-ups both pass
 * through identityOf, which answers only for the root of a mount. mountPointOf filters the current
 * mount table by cheap fields first, then confirms a candidate by examining its path.
 */
#include "platform/FileSystemIdentity.h"

#include "platform/MountTable.h"
#include "platform/NoSymlinkOpen.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace tolvane::platform {
namespace {

std::optional<FileSystemIdentity> identityOf(int directory, const char* path, int flags) {
  struct statx sx {};
  if (::statx(directory, path, flags, STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID, &sx) != 0) return std::nullopt;
  // The mask tells whether the attribute is reported at all. Unreported and clear both give none,
  // so a plain folder inside a mount gets no identity.
  if (!(sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) || !(sx.stx_attributes & STATX_ATTR_MOUNT_ROOT)) {
    return std::nullopt;
  }
  FileSystemIdentity identity;
  identity.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  // Left unset rather than zero when not given, so that sameFileSystem can tell a missing birth
  // time from a real one.
  if (sx.stx_mask & STATX_BTIME) {
    identity.bornSeconds = sx.stx_btime.tv_sec;
    identity.bornNanoseconds = sx.stx_btime.tv_nsec;
  }
  if (sx.stx_mask & STATX_MNT_ID) identity.mountId = sx.stx_mnt_id;
  return identity;
}

}  // namespace

std::optional<FileSystemIdentity> FileSystemIdentity::ofMountRoot(int fd) { return identityOf(fd, "", AT_EMPTY_PATH); }

bool FileSystemIdentity::sameFileSystem(const FileSystemIdentity& other) const {
  if (device != other.device) return false;
  // One side without a birth time is enough to fall through to the mount ids.
  if (bornSeconds && other.bornSeconds) {
    return *bornSeconds == *other.bornSeconds && bornNanoseconds == other.bornNanoseconds;
  }
  return mountId == other.mountId;
}

int openMountRootWithoutLinks(const std::string& path) {
  UniqueFd root(openNoSymlinks(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY));
  if (!root) return -1;
  if (!FileSystemIdentity::ofMountRoot(root.get())) {
    errno = EINVAL;
    return -1;
  }
  return root.release();
}

std::optional<std::string> mountPointOf(const FileSystemIdentity& identity) {
  for (const auto& entry : MountTable::current()) {
    // An entry whose root is not "/" shows only a part of its file system.
    if (entry.device != identity.device || entry.root != "/") continue;
    const auto there = identityOf(AT_FDCWD, entry.mountPoint.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT);
    if (there) {
      if (there->sameFileSystem(identity)) return entry.mountPoint;
      continue;
    }
    // Covered by another mount, or its way changed since the table was read: the same mount id
    // on the same device still tells it.
    if (entry.mountId == identity.mountId) return entry.mountPoint;
  }
  return std::nullopt;
}

}  // namespace tolvane::platform
