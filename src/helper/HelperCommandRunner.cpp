#include "helper/HelperCommandRunner.h"

#include "util/Strings.h"

#include <exception>
#include <system_error>

namespace tolvane::helper {
CommandResult runCommand(ProcessRunner& runner, const std::string& executable,
                         const std::vector<std::string>& arguments, int passedFd) {
  ProcessRequest request{.executable = executable, .arguments = arguments};
  if (passedFd >= 0) request.passedDescriptors.push_back({.descriptor = passedFd, .childNumber = kPassedDescriptor});
  try {
    const ProcessResult result = runner.run(request);
    // The tools' own bytes, trimmed only: a message that is not UTF-8 is still worth passing on.
    return {std::string(trimmed(result.stdoutData)), std::string(trimmed(result.stderrData)), result.exitCode};
  } catch (const std::system_error& error) {
    return {"", error.code().message(), -1};
  } catch (const std::exception& error) {
    // An output pipe that could not be read: the daemon still answers, with the reason.
    return {"", error.what(), -1};
  }
}

}  // namespace tolvane::helper
