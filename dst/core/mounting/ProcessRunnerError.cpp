/*
 * Reports that a command's output stream could not be read, joining the stream's name and the
 * underlying description into one message.
 */
#include "core/mounting/ProcessRunnerError.h"

namespace tolvane {

ProcessRunnerError::ProcessRunnerError(ProcessOutputStream stream, std::error_code underlying,
                                       std::string underlyingDescription)
    : stream_(stream), underlying_(underlying), underlyingDescription_(std::move(underlyingDescription)) {
  // Built in the body because errorDescription() needs stream_ and underlyingDescription_ already
  // set.
  setWhat(*errorDescription());
}

std::optional<std::string> ProcessRunnerError::errorDescription() const {
  return "Could not read the command's " + std::string(rawValue(stream_)) + ": " + underlyingDescription_;
}

}  // namespace tolvane
