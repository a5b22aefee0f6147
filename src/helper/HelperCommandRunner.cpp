#include "helper/HelperCommandRunner.h"

#include "util/Strings.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tolvane::helper {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

CommandResult launchFailure(int error) { return {"", std::strerror(error), -1}; }

}  // namespace

CommandResult HelperCommandRunner::run(const std::string& executable, const std::vector<std::string>& arguments,
                                       int passedFd) {
  Pipe out, err;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return launchFailure(errno);
  out.read = fds[0];
  out.write = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return launchFailure(errno);
  err.read = fds[0];
  err.write = fds[1];

  // dup2 onto the same number would leave close-on-exec set: move the folder out of the way first.
  int source = passedFd;
  int moved = -1;
  if (passedFd == kPassedDescriptor) {
    moved = ::fcntl(passedFd, F_DUPFD_CLOEXEC, 10);
    if (moved < 0) return launchFailure(errno);
    source = moved;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  if (source >= 0) posix_spawn_file_actions_adddup2(&actions, source, kPassedDescriptor);
  posix_spawn_file_actions_addclosefrom_np(&actions, source >= 0 ? kPassedDescriptor + 1 : kPassedDescriptor);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawnError = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (moved >= 0) ::close(moved);
  if (spawnError != 0) return launchFailure(spawnError);
  ::close(out.write);
  out.write = -1;
  ::close(err.write);
  err.write = -1;

  // Drain both pipes together so a child that fills one never blocks.
  std::string collected[2];
  pollfd polls[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (::poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      const ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        collected[i].append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        polls[i].fd = -1;
        --open;
      }
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {std::string(trimmed(collected[0])), std::string(trimmed(collected[1])), -1};
  }
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {std::string(trimmed(collected[0])), std::string(trimmed(collected[1])), exitStatus};
}

}  // namespace tolvane::helper
