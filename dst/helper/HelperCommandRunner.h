#pragma once

#include <string>
#include <vector>

namespace tolvane::helper {

struct CommandResult {
  std::string stdoutText;  // trimmed of white space at both ends
  std::string stderrText;  // trimmed of white space at both ends
  int status = 0;          // exit status; 128 + signal for a child killed by a signal; -1 when not started
};

// Runs mount and umount for the daemon. A seam so the operations can be driven by a fake.
class CommandRunning {
 public:
  virtual ~CommandRunning() = default;
  // Runs the program with the arguments and the daemon's environment, both output pipes drained
  // while it runs. `passedFd`, when not -1, is handed to the child as descriptor 3 (a held folder
  // the child reaches as /proc/self/fd/3); no other descriptor of the daemon reaches the child.
  [[nodiscard]] virtual CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                                          int passedFd) = 0;
};

class HelperCommandRunner final : public CommandRunning {
 public:
  [[nodiscard]] CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                                  int passedFd) override;
};

// The descriptor number a passed folder gets in the child.
inline constexpr int kPassedDescriptor = 3;

}  // namespace tolvane::helper
