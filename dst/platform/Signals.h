#pragma once

#include <sys/types.h>

namespace tolvane::platform {

// Sends `signal` to a process through a pidfd. 0 on success, else the error number (ESRCH when
// there is no such process, EPERM when it may not be signalled). Signal 0 only checks.
[[nodiscard]] int signalProcess(pid_t pid, int signal);

// Reaps `pid` when it is a zombie child of this process, so a caller waiting for it to be gone
// does not wait for ever on a corpse only it can bury. True when it was reaped.
bool reapIfOwnZombie(pid_t pid);

}  // namespace tolvane::platform
