#pragma once

#include <sys/types.h>

namespace tolvane {

// openat2(2) with RESOLVE_NO_SYMLINKS (and no magic links): fails with ELOOP when any component
// of `path`, the last one included, is a symbolic link, except that O_PATH|O_NOFOLLOW opens a
// final symbolic link itself. Returns the descriptor, or -1 with errno set (ENOSYS on kernels
// without openat2). O_CLOEXEC is always added.
[[nodiscard]] int openNoSymlinks(int directoryFd, const char* path, int flags, mode_t mode = 0);

}  // namespace tolvane
