/*
 * Starts a child with `posix_spawn`, follows it through a pidfd and collects its exit status and,
 * on request, its output. `status_` stays empty until the child has been reaped; once it is set,
 * no signal is sent and no further wait is made. `wait` only blocks for the end, while
 * `drainAndWait` watches the pipes, the pidfd and a stop request in a single poll loop. Destroying
 * an object whose child is not yet reaped kills that child and waits for it.
 */
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include "platform/Pidfd.h"
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <system_error>
#include <utility>

extern char** environ;

namespace tolvane::platform {
namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A pipe whose ends are both above 2, so the child's dup2 onto 1 and 2 never meets itself (which
// would leave the close-on-exec flag set and the child without its output).
std::array<UniqueFd, 2> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno(errno, "pipe2");
  std::array<UniqueFd, 2> ends{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (auto& end : ends) {
    if (end.get() > 2) continue;
    // Duplicates onto the lowest free descriptor from 3 up, again with close-on-exec.
    const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) throwErrno(errno, "fcntl");
    end.reset(moved);
  }
  return ends;
}

// The calling process's environment with the overlay's names set or replaced.
std::vector<std::string> mergedEnvironment(const EnvironmentOverlay& overlay) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    const std::string name(text.substr(0, eq));
    // Inherited entries the overlay replaces are left out, so the child does not see both the old
    // and the new value.
    if (overlay.contains(name)) continue;
    entries.emplace_back(text);
  }
  for (const auto& [name, value] : overlay) entries.push_back(name + "=" + value);
  return entries;
}

// Makes the null-terminated array that the spawn call expects. The pointers refer into `texts`,
// which must outlive the result and must not be changed or grown afterwards.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Owns both spawn objects so that they are destroyed on each way out of `spawn`, exceptions
// included.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// An exit with code 3 gives {3, none}; death by SIGKILL, signal 9, gives {137, 9}, following the
// shell's 128 + signal convention.
ExitStatus statusFrom(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus{info.si_status, std::nullopt};
  return ExitStatus{128 + info.si_status, info.si_status};
}

}  // namespace

ChildProcess ChildProcess::spawn(const SpawnRequest& request) {
  std::array<UniqueFd, 2> out;
  std::array<UniqueFd, 2> err;
  if (request.pipeOutput) {
    out = makePipe();
    err = makePipe();
  }

  SpawnSetup setup;
  int rc = 0;
  if (request.pipeOutput) {
    rc = ::posix_spawn_file_actions_adddup2(&setup.actions_, out[1].get(), STDOUT_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions_, err[1].get(), STDERR_FILENO);
  }
  // close_range(3, ~0) in the child: descriptors another thread opened without close-on-exec
  // while this spawn ran do not leak either.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // A spawned child inherits the caller's blocked and ignored signals, so the mask is emptied and
  // the dispositions go back to default.
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&setup.attributes_, &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&setup.attributes_, &all);
  // Without these flags the mask and the default set stored above would have no effect.
  if (rc == 0) rc = ::posix_spawnattr_setflags(&setup.attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) throwErrno(rc, "posix_spawn setup");

  std::vector<std::string> argvTexts;
  argvTexts.reserve(request.arguments.size() + 1);
  argvTexts.push_back(request.executable);
  argvTexts.insert(argvTexts.end(), request.arguments.begin(), request.arguments.end());
  auto argv = pointers(argvTexts);
  std::vector<std::string> envTexts;
  std::vector<char*> envp;
  if (request.environment) {
    envTexts = mergedEnvironment(*request.environment);
    envp = pointers(envTexts);
  }

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, request.executable.c_str(), &setup.actions_, &setup.attributes_, argv.data(),
                     request.environment ? envp.data() : environ);
  if (rc != 0) throwErrno(rc, "Could not start " + request.executable);

  ChildProcess child;
  child.pid_ = pid;
  // The child is not reaped yet, so its identifier cannot have been reused.
  child.pidfd_.reset(pidfdOpen(pid));
  if (!child.pidfd_) {
    // Saved first, because `kill` and `waitpid` may overwrite `errno`.
    const int error = errno;
    ::kill(pid, SIGKILL);
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    // Marks the child as reaped, so the destructor that runs during the throw does not signal or
    // wait again.
    child.status_ = ExitStatus{128 + SIGKILL, SIGKILL};
    throwErrno(error, "pidfd_open");
  }
  if (request.pipeOutput) {
    // Only the read ends are kept. The write ends stay behind in the locals, since end of file
    // arrives only when no writer is left.
    child.pipes_[0] = std::move(out[0]);
    child.pipes_[1] = std::move(err[0]);
  }
  return child;
}

