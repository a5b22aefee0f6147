#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// The ASCII white space: space, tab, line feed, carriage return, vertical tab, form feed.
inline constexpr std::string_view kAsciiWhitespace = " \t\n\r\v\f";

// `text` without the leading and trailing characters of `blanks` (ASCII white space by default).
// Bytes are compared as they are: for Unicode white space see trimmingWhitespaceAndNewlines.
[[nodiscard]] std::string_view trimmed(std::string_view text, std::string_view blanks = kAsciiWhitespace);

// `text` with the ASCII letters A to Z lowered; every other byte, UTF-8 included, stays. The same
// in every locale (for matching program output and identifiers; for user text see caseFolded).
[[nodiscard]] std::string asciiLowercased(std::string_view text);

}  // namespace tolvane
