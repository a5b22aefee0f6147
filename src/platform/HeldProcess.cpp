#include "platform/HeldProcess.h"

#include "platform/Pidfd.h"

#include <poll.h>

#include <cerrno>

namespace tolvane::platform {

std::optional<HeldProcess> HeldProcess::open(pid_t pid) {
  if (pid <= 0) return std::nullopt;  // 0 and negatives would address process groups
  UniqueFd pidfd(pidfdOpen(pid));
  if (!pidfd) return std::nullopt;
  return HeldProcess(pid, std::move(pidfd));
}

int HeldProcess::signal(int signal) const {
  if (!pidfd_) return ESRCH;
  return pidfdSendSignal(pidfd_.get(), signal) == 0 ? 0 : errno;
}

bool HeldProcess::hasEnded() const {
  if (!pidfd_) return true;
  pollfd entry{.fd = pidfd_.get(), .events = POLLIN, .revents = 0};
  while (::poll(&entry, 1, 0) < 0) {
    if (errno != EINTR) return true;
  }
  // A pidfd turns readable when its process exits; an invalid one holds nothing.
  return (entry.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace tolvane::platform
