#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::app {

// A size in whole megabytes as the size editor shows it: below 1024 "<m> MB" (zero and negative
// counts too); a whole number of gigabytes "<g> GB"; otherwise the gigabytes with exactly one
// fraction digit in the given locale's number format ("1.5 GB", German "1,5 GB", 2047 MB gives
// "2.0 GB"). The one locale-dependent number of the app; the integers stay plain digits.
// `localeName` is a locale identifier such as "en_US" or "de_DE".
[[nodiscard]] std::string formatMegabytes(std::int64_t megabytes, std::string_view localeName);

}  // namespace tolvane::app
