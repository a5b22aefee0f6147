#pragma once

// Running a built program (or any other) as a real process with exactly the environment a test
// gives it, and collecting what it wrote.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::test {

struct ProcessOutput {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

namespace detail {

// argv and envp for execve, built before the fork (no allocation in the child).
struct Exec {
  std::vector<std::string> strings;
  std::vector<std::string> environmentStrings;
  std::vector<char*> argv;
  std::vector<char*> envp;

  Exec(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment)
      : strings(arguments) {
    for (const auto& [key, value] : environment) environmentStrings.push_back(key + "=" + value);
    for (auto& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environmentStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// Waits for `child`: its exit status, or 128 + the signal that ended it.
inline int statusOf(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace detail

// Reaps `child` if it ends within `bound`: its raw wait status, or nothing while it still runs.
inline std::optional<int> reapWithin(pid_t child, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Runs `arguments` with exactly `environment`, in `directory` (the test's own when empty), with
// `input` on standard input (or /dev/null), without a controlling terminal, and collects both
// output streams.
inline ProcessOutput runProcess(const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& environment,
                                const std::filesystem::path& directory = {},
                                const std::optional<std::string>& input = std::nullopt) {
  int outPipe[2];
  int errPipe[2];
  int inPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(inPipe, O_CLOEXEC) != 0) {
    return {};
  }
  detail::Exec exec(arguments, environment);
  const pid_t child = ::fork();
  if (child == 0) {
    if (input) {
      ::dup2(inPipe[0], 0);
    } else {
      const int devNull = ::open("/dev/null", O_RDONLY);
      ::dup2(devNull, 0);
    }
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::setsid();  // no controlling terminal
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(inPipe[0]);
  if (input) (void)!::write(inPipe[1], input->data(), input->size());
  ::close(inPipe[1]);
  ProcessOutput output;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    // Mounting and saving may keep a tool quiet for a long while.
    if (::poll(fds, 2, 120000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? output.out : output.err).append(buffer, static_cast<std::size_t>(got));
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  output.status = detail::statusOf(child);
  return output;
}

}  // namespace tolvane::test
