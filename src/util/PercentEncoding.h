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

// What a URL path may hold unescaped: unreserved, sub-delims, ":", "@" and "/".
inline constexpr std::string_view kUrlPathAllowedCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/";

// Every byte not in `allowed` becomes "%XX" (upper-case hexadecimal).
[[nodiscard]] std::string percentEncode(std::string_view bytes, std::string_view allowed);

// "file://" and the path, percent-encoded as a URL path (blanks, "#", "?", "%" and every non-ASCII
// byte escaped), so the result is always a usable file URL.
[[nodiscard]] std::string fileUrl(std::string_view path);

}  // namespace tolvane
