#pragma once

#include "support/ProcessRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::test {

// A tool started in `directory` with standard input and standard error on pipes the test holds, so
// the test can look at the running process (while it waits for an answer) before it answers.
class InteractiveTool {
 public:
  InteractiveTool(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                  const std::filesystem::path& directory) {
    int inPipe[2];
    int errPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return;
    detail::Exec exec(arguments, environment);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(inPipe[0], 0);
      const int devNull = ::open("/dev/null", O_WRONLY);
      ::dup2(devNull, 1);
      ::dup2(errPipe[1], 2);
      ::setsid();
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
      ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(errPipe[1]);
    input_ = inPipe[1];
    error_ = errPipe[0];
  }
  ~InteractiveTool() {
    if (input_ >= 0) ::close(input_);
    if (error_ >= 0) ::close(error_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  InteractiveTool(const InteractiveTool&) = delete;
  InteractiveTool& operator=(const InteractiveTool&) = delete;

  // Standard error so far, once it holds `text` (or after 60 s).
  std::string readErrorUntil(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (error.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{error_, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      char buffer[1024];
      const ssize_t got = ::read(error_, buffer, sizeof buffer);
      if (got <= 0) break;
      error.append(buffer, static_cast<std::size_t>(got));
    }
    return error;
  }
  void answer(const std::string& text) {
    (void)!::write(input_, text.data(), text.size());
    ::close(input_);
    input_ = -1;
  }
  int wait() {
    reaped_ = true;
    return detail::statusOf(pid_);
  }
  [[nodiscard]] pid_t pid() const { return pid_; }

  std::string error;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int error_ = -1;
  bool reaped_ = false;
};

}  // namespace tolvane::test
