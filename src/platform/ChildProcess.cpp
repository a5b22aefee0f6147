/*
 * Starts a child with posix_spawn, then signals, drains and reaps it. The setup first picks a
 * floor above the descriptor numbers the child will use, queues the dup2, directory and close
 * actions against it, and fills in the signal and group attributes. After the spawn, a pidfd
 * becomes the handle for polling and reaping. The later methods share the stored exit status:
 * while it is empty the child is unreaped and may be signalled, and once it is set signals are
 * refused. So group signals have to come before the reap.
 */
#include "platform/ChildProcess.h"

#include "platform/Pidfd.h"
#include "util/SystemError.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <system_error>
#include <utility>

namespace tolvane::platform {
namespace {

// The posix_spawn setup calls return their error number and do not promise to set errno, so the
// returned value is what gets thrown.
void check(int rc, const char* what) {
  if (rc != 0) throwErrno(rc, std::string("posix_spawn setup: ") + what);
}

// A copy of `fd` at `floor` or above, close-on-exec. Every descriptor the spawn hands on sits
// above the child's numbers, so no dup2 meets itself (which would leave close-on-exec set) and
// none overwrites a source another dup2 still needs.
UniqueFd copyAbove(int fd, int floor) {
  // F_DUPFD_CLOEXEC picks the lowest free number that is not below the floor, and the original
  // descriptor stays open.
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, floor));
  if (!copy) throwErrno("fcntl");
  return copy;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe makePipe(int floor) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno("pipe2");
  Pipe ends{UniqueFd(fds[0]), UniqueFd(fds[1])};
  // With floor 6, pipe2 may return 4 and 7: the 4 is replaced by a copy at 6 or above, and the 7
  // stays. The copy is made before the assignment replaces the old end.
  if (ends.read.get() < floor) ends.read = copyAbove(ends.read.get(), floor);
  if (ends.write.get() < floor) ends.write = copyAbove(ends.write.get(), floor);
  return ends;
}

