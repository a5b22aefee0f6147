#pragma once

#include <optional>
#include <string_view>

namespace tolvane {

// Which kind of process claims a volume for saving and unmounting. The raw value names the
// claimant in lock files and in the busy error's text.
enum class ClaimRole { app, cli, helperJob };

[[nodiscard]] constexpr std::string_view rawValue(ClaimRole role) {
  switch (role) {
    case ClaimRole::app: return "app";
    case ClaimRole::cli: return "cli";
    case ClaimRole::helperJob: return "helperJob";
  }
  return "app";
}

// Exact text match; any other text gives no role.
[[nodiscard]] constexpr std::optional<ClaimRole> claimRoleFromRawValue(std::string_view text) {
  if (text == "app") return ClaimRole::app;
  if (text == "cli") return ClaimRole::cli;
  if (text == "helperJob") return ClaimRole::helperJob;
  return std::nullopt;
}

}  // namespace tolvane
