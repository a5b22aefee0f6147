/*
 * Starts a program with a fixed argument list and environment, gathers both output streams through
 * pipes and reports how it ended. Both pipes are read in one poll loop, so a child that fills one
 * of them does not block while the other is being read. A self-removing temporary folder gives
 * tests a place for their files.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tolvane::test {

struct ProcessOutput {
  // Stays -1 when the pipes could not be made.
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `argv` with exactly `environment`, standard input from /dev/null, and collects both
// output streams.
inline ProcessOutput runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment) {
  int outPipe[2];
  int errPipe[2];
  // The child's copies made by dup2 lack the close-on-exec flag, so only descriptors 0, 1 and 2
  // carry over.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return {};
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : environment) envStrings.push_back(key + "=" + value);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  // Pointers are taken only after envStrings is complete, as growing it could move the strings.
  for (auto& e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::setsid();  // no controlling terminal
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ProcessOutput output;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, 30000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream is left out of later rounds.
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
  int status = 0;
  ::waitpid(child, &status, 0);
  // Signal 15 gives 143; a failed execve gives 127.
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return output;
}

// A fresh folder, removed at the end of the test.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(mode_t mode = 0700) {
    char pattern[] = "/tmp/tolvane-cli-it-XXXXXX";
    path_ = ::mkdtemp(pattern);
    ::chmod(path_.c_str(), mode);
  }
  ~TemporaryFolder() {
    // The error_code overload reports failures without throwing, which matters in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tolvane::test