// Leaves -1 in the source, so its destructor does not kill the child that now belongs to this
// object.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      pipes_(std::move(other.pipes_)),
      status_(std::move(other.status_)) {}

ChildProcess::~ChildProcess() {
  if (pid_ < 0 || status_) return;
  sendSignal(SIGKILL);
  reap(true);
}

bool ChildProcess::sendSignal(int signal) const {
  // After reaping, the signal could reach nobody, so the call reports false without trying.
  if (status_ || !pidfd_) return false;
  return pidfdSendSignal(pidfd_.get(), signal) == 0;
}

void ChildProcess::reap(bool block) {
  if (status_) return;
  siginfo_t info{};
  const int options = WEXITED | (block ? 0 : WNOHANG);
  while (true) {
    // With WNOHANG, `waitid` also returns 0 when nothing has ended; a zero here that stays zero
    // tells the two apart.
    info.si_pid = 0;
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, options) == 0) break;
    if (errno == EINTR) continue;
    // ECHILD: someone else in this process reaped it (or children are ignored); the status is lost.
    status_ = ExitStatus{-1, std::nullopt};
    return;
  }
  if (info.si_pid == 0) return;  // WNOHANG and still running
  status_ = statusFrom(info);
}

// A blocking `reap` returns only with `status_` set, so the dereference holds. Nothing reads the
// pipes here: a child that fills one would block, which is what `drainAndWait` is for.
ExitStatus ChildProcess::wait() {
  reap(true);
  return *status_;
}

ExitStatus ChildProcess::drainAndWait(const std::function<PipeRead(OutputPipe, int fd)>& reader,
                                      std::stop_token stop) {
  // Declared before `onStop` and therefore destroyed after it: the callback is unregistered, or
  // has finished, before its descriptor goes away.
  UniqueFd wake;
  std::optional<std::stop_callback<std::function<void()>>> onStop;
  if (stop.stop_possible()) {
    wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) throwErrno(errno, "eventfd");
    const int wakeFd = wake.get();
    onStop.emplace(stop, std::function<void()>([wakeFd] {
                     const std::uint64_t one = 1;
                     [[maybe_unused]] const auto ignored = ::write(wakeFd, &one, sizeof one);
                   }));
  }

  while (true) {
    // Checked at the top of each round, after the eventfd has woken the poll. Output not yet read
    // is given up.
    if (stop.stop_requested()) {
      sendSignal(SIGKILL);
      reap(true);
      pipes_[0].reset();
      pipes_[1].reset();
      return *status_;
    }
    pollfd fds[4];
    OutputPipe which[2];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i) {
      if (!pipes_[i]) continue;
      which[count] = static_cast<OutputPipe>(i);
      fds[count++] = pollfd{pipes_[i].get(), POLLIN, 0};
    }
    const nfds_t pipeCount = count;
    // Both conditions are needed: output can remain after the child ends, and a child can close
    // its output and run on. A grandchild that holds a write end also keeps the loop going.
    if (pipeCount == 0 && status_) return *status_;
    const bool watchingChild = !status_;
    const nfds_t childIndex = count;
    // Left out once the child is reaped, because the pidfd stays readable and the poll would
    // return at once each time.
    if (watchingChild) fds[count++] = pollfd{pidfd_.get(), POLLIN, 0};
    if (wake) fds[count++] = pollfd{wake.get(), POLLIN, 0};

    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, "poll");
    }
    for (nfds_t i = 0; i < pipeCount; ++i) {
      // Tests for any event, not just POLLIN, so that a hang-up also reaches the reader and the
      // pipe can be closed.
      if (fds[i].revents == 0) continue;
      const auto pipe = which[i];
      // The reader must take data from the descriptor; what it leaves makes the next poll return
      // immediately.
      const PipeRead outcome = reader(pipe, fds[i].fd);
      if (outcome != PipeRead::data) pipes_[static_cast<int>(pipe)].reset();
    }
    // Does not block; if the child turns out to be still running, the next round watches it again.
    if (watchingChild && fds[childIndex].revents != 0) reap(false);
  }
}

}  // namespace tolvane::platform
