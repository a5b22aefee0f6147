#pragma once

#include <string>

namespace tolvane {

struct MountPointProbe {
  // True when the path itself (a final symlink not followed) is the root of a mounted file system:
  // statx's STATX_ATTR_MOUNT_ROOT, or mountinfo where the kernel does not report that attribute.
  // False for a path that cannot be examined.
  [[nodiscard]] static bool isMountPoint(const std::string& path);
};

}  // namespace tolvane
