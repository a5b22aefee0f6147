#pragma once

#include "platform/ProcessResult.h"
#include "observability/TolvaneError.h"

#include <string>
#include <system_error>

namespace tolvane {

// Reading one of a child's output pipes failed.
class ProcessRunnerError : public TolvaneError {
 public:
  enum class Case { outputReadFailed };

  // `underlyingDescription` is the failure's own sentence (for a system error, its message).
  ProcessRunnerError(ProcessOutputStream stream, std::error_code underlying, std::string underlyingDescription);

  [[nodiscard]] Case kind() const { return Case::outputReadFailed; }
  [[nodiscard]] ProcessOutputStream stream() const { return stream_; }
  [[nodiscard]] std::error_code underlying() const { return underlying_; }
  [[nodiscard]] const std::string& underlyingDescription() const { return underlyingDescription_; }

  [[nodiscard]] std::optional<std::string> errorDescription() const override;
  [[nodiscard]] std::string_view typeName() const override { return "ProcessRunnerError"; }
  [[nodiscard]] std::string_view caseName() const override { return "outputReadFailed"; }

 private:
  ProcessOutputStream stream_;
  std::error_code underlying_;
  std::string underlyingDescription_;
};

}  // namespace tolvane
