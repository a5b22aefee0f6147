#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence.
[[nodiscard]] bool isValidUtf8(std::string_view bytes);

// Bytes as UTF-8 text where every maximal invalid subpart becomes U+FFFD, so a file name that is
// not UTF-8 still shows as a name instead of vanishing.
[[nodiscard]] std::string decodeUtf8Lossy(std::string_view bytes);

// Valid UTF-8 text without leading and trailing white space and line breaks (tab, LF, VT, FF, CR,
// U+0085 and the Unicode space and separator characters).
[[nodiscard]] std::string_view trimmingWhitespaceAndNewlines(std::string_view utf8);

}  // namespace tolvane
