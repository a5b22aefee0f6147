#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace tolvane::platform {

// The pidfd calls made directly: glibc 2.36's <sys/pidfd.h> declares them without C linkage, so
// C++ cannot link against its wrappers. Both return -1 and set errno on failure.
inline int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

inline int pidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

}  // namespace tolvane::platform
