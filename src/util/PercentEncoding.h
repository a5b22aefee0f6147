#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// The characters left as they are, pinned here rather than taken from a platform table.
// RFC 3986 unreserved characters:
inline constexpr std::string_view kUnreservedCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
// What a URL host may hold unescaped: unreserved, sub-delims, ":" and the IP-literal brackets.
inline constexpr std::string_view kUrlHostAllowedCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:[]";

// Every byte not in `allowed` becomes "%XX" (upper-case hexadecimal).
[[nodiscard]] std::string percentEncode(std::string_view bytes, std::string_view allowed);

}  // namespace tolvane
