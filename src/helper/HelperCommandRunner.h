#pragma once

#include "platform/ProcessRunner.h"

#include <string>
#include <vector>

namespace tolvane::helper {

struct CommandResult {
  std::string stdoutText;  // trimmed of white space at both ends
  std::string stderrText;  // trimmed of white space at both ends
  int status = 0;          // exit status; 128 + signal for a child killed by a signal; -1 when not started
};

// The descriptor number a passed folder gets in the child.
inline constexpr int kPassedDescriptor = 3;

// Runs mount or umount for the daemon through `runner` with the daemon's environment, both output
// pipes drained while it runs. `passedFd`, when not -1, is handed to the child as descriptor 3 (a
// held folder the child reaches as /proc/self/fd/3); no other descriptor of the daemon reaches the
// child. A program that cannot be started gives status -1 and the reason as its error text.
[[nodiscard]] CommandResult runCommand(ProcessRunner& runner, const std::string& executable,
                                       const std::vector<std::string>& arguments, int passedFd);

}  // namespace tolvane::helper
