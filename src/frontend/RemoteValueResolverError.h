#pragma once

#include "observability/TolvaneError.h"

#include <string>

namespace tolvane::frontend {

// A required provider value was given neither as an option, nor in the environment, nor at the
// prompt.
class RemoteValueResolverError final : public TolvaneError {
 public:
  enum class Case { requiredFieldMissing };

  [[nodiscard]] static RemoteValueResolverError requiredFieldMissing(std::string key) {
    return RemoteValueResolverError(std::move(key));
  }

  [[nodiscard]] Case kind() const { return Case::requiredFieldMissing; }
  [[nodiscard]] const std::string& key() const { return key_; }

  // "missing required value for '<key>'"
  [[nodiscard]] std::optional<std::string> errorDescription() const override;
  [[nodiscard]] std::string_view typeName() const override { return "RemoteValueResolverError"; }
  [[nodiscard]] std::string_view caseName() const override { return "requiredFieldMissing"; }

  bool operator==(const RemoteValueResolverError& other) const { return key_ == other.key_; }

 private:
  explicit RemoteValueResolverError(std::string key);

  std::string key_;
};

}  // namespace tolvane::frontend
