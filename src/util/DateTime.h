#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Points in time as the system keeps them: milliseconds since the epoch, UTC. Volumes, the SQLite
// repository, logs and telemetry carry milliseconds, so a value equals its stored copy.
using Timestamp = std::chrono::sys_time<std::chrono::milliseconds>;
// Record files (state and markers) carry whole seconds.
using Seconds = std::chrono::sys_seconds;

// The current time, cut to milliseconds.
[[nodiscard]] Timestamp nowTimestamp();

// "2025-03-01T17:04:05.250Z".
[[nodiscard]] std::string iso8601String(Timestamp time);
// Exactly the form above (fraction of 1 to 9 digits, kept to milliseconds; "Z" or "+hh:mm");
// a text without a fraction, or anything else, gives none.
[[nodiscard]] std::optional<Timestamp> parseIso8601(std::string_view text);

// "2025-03-14T09:26:53Z".
[[nodiscard]] std::string iso8601WholeSeconds(Seconds time);
// Exactly the form above; a text with a fraction gives none.
[[nodiscard]] std::optional<Seconds> parseIso8601WholeSeconds(std::string_view text);

}  // namespace tolvane
