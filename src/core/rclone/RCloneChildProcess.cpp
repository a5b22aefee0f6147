#include "core/rclone/RCloneChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

extern char** environ;

namespace tolvane {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  return Pipe{fds[0], fds[1]};
}

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Owns the spawn attributes and file actions for the duration of one spawn.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

RCloneChildProcess RCloneChildProcess::spawn(const Spec& spec) {
  Pipe out;
  Pipe err;
  const auto cleanup = [&] {
    closeIfOpen(out.read);
    closeIfOpen(out.write);
    closeIfOpen(err.read);
    closeIfOpen(err.write);
  };
  try {
    if (spec.pipeStdout) out = makePipe();
    if (spec.pipeStderr) err = makePipe();
  } catch (...) {
    cleanup();
    throw;
  }

  SpawnSetup setup;
  // A group of its own (so cancelling reaches its children too), default signal handling and an
  // empty signal mask whatever this process has set up.
  sigset_t empty;
  sigset_t defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGHUP);
  ::posix_spawnattr_setflags(&setup.attributes_,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(&setup.attributes_, 0);
  ::posix_spawnattr_setsigmask(&setup.attributes_, &empty);
  ::posix_spawnattr_setsigdefault(&setup.attributes_, &defaults);

  ::posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (spec.pipeStdout) {
    ::posix_spawn_file_actions_adddup2(&setup.actions_, out.write, STDOUT_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(&setup.actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (spec.pipeStderr) {
    ::posix_spawn_file_actions_adddup2(&setup.actions_, err.write, STDERR_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(&setup.actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Nothing else of ours reaches the child: a stray descriptor on a volume would keep it busy.
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);

  const std::string program = spec.executable.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : spec.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : spec.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawnError =
      ::posix_spawn(&pid, program.c_str(), &setup.actions_, &setup.attributes_, argv.data(), envp.data());
  closeIfOpen(out.write);
  closeIfOpen(err.write);
  if (spawnError != 0) {
    cleanup();
    throw std::system_error(spawnError, std::generic_category(), "posix_spawn " + program);
  }

  RCloneChildProcess child;
  child.pid_ = pid;
  child.stdout_ = out.read;
  child.stderr_ = err.read;
  child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (child.pidfd_ < 0) {
    const int error = errno;
    child.signalGroup(SIGKILL);
    child.wait();
    throw std::system_error(error, std::generic_category(), "pidfd_open");
  }
  ::fcntl(child.pidfd_, F_SETFD, FD_CLOEXEC);
  return child;
}

RCloneChildProcess::RCloneChildProcess(RCloneChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      stderr_(std::exchange(other.stderr_, -1)),
      reaped_(std::exchange(other.reaped_, true)) {}

RCloneChildProcess::~RCloneChildProcess() {
  closeIfOpen(stdout_);
  closeIfOpen(stderr_);
  if (pid_ > 0 && !reaped_) {
    signalGroup(SIGKILL);
    wait();
  }
  closeIfOpen(pidfd_);
}

void RCloneChildProcess::closeStdout() { closeIfOpen(stdout_); }
void RCloneChildProcess::closeStderr() { closeIfOpen(stderr_); }

void RCloneChildProcess::signalGroup(int signal) const {
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, signal);
}

int RCloneChildProcess::wait() {
  if (pid_ <= 0 || reaped_) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      reaped_ = true;
      return -1;
    }
  }
  reaped_ = true;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace tolvane
