#pragma once

// A program on the slave side of a fresh pty (its controlling terminal), driven from the master
// side. A suite using this links `util` (forkpty).
#include "support/TerminalMode.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tolvane::test {

// Polls `done` every 10 ms; false when it is still not done after `limit`.
inline bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::usleep(10000);
  }
  return true;
}

// The test keeps the slave open too, to read the terminal's mode after the program is gone.
// A program still running at the end is killed and reaped.
class PtySession {
 public:
  // Runs `argv` with exactly `environment` (the inherited one when empty), in `directory` (the
  // test's own when empty).
  explicit PtySession(std::vector<std::string> argv, const std::map<std::string, std::string>& environment = {},
                      const std::filesystem::path& directory = {}) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : environment) envStrings.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
      if (environment.empty()) {
        ::execv(args[0], args.data());
      } else {
        ::execve(args[0], args.data(), envp.data());
      }
      ::_exit(127);
    }
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  ~PtySession() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) ::close(slave_);
    ::close(master_);
  }

  // Everything the program wrote until `text` appears (or the limit passes, or the program closed
  // the terminal).
  std::string readUntil(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{master_, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      char buffer[1024];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      output_.append(buffer, static_cast<std::size_t>(got));
    }
    return output_;
  }
  [[nodiscard]] bool type(const std::string& keys) {
    return ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }
  // The exit status (128 + signal when killed by one), or -1 when still running after the limit.
  int wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    int status = 0;
    if (!waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Lets go of the test's own side of the terminal, reads to the end of the output (once the
  // program and its children closed the terminal) and then returns what wait() returns. The
  // terminal's mode cannot be read afterwards.
  int finish(std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
    readUntil(std::string(1, '\0'), limit);
    return wait(limit);
  }
  // Everything the program wrote so far.
  [[nodiscard]] const std::string& output() const { return output_; }
  // The terminal's local flags as they are now.
  [[nodiscard]] tcflag_t localFlags() const { return localFlagsOf(slave_); }
  // Canonical mode and echo as they are now.
  [[nodiscard]] tcflag_t canonicalAndEcho() const { return localFlags() & (ICANON | ECHO); }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  std::string output_;
};

}  // namespace tolvane::test
