#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// "%XX" escapes (either case of hex digit) become their bytes. None when a "%" is not followed by
// two hexadecimal digits or when the decoded bytes are not well-formed UTF-8.
[[nodiscard]] std::optional<std::string> percentDecode(std::string_view text);

}  // namespace tolvane
