#pragma once

#include "platform/ChildProcess.h"
#include "platform/ProcessResult.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvane {

using platform::EnvironmentOverlay;

// One short-lived program run: what to start, with which environment and which of the caller's
// descriptors.
struct ProcessRequest {
  // An absolute path; the program is never looked up in PATH.
  std::string executable{};
  std::vector<std::string> arguments{};
  // Variables set in, or replacing those of, the calling process's environment; none means the
  // inherited environment.
  std::optional<EnvironmentOverlay> environment{};
  // Descriptors of the caller the child gets at given numbers (a held folder the child reaches as
  // /proc/self/fd/3); no other descriptor of the caller reaches the child.
  std::vector<platform::PassedDescriptor> passedDescriptors{};
};

// Runs a short-lived program to its end and hands back its status and output. Blocks the calling
// thread; the async layer moves calls off the main thread. A non-zero exit status is no failure.
// Throws std::system_error when the program cannot be started and ProcessRunnerError when an
// output pipe cannot be read.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  virtual ProcessResult run(const ProcessRequest& request) = 0;

 protected:
  ProcessRunner() = default;
  ProcessRunner(const ProcessRunner&) = default;
  ProcessRunner& operator=(const ProcessRunner&) = default;
};

}  // namespace tolvane
