#pragma once

#include "observability/TolvaneError.h"

#include <string>
#include <string_view>

namespace tolvane::app {

// A failure that is not one of ours (a system error, any other exception), wrapped so that it has a
// user text like every reported error: "<action> failed: <description>".
class UncategorizedError final : public TolvaneError {
 public:
  UncategorizedError(std::string originalDescription, std::string actionName);

  [[nodiscard]] const std::string& originalDescription() const { return originalDescription_; }
  [[nodiscard]] const std::string& actionName() const { return actionName_; }

  [[nodiscard]] std::optional<std::string> errorDescription() const override { return std::string(what()); }
  [[nodiscard]] std::string_view typeName() const override { return "UncategorizedError"; }
  // No cases: telemetry files it under the type's name.
  [[nodiscard]] std::string_view caseName() const override { return {}; }

  bool operator==(const UncategorizedError& other) const {
    return originalDescription_ == other.originalDescription_ && actionName_ == other.actionName_;
  }

 private:
  std::string originalDescription_;
  std::string actionName_;
};

}  // namespace tolvane::app
