#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Standard alphabet with padding.
[[nodiscard]] std::string base64Encode(std::string_view bytes);
// Strict: the standard alphabet, length a multiple of four, padding only at the end, no white
// space, and zero bits where padding leaves unused bits. Anything else gives none.
[[nodiscard]] std::optional<std::string> base64Decode(std::string_view text);

}  // namespace tolvane
