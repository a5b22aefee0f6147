#include "platform/ProcessTerminator.h"

#include "platform/BootClock.h"
#include "platform/ProcFs.h"
#include "platform/Signals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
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

std::vector<std::int32_t> ProcessTerminator::terminateHeld(const std::vector<platform::HeldProcessRef>& processes,
                                                       int signal) const {
  std::vector<std::int32_t> refused;
  for (const auto& process : processes) {
    if (process && process->signal(signal) == EPERM) refused.push_back(process->pid());
  }
  return refused;
}

std::vector<std::int32_t> ProcessTerminator::waitUntilHeldGone(const std::vector<platform::HeldProcessRef>& processes,
                                                           std::chrono::nanoseconds timeout,
                                                           std::stop_token stop) const {
  const auto deadline = platform::BootClock::now() + timeout;
  std::vector<platform::HeldProcessRef> remaining;
  for (const auto& process : processes) {
    if (process) remaining.push_back(process);
  }
  const auto survivors = [&remaining] {
    std::vector<std::int32_t> pids;
    for (const auto& process : remaining) pids.push_back(process->pid());
    return pids;
  };
  while (true) {
    std::erase_if(remaining, [](const platform::HeldProcessRef& process) { return process->hasEnded(); });
    if (remaining.empty() || stop.stop_requested()) return survivors();
    const auto now = platform::BootClock::now();
    if (now >= deadline) return survivors();
    const auto slice = std::min<std::chrono::nanoseconds>(pollInterval, deadline - now);
    std::vector<pollfd> entries;
    for (const auto& process : remaining) entries.push_back({.fd = process->pidfd(), .events = POLLIN, .revents = 0});
    // Rounded up, so a slice below a millisecond still sleeps rather than spinning.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(slice).count();
    if (::poll(entries.data(), entries.size(), static_cast<int>(std::min<std::int64_t>(milliseconds, 60'000))) < 0 &&
        errno != EINTR) {
      platform::sleepUntil(now + slice, stop);
    }
  }
}

}  // namespace tolvane
