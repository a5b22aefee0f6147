#pragma once

#include <cstdint>
#include <string>

namespace tolvane {

// A byte count for users, the way file sizes are shown: decimal multiples (1 KB = 1000 bytes),
// "bytes" below a kilobyte, no decimals for KB, one for MB, two from GB on, trailing zeros
// dropped, always a number (0 gives "0 bytes"). Locale-independent.
//   1 -> "1 byte", 999 -> "999 bytes", 1500 -> "2 KB", 12'300'000 -> "12.3 MB",
//   1'073'741'824 -> "1.07 GB", 2'000'000'000 -> "2 GB".
[[nodiscard]] std::string formatByteCount(std::int64_t bytes);

}  // namespace tolvane
