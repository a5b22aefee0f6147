/*
 * Decides whether a path is the root of a tmpfs mount carrying our source name, with or without a
 * check of its owner.
 */
#include "core/mounting/OwnVolumeMount.h"

#include "helper_protocol/TmpfsCommand.h"
#include "platform/MountTable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace tolvane {

bool isOwnVolumeMount(const std::string& path, uid_t owner) {
  char resolved[PATH_MAX];
  // Resolved first, because the statx below does not follow a final link and the fallback compares
  // with the mount table's path.
  if (::realpath(path.c_str(), resolved) == nullptr) return false;
  struct statx info {};
  if (::statx(AT_FDCWD, resolved, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &info) !=
      0) {
    return false;
  }
  // The kernel sets this mask bit only if it filled in the mount id; without it no table entry can
  // be trusted to match.
  if (!(info.stx_mask & STATX_MNT_ID) || info.stx_uid != owner) return false;
  const auto entry = MountTable::entryWithId(info.stx_mnt_id);
  if (!entry || entry->fileSystemType != "tmpfs" || entry->source != TmpfsCommand::volumeSource) return false;
  // Kernels that do not report this attribute leave its mask bit clear, and the path comparison
  // decides instead.
  if (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return entry->mountPoint == resolved;
}

bool isOurTmpfsMountRoot(const std::string& path) {
  const auto info = TmpfsCommand::fileSystemInfo(path);
  return info && info->isMountRoot && info->typeName == "tmpfs" && info->source == TmpfsCommand::volumeSource;
}

}  // namespace tolvane
