#include "helper/HelperCommandRunner.h"

#include <exception>
#include <system_error>

namespace tolvane::helper {
namespace {

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

CommandResult runCommand(ProcessRunner& runner, const std::string& executable,
                         const std::vector<std::string>& arguments, int passedFd) {
  ProcessRequest request{.executable = executable, .arguments = arguments};
  if (passedFd >= 0) request.passedDescriptors.push_back({.descriptor = passedFd, .childNumber = kPassedDescriptor});
  try {
    const ProcessResult result = runner.run(request);
    // The tools' own bytes, trimmed only: a message that is not UTF-8 is still worth passing on.
    return {trimmed(result.stdoutData), trimmed(result.stderrData), result.exitCode};
  } catch (const std::system_error& error) {
    return {"", error.code().message(), -1};
  } catch (const std::exception& error) {
    // An output pipe that could not be read: the daemon still answers, with the reason.
    return {"", error.what(), -1};
  }
}

}  // namespace tolvane::helper
