/*
 * Escapes byte by byte, so a multi-byte UTF-8 character becomes several escapes.
 */
#include "util/PercentEncoding.h"

namespace tolvane {

std::string percentEncode(std::string_view bytes, std::string_view allowed) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    if (allowed.find(c) != std::string_view::npos) {
      out.push_back(c);
      continue;
    }
    // Unsigned first: a negative char would index before the digit table.
    const auto b = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string fileUrl(std::string_view path) { return "file://" + percentEncode(path, kUrlPathAllowedCharacters); }

}  // namespace tolvane
