#include "platform/ProcessTerminator.h"

#include "platform/BootClock.h"
#include "platform/ProcFs.h"
#include "platform/Signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane {
namespace {

bool isGone(std::int32_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  // A zombie has let go of every file; only its parent can still bury it, and when that is this
  // process, it does so now rather than wait for a corpse that never leaves.
  const auto stat = platform::readProcessStat(pid);
  if (!stat || stat->state != 'Z') return false;
  // Our own child can show 'Z' a moment before it can be buried (its other threads still exiting):
  // it counts as gone once buried, and until then the next poll looks again.
  if (stat->parent == ::getpid()) return platform::reapIfOwnZombie(pid);
  return true;
}

}  // namespace

std::vector<std::int32_t> ProcessTerminator::terminate(const std::vector<std::int32_t>& pids, int signal) const {
  std::vector<std::int32_t> refused;
  for (const auto pid : pids) {
    if (platform::signalProcess(pid, signal) == EPERM) refused.push_back(pid);
  }
  return refused;
}

std::vector<std::int32_t> ProcessTerminator::waitUntilGone(const std::vector<std::int32_t>& pids,
                                                           std::chrono::nanoseconds timeout,
                                                           std::stop_token stop) const {
  const auto deadline = platform::BootClock::now() + timeout;
  std::vector<std::int32_t> remaining = pids;
  while (true) {
    std::erase_if(remaining, isGone);
    if (remaining.empty()) return remaining;
    const auto now = platform::BootClock::now();
    if (now >= deadline) return remaining;
    if (!stop.stop_requested()) platform::sleepUntil(now + pollInterval, stop);
  }
}

}  // namespace tolvane