// The result borrows the strings' buffers and ends in the null that argv and envp need. The
// strings must outlive it and must not be changed while it is in use.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Pairs the two C objects the spawn reads, so that an exception in a later setup step still
// destroys both. A copy would destroy them twice, hence no copying.
class SpawnSetup {
 public:
  SpawnSetup() {
    check(::posix_spawn_file_actions_init(&actions_), "file actions");
    // A constructor that throws does not run its own destructor, so the file actions already set
    // up are destroyed by hand here.
    if (const int rc = ::posix_spawnattr_init(&attributes_); rc != 0) {
      ::posix_spawn_file_actions_destroy(&actions_);
      check(rc, "attributes");
    }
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

// An exit with code 3 gives {3, none}; death by SIGKILL (9) gives {137, 9}.
ExitStatus statusFrom(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus{info.si_status, std::nullopt};
  return ExitStatus{128 + info.si_status, info.si_status};
}

// The passed descriptors' numbers, checked: each 3 or more, none twice.
std::set<int> childNumbersOf(const std::vector<PassedDescriptor>& passed) {
  std::set<int> numbers;
  for (const auto& entry : passed) {
    if (entry.childNumber < 3 || !numbers.insert(entry.childNumber).second) {
      throwErrno(EINVAL, "passed descriptor number " + std::to_string(entry.childNumber));
    }
  }
  return numbers;
}

// The parent's ends of the child's standard streams and the copies handed on, kept open until
// the spawn has returned.
struct Plumbing {
  UniqueFd input;
  std::array<UniqueFd, 2> outputs;
  std::vector<UniqueFd> childEnds;
};

// Queues what one standard stream needs and, for a pipe, splits the ends between parent and child.
// An inherited stream needs no action, because the closing actions start at 3.
void addStream(SpawnSetup& setup, Plumbing& plumbing, StreamMode mode, int number, int floor) {
  switch (mode) {
    case StreamMode::inherited:
      return;
    case StreamMode::nullDevice:
      check(::posix_spawn_file_actions_addopen(&setup.actions_, number, "/dev/null",
                                               number == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0),
            "open /dev/null");
      return;
    case StreamMode::pipe: {
      Pipe pipe = makePipe(floor);
      const bool isInput = number == STDIN_FILENO;
      UniqueFd& childEnd = isInput ? pipe.read : pipe.write;
      check(::posix_spawn_file_actions_adddup2(&setup.actions_, childEnd.get(), number), "dup2 stream");
      // The queued dup2 holds just the number, so the child's end has to stay open under that
      // number until the spawn has run.
      plumbing.childEnds.push_back(std::move(childEnd));
      if (isInput) {
        plumbing.input = std::move(pipe.write);
      } else {
        // Standard output (1) goes to slot 0 and standard error (2) to slot 1, matching the values
        // of OutputPipe.
        plumbing.outputs[number - 1] = std::move(pipe.read);
      }
      return;
    }
  }
}

}  // namespace

ChildEnvironment ChildEnvironment::whole(std::vector<std::string> entries) {
  ChildEnvironment environment;
  // An empty list still sets whole_, so it gives the child an empty environment, not the inherited
  // one.
  environment.whole_ = std::move(entries);
  return environment;
}

std::vector<std::string> ChildEnvironment::entries() const {
  if (whole_) return *whole_;
  if (overlay_) return overlaidEnvironment(currentEnvironment(), *overlay_);
  return currentEnvironment();
}

ChildProcess ChildProcess::spawn(const SpawnRequest& request) {
  const std::set<int> childNumbers = childNumbersOf(request.passedDescriptors);
  const int highest = childNumbers.empty() ? 2 : *childNumbers.rbegin();
  // With 3 and 5 passed, the floor is 6: copies sit at 6 or above, 4 is closed on its own, and
  // closefrom clears everything from 6 up. With none passed, the floor is 3.
  const int floor = highest + 1;

  SpawnSetup setup;
  Plumbing plumbing;
  addStream(setup, plumbing, request.standardInput, STDIN_FILENO, floor);
  addStream(setup, plumbing, request.standardOutput, STDOUT_FILENO, floor);
  addStream(setup, plumbing, request.standardError, STDERR_FILENO, floor);
  for (const auto& passed : request.passedDescriptors) {
    UniqueFd copy = copyAbove(passed.descriptor, floor);
    check(::posix_spawn_file_actions_adddup2(&setup.actions_, copy.get(), passed.childNumber), "dup2 passed");
    plumbing.childEnds.push_back(std::move(copy));
  }
  if (request.workingDirectoryDescriptor) {
    check(::posix_spawn_file_actions_addfchdir_np(&setup.actions_, *request.workingDirectoryDescriptor), "fchdir");
  }
  // Numbers between the passed ones may be open in the parent without close-on-exec; a close of
  // one that is not open is no failure.
  for (int number = 3; number < floor; ++number) {
    if (!childNumbers.contains(number)) {
      check(::posix_spawn_file_actions_addclose(&setup.actions_, number), "close");
    }
  }
  // close_range(floor, ~0) in the child: descriptors another thread opened without close-on-exec
  // while this spawn ran do not leak either.
  check(::posix_spawn_file_actions_addclosefrom_np(&setup.actions_, floor), "closefrom");
  // workingDirectory defaults to the root, so a request with a descriptor usually carries both.
  // Without the second test this chdir would undo the fchdir queued above.
  if (request.workingDirectory && !request.workingDirectoryDescriptor) {
    check(::posix_spawn_file_actions_addchdir_np(&setup.actions_, request.workingDirectory->c_str()), "chdir");
  }

  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // The mask and default set stored below take effect only when their flags are set as well.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  check(::posix_spawnattr_setsigmask(&setup.attributes_, &none), "signal mask");
  check(::posix_spawnattr_setsigdefault(&setup.attributes_, &all), "signal defaults");
  if (request.grouping == ProcessGrouping::ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Zero makes the child's own pid its group number. A session leader gets the same, which is
    // why signalGroup can use -pid for both groupings.
    check(::posix_spawnattr_setpgroup(&setup.attributes_, 0), "process group");
  } else if (request.grouping == ProcessGrouping::ownSession) {
    flags |= POSIX_SPAWN_SETSID;
  }
  check(::posix_spawnattr_setflags(&setup.attributes_, flags), "flags");

  std::vector<std::string> argvTexts;
  argvTexts.reserve(request.arguments.size() + 1);
  argvTexts.push_back(request.executable);
  argvTexts.insert(argvTexts.end(), request.arguments.begin(), request.arguments.end());
  auto argv = pointers(argvTexts);
  std::vector<std::string> envTexts = request.environment.entries();
  auto envp = pointers(envTexts);

  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, request.executable.c_str(), &setup.actions_, &setup.attributes_, argv.data(), envp.data());
  if (rc != 0) throwErrno(rc, "Could not start " + request.executable);
  // The child has its own duplicates by now. While the parent held a write end, the output pipes
  // could not reach their end.
  plumbing.childEnds.clear();

