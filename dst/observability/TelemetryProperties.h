#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace tolvane {

// A telemetry tag value: text, whole number, Boolean, or an absent optional text (monostate).
using TelemetryValue = std::variant<std::monostate, bool, std::int64_t, std::string>;
// snake_case keys ("helper_code", "reason", "exit_code").
using TelemetryProperties = std::map<std::string, TelemetryValue>;

}  // namespace tolvane
