#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// The MD5 digest of `bytes` as 32 lower-case hexadecimal digits. A name, not a protection: used
// where a stable short label for a text is wanted (remote names), never for security.
[[nodiscard]] std::string md5Hex(std::string_view bytes);

}  // namespace tolvane
