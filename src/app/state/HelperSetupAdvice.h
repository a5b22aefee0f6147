#pragma once

#include "app/state/HelperServiceController.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::app {

// What the setup window says when the helper cannot be made ready the usual way, and what the user
// can do about it: every state that would otherwise leave the setup without a way on.
struct HelperSetupAdvice {
  // What to type in a terminal; the unit's short name, as `systemctl` accepts it.
  static constexpr std::string_view kUnmaskCommand = "sudo systemctl unmask com.marbleth.tolvane.helper";
  static constexpr std::string_view kEnableCommand = "sudo systemctl enable --now com.marbleth.tolvane.helper";

  // The note under the helper's step for a state that needs the user; none for the others.
  [[nodiscard]] static std::optional<std::string> forStatus(const HelperServiceStatus& status);
  // Why "Enable Helper Service" cannot help in this state (its tooltip while disabled); none when
  // it can.
  [[nodiscard]] static std::optional<std::string_view> enableBlockedReason(HelperServiceStatus::Kind kind);
  // What a failed "Enable Helper Service" means and what to do: the prompt dismissed, polkit
  // refusing or absent, pkexec missing, or systemctl's own error.
  [[nodiscard]] static std::string registrationFailed(const std::exception_ptr& failure);

  // The texts, one per state.
  [[nodiscard]] static std::string masked();
  // With the helper's installed program in the command.
  [[nodiscard]] static std::string withoutSystemd(std::string_view helperProgram);
  [[nodiscard]] static std::string startedByHand();
  [[nodiscard]] static std::string unknownState(std::string_view systemctlWord);
};

}  // namespace tolvane::app
