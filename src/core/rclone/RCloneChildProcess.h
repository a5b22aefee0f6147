#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane {

// One rclone child started with an argument vector (never a shell). It runs in a process group of
// its own, so a kill reaches anything it started; it inherits no descriptor but 0, 1 and 2;
// standard input is the null device. Standard output and standard error are each either a pipe
// (read by the caller) or the null device.
//
// This is the small spawn layer the runner needs for streaming output and cancellation; it can be
// replaced by the platform's spawn helper once that offers both.
class RCloneChildProcess {
 public:
  struct Spec {
    std::filesystem::path executable;
    std::vector<std::string> arguments;    // without the program name
    std::vector<std::string> environment;  // "NAME=value", the child's whole environment
    bool pipeStdout = false;
    bool pipeStderr = false;
  };

  // Throws std::system_error with the errno of the failed spawn (for instance ENOENT).
  [[nodiscard]] static RCloneChildProcess spawn(const Spec& spec);

  RCloneChildProcess(RCloneChildProcess&& other) noexcept;
  RCloneChildProcess& operator=(RCloneChildProcess&&) = delete;
  RCloneChildProcess(const RCloneChildProcess&) = delete;
  RCloneChildProcess& operator=(const RCloneChildProcess&) = delete;
  // A child that was never waited for is killed and reaped here.
  ~RCloneChildProcess();

  // Read ends of the pipes, -1 when the channel goes to the null device. The caller may close them
  // through `closeStdout`/`closeStderr`.
  [[nodiscard]] int stdoutFd() const { return stdout_; }
  [[nodiscard]] int stderrFd() const { return stderr_; }
  void closeStdout();
  void closeStderr();
  // Becomes readable when the child has exited (a pidfd).
  [[nodiscard]] int exitFd() const { return pidfd_; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Sends `signal` to the child's process group. Safe until `wait` returns: the group leader stays
  // a zombie until then, so its id cannot be reused.
  void signalGroup(int signal) const;

  // Reaps the child: its exit status, or 128 + the signal that ended it.
  int wait();

 private:
  RCloneChildProcess() = default;

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  bool reaped_ = false;
};

// This process's environment as "NAME=value" entries.
[[nodiscard]] std::vector<std::string> currentEnvironment();

}  // namespace tolvane
