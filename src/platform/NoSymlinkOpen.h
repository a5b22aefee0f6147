#pragma once

#include <sys/types.h>

namespace tolvane {

// openat2(2) with RESOLVE_NO_SYMLINKS (and no magic links): fails with ELOOP when any component
// of `path`, the last one included, is a symbolic link, except that O_PATH|O_NOFOLLOW opens a
// final symbolic link itself. Returns the descriptor, or -1 with errno set (ENOSYS on kernels
// without openat2). O_CLOEXEC is always added.
// `extraResolve` adds RESOLVE_* flags (RESOLVE_NO_XDEV: no crossing into or out of a mount).
[[nodiscard]] int openNoSymlinks(int directoryFd, const char* path, int flags, mode_t mode = 0,
                                 unsigned long long extraResolve = 0);

}  // namespace tolvane