  ChildProcess child;
  child.pid_ = pid;
  child.grouping_ = request.grouping;
  // The child is not reaped yet, so its identifier cannot have been reused.
  child.pidfd_.reset(pidfdOpen(pid));
  if (!child.pidfd_) {
    // Saved first, because kill and waitpid below may overwrite errno.
    const int error = errno;
    ::kill(child.hasGroup() ? -pid : pid, SIGKILL);
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    // Marks the child as reaped, so its destructor does not signal or wait again while the
    // exception unwinds.
    child.status_ = ExitStatus{128 + SIGKILL, SIGKILL};
    throwErrno(error, "pidfd_open");
  }
  child.input_ = std::move(plumbing.input);
  child.pipes_ = std::move(plumbing.outputs);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      grouping_(other.grouping_),
      pidfd_(std::move(other.pidfd_)),
      input_(std::move(other.input_)),
      pipes_(std::move(other.pipes_)),
      status_(std::move(other.status_)) {}

ChildProcess::~ChildProcess() {
  if (pid_ < 0 || status_) return;
  signalAll(SIGKILL);
  reap(true);
}

bool ChildProcess::sendSignal(int signal) const {
  if (status_ || !pidfd_) return false;
  return pidfdSendSignal(pidfd_.get(), signal) == 0;
}

bool ChildProcess::signalGroup(int signal) const {
  // The pid test matters because kill gives special meaning to small values: 0 would signal the
  // caller's own group, and -1 negated would name process 1.
  if (status_ || pid_ <= 0 || !hasGroup()) return false;
  return ::kill(-pid_, signal) == 0;
}

// Falls back to the child alone when it has no group or the group signal failed.
void ChildProcess::signalAll(int signal) const {
  if (!signalGroup(signal)) sendSignal(signal);
}

// Sets status_ at most once. A blocking call leaves it set in every case, since a failed wait
// stores -1; a non-blocking one leaves it empty while the child runs.
void ChildProcess::reap(bool block) {
  if (status_) return;
  siginfo_t info{};
  const int options = WEXITED | (block ? 0 : WNOHANG);
  while (true) {
    // Cleared before each try, since waitid also returns 0 under WNOHANG when nothing has ended,
    // and a zero si_pid is how that is told apart.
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

ExitStatus ChildProcess::wait() {
  reap(true);
  return *status_;
}

// Polls without reaping, so terminate can still signal the group afterwards. The time left is
// worked out again after each interruption, so signals do not stretch the wait; a deadline already
// past gives one immediate look.
bool ChildProcess::awaitExit(std::chrono::steady_clock::time_point deadline) const {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd exit{pidfd_.get(), POLLIN, 0};
    const int ready = ::poll(&exit, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throwErrno("poll");
    return false;
  }
}

// The group gets a last SIGKILL even if the leader ended within the grace, which catches members
// that ignored SIGTERM. The reap comes last because signalGroup refuses once status_ is set.
ExitStatus ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (status_) return *status_;
  signalAll(SIGTERM);
  if (!awaitExit(std::chrono::steady_clock::now() + grace)) signalAll(SIGKILL);
  // The group leader is still unreaped here, so the group's identifier is still ours to signal.
  if (hasGroup()) signalGroup(SIGKILL);
  reap(true);
  return *status_;
}

ExitStatus ChildProcess::drainAndWait(const std::function<PipeRead(OutputPipe, int fd)>& reader,
                                      std::stop_token stop, DrainOptions options) {
  UniqueFd wake;
  // Declared after wake so it is destroyed first. Its destructor waits for a callback running on
  // another thread, so the callback cannot write to a closed descriptor.
  std::optional<std::stop_callback<std::function<void()>>> onStop;
  if (stop.stop_possible()) {
    wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) throwErrno("eventfd");
    const int wakeFd = wake.get();
    onStop.emplace(stop, std::function<void()>([wakeFd] {
                     const std::uint64_t one = 1;
                     [[maybe_unused]] const auto ignored = ::write(wakeFd, &one, sizeof one);
                   }));
  }

  bool stopping = false;
  using Clock = std::chrono::steady_clock;
  constexpr auto kNever = Clock::time_point::max();
  auto killAt = kNever;
  // One look at each pipe: reads what is there, closes the pipe at its end.
  const auto readReady = [&](pollfd* fds, const OutputPipe* which, nfds_t count) {
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (reader(which[i], fds[i].fd) != PipeRead::data) pipes_[static_cast<int>(which[i])].reset();
    }
  };

