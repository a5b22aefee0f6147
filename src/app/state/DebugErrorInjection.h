#pragma once

#include "usecases/ErrorReporting.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::app {

inline constexpr std::string_view kDebugReportErrorsVariable = "TOLVANE_DEBUG_REPORT_ERRORS";

// The whole text as a decimal count: an optional "+" or "-", then one or more digits, and no
// overflow of 64 bits. Anything else (blanks, an empty text, other characters) is none.
[[nodiscard]] std::optional<std::int64_t> parseDebugErrorCount(std::string_view text);

// Reports `count` made-up creation failures ("errortoken1", "errortoken2", ...) under "Creating
// Tolvane", not silent, so a UI-test run can exercise the alert queue. Nothing below 1.
void injectDebugErrors(std::int64_t count, ErrorReporting& reporter);

}  // namespace tolvane::app
