/*
 * An immutable-looking value of a case and a reason, made through the two static factories because
 * the constructor is private, with the case selecting both the description and the case name.
 */
#pragma once

#include "observability/TolvaneError.h"

#include <string>

namespace tolvane {

// Why a write to the secret store had no effect.
class SecretStoreError final : public TolvaneError {
 public:
  enum class Case { keyUnavailable, saveFailed };

  [[nodiscard]] static SecretStoreError keyUnavailable(std::string reason);
  [[nodiscard]] static SecretStoreError saveFailed(std::string reason);

  [[nodiscard]] Case kind() const { return case_; }
  [[nodiscard]] const std::string& reason() const { return reason_; }

  [[nodiscard]] std::optional<std::string> errorDescription() const override;
  [[nodiscard]] std::string_view typeName() const override { return "SecretStoreError"; }
  [[nodiscard]] std::string_view caseName() const override;

  // Two errors are equal only when case and reason text both match, so the same case with
  // different wording compares unequal.
  bool operator==(const SecretStoreError& other) const { return case_ == other.case_ && reason_ == other.reason_; }

 private:
  SecretStoreError(Case kind, std::string reason);

  Case case_;
  std::string reason_;
};

}  // namespace tolvane