  while (true) {
    // Room for two pipes, the child and the wake-up. The pipes come first, so fds and which share
    // their indexes.
    pollfd fds[4];
    OutputPipe which[2];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i) {
      if (!pipes_[i]) continue;
      which[count] = static_cast<OutputPipe>(i);
      fds[count++] = pollfd{pipes_[i].get(), POLLIN, 0};
    }
    const nfds_t pipeCount = count;

    if (stopping && status_) {
      // What the pipes hold now is read; a grandchild that still holds them is not waited for.
      if (pipeCount > 0 && ::poll(fds, pipeCount, 0) > 0) readReady(fds, which, pipeCount);
      pipes_[0].reset();
      pipes_[1].reset();
      return *status_;
    }
    if (!stopping && stop.stop_requested()) {
      // If the child was already reaped and a grandchild merely holds the pipes, the signals below
      // do nothing and the next round returns through the branch above.
      stopping = true;
      if (options.stopGrace.count() == 0) {
        signalAll(SIGKILL);
      } else {
        signalAll(SIGTERM);
        killAt = Clock::now() + options.stopGrace;
      }
      continue;
    }
    if (pipeCount == 0 && status_) return *status_;

    const bool watchingChild = !status_;
    const nfds_t childIndex = count;
    // Watched only until reaped: a pidfd stays readable after that, and poll would return at once
    // each round.
    if (watchingChild) fds[count++] = pollfd{pidfd_.get(), POLLIN, 0};
    // The eventfd is not read back, so it stays readable after a stop and has to leave the set for
    // poll to sleep again.
    if (wake && !stopping) fds[count++] = pollfd{wake.get(), POLLIN, 0};

    int timeout = -1;
    if (killAt != kNever) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(killAt - Clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    if (::poll(fds, count, timeout) < 0) {
      if (errno == EINTR) continue;
      throwErrno("poll");
    }
    // Checked after every wake-up and not just on a timeout, because steady output could keep poll
    // from ever timing out. Clearing killAt keeps the SIGKILL to one.
    if (killAt != kNever && Clock::now() >= killAt) {
      signalAll(SIGKILL);
      killAt = kNever;
    }
    readReady(fds, which, pipeCount);
    if (watchingChild && fds[childIndex].revents != 0) {
      // The leader is not reaped yet, so its group's identifier is still ours to signal.
      if (options.killGroupOnExit || stopping) signalGroup(SIGKILL);
      reap(false);
      if (status_) killAt = kNever;
    }
  }
}

}  // namespace tolvane::platform
