#pragma once

#include <cstdint>
#include <string>

namespace tolvane {

// Numbers for user texts, independent of the process locale (the app runs under the user's
// locale): a point as decimal separator, no grouping, C rounding (2.5 gives "2", exact halves of
// the binary value go to even, as printf does).
[[nodiscard]] std::string formatFixed(double value, int fractionDigits);
[[nodiscard]] std::string formatInteger(std::int64_t value);

}  // namespace tolvane
