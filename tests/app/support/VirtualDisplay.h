#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::test {

// A program on PATH (or /usr/bin:/bin without one).
inline std::optional<std::string> findProgram(const std::string& name) {
  const char* path = ::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = folders.find(':', start);
    const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = folder + "/" + name;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Starts `argv` as a quiet child that ends with this process; `keepFd` stays open in it.
inline pid_t spawnQuietChild(const std::vector<std::string>& argv, int keepFd = -1) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  for (int fd = 3; fd < 256; ++fd) {
    if (fd != keepFd) ::close(fd);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// An X server of the test's own (Xvfb on a display it picks); gone with the object. `display()` is
// empty when Xvfb is missing or did not start, and `why()` says which.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    const auto xvfb = findProgram("Xvfb");
    if (!xvfb) {
      why_ = "Xvfb is not installed (scripts/install-deps.sh installs it)";
      return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
      why_ = "no pipe";
      return;
    }
    pid_ = spawnQuietChild(
        {*xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, fds[1]);
    ::close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    char number[32] = {};
    if (::poll(&ready, 1, 15000) != 1 || ::read(fds[0], number, sizeof number - 1) <= 0) {
      ::close(fds[0]);
      why_ = "Xvfb did not start";
      return;
    }
    // Kept open: Xvfb may write the rest of its line later, and a closed pipe would end it.
    pipe_ = fds[0];
    display_ = ":" + std::string(number, std::strcspn(number, "\n"));
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (pipe_ >= 0) ::close(pipe_);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  [[nodiscard]] const std::string& display() const { return display_; }
  [[nodiscard]] const std::string& why() const { return why_; }

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;
  std::string display_;
  std::string why_;
};

}  // namespace tolvane::test
