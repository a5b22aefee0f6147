/*
 * Decodes in one pass, then checks the whole result as UTF-8, because one character may be spread
 * over several escapes, as in "%C3%A9".
 */
#include "util/PercentDecoding.h"

#include <unicode/ustring.h>

namespace tolvane {
namespace {

int percentHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isWellFormedUtf8(const std::string& bytes) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // Preflight only: counts UTF-16 units and reports ill-formed input.
  u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  // With no room to write, an overflow is the normal outcome for well-formed text; empty text ends
  // in the not-terminated warning.
  return status == U_BUFFER_OVERFLOW_ERROR || status == U_ZERO_ERROR || status == U_STRING_NOT_TERMINATED_WARNING;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" fails here (2 >= 2), "%41" passes (2 < 3).
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = percentHexDigit(text[i + 1]);
    const int low = percentHexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    // Skips the two digits, the loop skips the "%": "%41" gives 4 * 16 + 1 = 65, "A".
    i += 2;
  }
  if (!isWellFormedUtf8(out)) return std::nullopt;
  return out;
}

}  // namespace tolvane
