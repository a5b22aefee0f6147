#pragma once

#include <compare>
#include <optional>

namespace tolvane {

// How serious a log line is. The raw values are stable: remote sinks map them to their own levels.
enum class LogSeverity : int { debug = 0, info = 1, warning = 2, error = 3, fatal = 4 };

// Ordered by raw value, so `severity < threshold` reads as "below the threshold".
constexpr std::strong_ordering operator<=>(LogSeverity lhs, LogSeverity rhs) {
  return static_cast<int>(lhs) <=> static_cast<int>(rhs);
}

// The case for 0 to 4, none for anything else.
[[nodiscard]] constexpr std::optional<LogSeverity> logSeverityFromRaw(int raw) {
  if (raw < 0 || raw > 4) return std::nullopt;
  return static_cast<LogSeverity>(raw);
}

// Whether a line may leave the machine. `private_` lines reach standard error and the log file,
// never a remote sink. (The trailing underscore only dodges the C++ keywords.)
enum class LogPrivacy { public_, private_ };

}  // namespace tolvane
