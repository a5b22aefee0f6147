#pragma once

#include "observability/TolvaneError.h"

#include <optional>
#include <string>

namespace tolvane {

// sudo would not run a command as root: it needs a password it may not ask for, a terminal, or
// refuses the user outright. `reason` is sudo's own sentence.
class PrivilegeError final : public TolvaneError {
 public:
  enum class Case { unavailable };

  [[nodiscard]] static PrivilegeError unavailable(std::string reason) { return PrivilegeError(std::move(reason)); }

  [[nodiscard]] Case kind() const { return Case::unavailable; }
  [[nodiscard]] const std::string& reason() const { return reason_; }
  // What is wrong with the helper when that is why sudo was needed (see HelperOutage); none when
  // no helper is installed.
  [[nodiscard]] const std::optional<std::string>& helperNotice() const { return helperNotice_; }
  // The same refusal, told after what is wrong with the helper.
  [[nodiscard]] PrivilegeError withHelperNotice(std::string notice) const;

  // "Administrator privileges are required: <reason>. Configure passwordless sudo, ..."; with a
  // helper notice: the notice, then "Without it, tolvane needs administrator privileges through
  // sudo, and sudo refused: <reason>."
  [[nodiscard]] std::optional<std::string> errorDescription() const override;
  // {"privilege_error": "unavailable"}
  [[nodiscard]] std::optional<TelemetryProperties> telemetryProperties() const override;
  [[nodiscard]] std::string_view typeName() const override { return "PrivilegeError"; }
  [[nodiscard]] std::string_view caseName() const override { return "unavailable"; }

  bool operator==(const PrivilegeError& other) const { return reason_ == other.reason_; }

 private:
  explicit PrivilegeError(std::string reason);

  std::string reason_;
  std::optional<std::string> helperNotice_;
};

}  // namespace tolvane
