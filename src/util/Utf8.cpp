#include "util/Utf8.h"

#include <cstdint>

namespace tolvane {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at `pos` and advances `pos`. On an invalid sequence it advances past the
// maximal invalid subpart only (at least one byte) and returns kInvalid.
char32_t decodeOne(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    ++pos;
    return kInvalid;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 1; k < length; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return kInvalid;
    }
    const std::uint8_t b = byte(i);
    const std::uint8_t lo = k == 1 ? low : 0x80;
    const std::uint8_t hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) {
      pos = i;
      return kInvalid;
    }
    value = (value << 6) | (b & 0x3F);
  }
  pos = i;
  return value;
}

bool isWhitespaceOrNewline(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (decodeOne(bytes, pos) == kInvalid) return false;
  }
  return true;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    if (decodeOne(bytes, pos) == kInvalid) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    out.append(bytes.substr(start, pos - start));
  }
  return out;
}

std::string_view trimmingWhitespaceAndNewlines(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    std::size_t next = begin;
    if (!isWhitespaceOrNewline(decodeOne(utf8, next))) break;
    begin = next;
  }
  // Walk forward to find where the trailing white space starts; UTF-8 cannot be decoded backwards
  // safely without re-synchronising, and outputs are small enough.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < utf8.size()) {
    const char32_t c = decodeOne(utf8, pos);
    if (!isWhitespaceOrNewline(c)) end = pos;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace tolvane
