#pragma once

#include <sys/types.h>

#include <string>

namespace tolvane {

// Whether what is mounted at a volume's path is the RAM disk a mount of ours made there for
// `owner`: the root of a mount at that very path (not a folder inside another mount), of type
// tmpfs, with our source name, its root owned by `owner`. Anything else (a file system the user
// mounted there, another user's, nothing at all) is not: content meant for the volume must not
// go into it. Symbolic links on the way are resolved, the last one too.
[[nodiscard]] bool isOwnVolumeMount(const std::string& path, uid_t owner);

// Whether `path` (symbolic links resolved) is the root of a tmpfs mount with our source name,
// whoever owns it: one of our volumes, as opposed to the system's own tmpfs mounts.
[[nodiscard]] bool isOurTmpfsMountRoot(const std::string& path);

}  // namespace tolvane
