/*
 * Opens a path through the raw openat2 system call and refuses symbolic links during the kernel's
 * own look-up, which leaves no gap between check and open.
 */
#include "platform/NoSymlinkOpen.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane {

int openNoSymlinks(int directoryFd, const char* path, int flags, mode_t mode, unsigned long long extraResolve) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | extraResolve;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, directoryFd, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN can come from a rename racing with the look-up, so both errors are tried again.
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

}  // namespace tolvane
