#pragma once

#include "util/UniqueFd.h"

#include <sys/types.h>

#include <memory>
#include <optional>

namespace tolvane::platform {

// One process pinned by a pidfd. Whatever happens to its pid later (the process ends, the number
// goes to a new process), a signal sent through it reaches this process or nobody.
class HeldProcess {
 public:
  // Adopts `pidfd` for `pid`; an empty descriptor stands for a process that is gone.
  HeldProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

  // Opens a pidfd on `pid`; none when there is no such process (or no descriptor to spare: a
  // process that cannot be held is treated as gone, so it is never signalled by number).
  [[nodiscard]] static std::optional<HeldProcess> open(pid_t pid);

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] int pidfd() const { return pidfd_.get(); }

  // Sends `signal`. 0 on success, else the error number: ESRCH once the process has ended
  // (also when it is a zombie nobody buried yet), EPERM when it may not be signalled.
  [[nodiscard]] int signal(int signal) const;

  // True once the process has ended (a zombie included), without waiting.
  [[nodiscard]] bool hasEnded() const;

 private:
  pid_t pid_;
  UniqueFd pidfd_;
};

// Held processes are shared by the lists that name them (a holder and its row both do).
using HeldProcessRef = std::shared_ptr<const HeldProcess>;

}  // namespace tolvane::platform
