#pragma once

#include "util/DateTime.h"

#include <string>

namespace tolvane {

// A date and time for user texts, in one fixed form that does not follow the process locale:
// "2025-03-14 09:26", in the local time zone (TZ), to the minute.
[[nodiscard]] std::string formatDisplayDateTime(Timestamp time);

}  // namespace tolvane
