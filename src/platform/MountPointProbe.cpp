/*
 * Decides whether a path is itself a mount root, from statx alone where the kernel reports that
 * attribute, otherwise through the mount table.
 */
#include "platform/MountPointProbe.h"

#include "platform/MountTable.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tolvane {

bool MountPointProbe::isMountPoint(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &sx) !=
      0) {
    return false;
  }
  if (S_ISLNK(sx.stx_mode)) return false;
  if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  if (!(sx.stx_mask & STATX_MNT_ID)) return false;
  const auto entry = MountTable::entryWithId(sx.stx_mnt_id);
  // Every file in a mount carries its mount id, so the path must also equal the mount point.
  return entry && entry->mountPoint == path;
}

}  // namespace tolvane
