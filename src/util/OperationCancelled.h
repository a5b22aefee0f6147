#pragma once

#include <exception>

namespace tolvane {

// Thrown by a blocking core operation whose std::stop_token was requested while it ran (or before
// it started). Callers treat it as "stopped on request", never as a failure to report.
class OperationCancelled : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override { return "operation cancelled"; }
};

}  // namespace tolvane
