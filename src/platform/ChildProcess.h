#pragma once

#include "util/UniqueFd.h"

#include <sys/types.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvane::platform {

// Variables set in (or replacing those of) the calling process's environment for one child.
using EnvironmentOverlay = std::map<std::string, std::string>;

struct SpawnRequest {
  // An absolute path; the program is never looked up in PATH.
  std::string executable{};
  // argv[1...]; argv[0] is the executable path.
  std::vector<std::string> arguments{};
  // None: the child inherits the calling process's environment unchanged.
  std::optional<EnvironmentOverlay> environment{};
  // True: standard output and error go to pipes the parent drains. False: both are inherited.
  bool pipeOutput = true;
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

// One child process, started with posix_spawn from an argument vector. The child gets the
// calling process's standard input and working directory, default signal dispositions, an empty
// signal mask, and no descriptor but 0, 1 and 2 (the spawn closes the rest, so nothing the parent
// holds - a guard on a volume, a lock file - stays open in the child). The child is always reaped:
// by `wait`/`drainAndWait`, or, if the owner lets go of a running child, killed and reaped here.
class ChildProcess {
 public:
  // Throws std::system_error with the spawn's error number (ENOENT for a missing program, EACCES
  // for one that may not be executed).
  [[nodiscard]] static ChildProcess spawn(const SpawnRequest& request);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool hasEnded() const { return status_.has_value(); }

  // Sends a signal through the child's pidfd (never to a reused identifier). False once the child
  // has been reaped, or when the kernel refused.
  bool sendSignal(int signal) const;

  // Drains both output pipes as data arrives and reaps the child; returns once the child has ended
  // and both pipes are at their end or given up. `reader(pipe, fd)` is called when a pipe is
  // readable; on `endOfStream` or `failed` the parent closes its end of that pipe. A request on
  // `stop` kills the child (SIGKILL), reaps it and closes both pipes at once, even when a
  // grandchild still holds them.
  ExitStatus drainAndWait(const std::function<PipeRead(OutputPipe, int fd)>& reader,
                          std::stop_token stop = {});

  // Blocks until the child has ended and reaps it (the pipes, if any, are left alone).
  ExitStatus wait();

 private:
  ChildProcess() = default;
  void reap(bool block);

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  std::array<UniqueFd, 2> pipes_;
  std::optional<ExitStatus> status_;
};

}  // namespace tolvane::platform
