#pragma once

#include "platform/ProcessResult.h"
#include "platform/ChildProcess.h"

#include <string>
#include <vector>

namespace tolvane {

using platform::EnvironmentOverlay;

// Runs a short-lived program to its end and hands back its status and output. Blocks the calling
// thread; the async layer moves calls off the main thread. A non-zero exit status is no failure.
// Throws std::system_error when the program cannot be started and ProcessRunnerError when an
// output pipe cannot be read.
//
// An implementation may override only the plain form; the environment form then ignores the
// environment. (Subclasses that override one form add `using ProcessRunner::run;`.)
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  virtual ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments) = 0;
  // `environment`: variables set in, or replacing those of, the calling process's environment;
  // none means the inherited environment.
  virtual ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                            const std::optional<EnvironmentOverlay>& environment) {
    (void)environment;
    return run(executable, arguments);
  }

 protected:
  ProcessRunner() = default;
  ProcessRunner(const ProcessRunner&) = default;
  ProcessRunner& operator=(const ProcessRunner&) = default;
};

}  // namespace tolvane
