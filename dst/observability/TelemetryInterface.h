#pragma once

#include <string_view>

namespace tolvane::TelemetryInterface {

// The "interface" property of analytics events: which front end sent them.
inline constexpr std::string_view gui = "gui";
inline constexpr std::string_view cli = "cli";

}  // namespace tolvane::TelemetryInterface
