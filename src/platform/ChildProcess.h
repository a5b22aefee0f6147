#pragma once

#include "util/UniqueFd.h"
#include "util/Environment.h"

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvane::platform {

// Variables set in (or replacing those of) the calling process's environment for one child.
using EnvironmentOverlay = EnvironmentMap;

// The environment a child starts with: the calling process's own (as it is at the spawn), that
// environment with an overlay's names set or replaced, or a whole environment of its own.
class ChildEnvironment {
 public:
  ChildEnvironment() = default;
  // Implicit, so a request names an overlay (or none: inherited) directly.
  ChildEnvironment(EnvironmentOverlay overlay) : overlay_(std::move(overlay)) {}  // NOLINT
  ChildEnvironment(std::optional<EnvironmentOverlay> overlay) : overlay_(std::move(overlay)) {}  // NOLINT

  // Exactly these "NAME=value" entries, nothing of the calling process's.
  [[nodiscard]] static ChildEnvironment whole(std::vector<std::string> entries);

  // The child's "NAME=value" entries, read from the calling process now where they depend on it.
  [[nodiscard]] std::vector<std::string> entries() const;

 private:
  std::optional<EnvironmentOverlay> overlay_;
  std::optional<std::vector<std::string>> whole_;
};

// Where one standard stream of the child goes: the caller's own stream, the null device, or a
// pipe whose other end the parent holds.
enum class StreamMode { inherited, nullDevice, pipe };

// Whether the child leads a process group or a session of its own. Either lets `signalGroup` reach
// whatever the child starts; a session also cuts it off from the caller's terminal.
enum class ProcessGrouping { callersGroup, ownGroup, ownSession };

// A descriptor of the caller the child gets at the number `childNumber` (3 or more), without
// close-on-exec. The caller keeps its own descriptor.
struct PassedDescriptor {
  int descriptor = -1;
  int childNumber = 3;
};

struct SpawnRequest {
  // An absolute path; the program is never looked up in PATH.
  std::string executable{};
  // argv[1...]; argv[0] is the executable path.
  std::vector<std::string> arguments{};
  ChildEnvironment environment{};
  StreamMode standardInput = StreamMode::inherited;
  StreamMode standardOutput = StreamMode::pipe;
  StreamMode standardError = StreamMode::pipe;
  ProcessGrouping grouping = ProcessGrouping::callersGroup;
  std::vector<PassedDescriptor> passedDescriptors{};
  // The root by default: a child that kept the caller's working directory would keep the volume
  // it lies on busy. None: the caller's own, for a child whose relative paths name it.
  std::optional<std::string> workingDirectory = "/";
  // A folder the caller holds open, which the child starts in instead (entered before any of the
  // caller's descriptors is closed in the child): it is that folder whatever a path to it names.
  std::optional<int> workingDirectoryDescriptor{};
};

// How a child ended. A child ended by a signal reports `signal` and the shell's form of it in
// `exitCode` (128 + the signal), so callers that only look at `exitCode` never see a success.
struct ExitStatus {
  int exitCode = 0;
  std::optional<int> signal{};

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

enum class OutputPipe { standardOutput = 0, standardError = 1 };

// What a pipe reader did with a readable pipe.
enum class PipeRead { data, endOfStream, failed };

// How `drainAndWait` ends a child on a stop request, and what it does once the child has ended.
struct DrainOptions {
  // Zero: SIGKILL at once. Otherwise SIGTERM first, the pipes still drained, and SIGKILL once the
  // grace has passed without the child ending. Both go to the group when the child has one.
  std::chrono::milliseconds stopGrace{0};
  // Once the child has ended, SIGKILL whatever is left of its group (a grandchild that holds the
  // pipes open would otherwise keep the drain waiting for ever). Needs a group of its own.
  bool killGroupOnExit = false;
};

// One child process, started with posix_spawn from an argument vector. Every spawn of this system
// goes through here, so what keeps a child from holding on to the caller's things lives in one
// place: the child starts in the request's working directory (the root unless the request keeps the
// caller's), with default
// signal dispositions, an empty signal mask, and no descriptor but 0, 1, 2 and the ones passed
// explicitly (the spawn closes the rest, so nothing the parent holds - a guard on a volume, a lock
// file - stays open in the child, even one another thread opened without close-on-exec meanwhile).
// Every setup step is checked: a spawn whose file actions or attributes cannot be set up, or whose
// actions fail in the child (a working directory that does not exist), throws and starts nothing.
// The child is always reaped: by `wait`, `drainAndWait` or `terminate`, or, if the owner lets go
// of a running child, killed (its group too, when it has one) and reaped here.
class ChildProcess {
 public:
  // Throws std::system_error with the spawn's error number (ENOENT for a missing program, EACCES
  // for one that may not be executed, EINVAL for a passed descriptor below 3 or given twice).
  [[nodiscard]] static ChildProcess spawn(const SpawnRequest& request);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool hasEnded() const { return status_.has_value(); }
  [[nodiscard]] bool hasGroup() const { return grouping_ != ProcessGrouping::callersGroup; }

  // The parent's end of a piped stream, or -1: the write end of standard input, the read ends of
  // output and error. Ends the parent closes (see below) read -1.
  [[nodiscard]] int standardInput() const { return input_.get(); }
  [[nodiscard]] int pipe(OutputPipe which) const { return pipes_[static_cast<int>(which)].get(); }
  // Closing standard input lets a child that reads it see its end.
  void closeStandardInput() { input_.reset(); }
  void closePipe(OutputPipe which) { pipes_[static_cast<int>(which)].reset(); }
  // Readable once the child has ended (a pidfd).
  [[nodiscard]] int exitDescriptor() const { return pidfd_.get(); }

  // Sends a signal through the child's pidfd (never to a reused identifier). False once the child
  // has been reaped, or when the kernel refused.
  bool sendSignal(int signal) const;
  // Sends a signal to the child's whole group (it leads one or a session of its own). Until the
  // child is reaped its identifier, and so its group's, cannot be reused. False without a group of
  // its own, once the child has been reaped, or when the kernel refused.
  bool signalGroup(int signal) const;

  // Drains the output pipes as data arrives and reaps the child; returns once the child has ended
  // and both pipes are at their end or given up. `reader(pipe, fd)` is called when a pipe is
  // readable; on `endOfStream` or `failed` the parent closes its end of that pipe. A request on
  // `stop` ends the child as `options` say and reaps it; once it has ended, what the pipes hold then
  // is read and both are closed, even when a grandchild still holds them.
  ExitStatus drainAndWait(const std::function<PipeRead(OutputPipe, int fd)>& reader, std::stop_token stop = {},
                          DrainOptions options = {});

  // Blocks until the child has ended and reaps it (the pipes, if any, are left alone).
  ExitStatus wait();

  // Asks the child (its group, when it has one) to end with SIGTERM, and SIGKILLs it once `grace`
  // has passed; then reaps it. A child that has ended already is only reaped.
  ExitStatus terminate(std::chrono::milliseconds grace);

 private:
  ChildProcess() = default;
  void reap(bool block);
  // Waits until the child has ended or `deadline` has come; true when it has ended (not reaped).
  bool awaitExit(std::chrono::steady_clock::time_point deadline) const;
  void signalAll(int signal) const;

  pid_t pid_ = -1;
  ProcessGrouping grouping_ = ProcessGrouping::callersGroup;
  UniqueFd pidfd_;
  UniqueFd input_;
  std::array<UniqueFd, 2> pipes_;
  std::optional<ExitStatus> status_;
};

}  // namespace tolvane::platform
