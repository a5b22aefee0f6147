#include "platform/Signals.h"

#include "platform/ProcFs.h"
#include "util/UniqueFd.h"

#include <signal.h>
#include "platform/Pidfd.h"
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::platform {

int signalProcess(pid_t pid, int signal) {
  if (pid <= 0) return ESRCH;  // 0 and negatives would address process groups
  UniqueFd pidfd(pidfdOpen(pid));
  if (!pidfd) {
    const int error = errno;
    // ENOSYS: no pidfds; EINVAL: a thread identifier (kill still reaches its process).
    if (error != ENOSYS && error != EINVAL) return error;
    return ::kill(pid, signal) == 0 ? 0 : errno;
  }
  return pidfdSendSignal(pidfd.get(), signal) == 0 ? 0 : errno;
}

bool reapIfOwnZombie(pid_t pid) {
  const auto stat = readProcessStat(pid);
  if (!stat || stat->state != 'Z' || stat->parent != ::getpid()) return false;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0) {
    if (errno != EINTR) return false;
  }
  return info.si_pid == pid;
}

}  // namespace tolvane::platform
