/*
 * Splits the text by code point into a number and a unit in one pass, then checks the number
 * before the unit. Failures leave as a `ParseError` whose kind names the cause.
 */
#include "cli/SizeParser.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdint>

namespace tolvane::cli {
namespace {

// `bytes` is a view into the parsed text and is valid only as long as that text.
struct CodePoint {
  UChar32 value;
  std::string_view bytes;
};

// Code points of `text`; an invalid byte stands for itself (and is neither digit nor space).
std::vector<CodePoint> codePoints(std::string_view text) {
  std::vector<CodePoint> points;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  while (offset < length) {
    const int32_t start = offset;
    UChar32 c = 0;
    // Moves `offset` past what it read and sets `c` negative for an invalid sequence, so the loop
    // always advances.
    U8_NEXT(bytes, offset, length, c);
    points.push_back({c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start))});
  }
  return points;
}

// The two ICU tests differ: the first accepts no-break spaces, the second adds control separators
// such as U+001C.
bool isWhitespace(UChar32 c) { return c >= 0 && (u_isUWhiteSpace(c) || u_isWhitespace(c)); }

// Wider than 0-9: "²" has the value 2 and counts as a number, while "½" is 0.5 and ends up in the
// unit.
bool hasWholeNumberValue(UChar32 c) {
  if (c < 0) return false;
  const double value = u_getNumericValue(c);
  return value != U_NO_NUMERIC_VALUE && value >= 0 && std::floor(value) == value;
}

std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

SizeParser::ParseError SizeParser::ParseError::malformed(std::string input) {
  // The message is built before `input` is moved into the payload; the other order could quote an
  // emptied string.
  const std::string text = "cannot parse size '" + input + "' (expected forms: 512MB, 1GB, 2G)";
  return ParseError(Case::malformed, std::move(input), text);
}

SizeParser::ParseError SizeParser::ParseError::unknownUnit(std::string unit) {
  const std::string text = "unknown unit '" + unit + "' (use MB or GB)";
  return ParseError(Case::unknownUnit, std::move(unit), text);
}

SizeParser::ParseError SizeParser::ParseError::empty() { return ParseError(Case::empty, {}, "size is empty"); }

SizeParser::ParseError SizeParser::ParseError::nonPositive() {
  return ParseError(Case::nonPositive, {}, "size must be positive");
}

VolumeSize SizeParser::parse(std::string_view text) {
  auto points = codePoints(text);
  std::size_t first = 0;
  std::size_t last = points.size();
  while (first < last && isWhitespace(points[first].value)) ++first;
  while (last > first && isWhitespace(points[last - 1].value)) --last;
  if (first == last) throw ParseError::empty();

  std::string number;
  std::string unit;
  for (std::size_t i = first; i < last; ++i) {
    const CodePoint& point = points[i];
    if (hasWholeNumberValue(point.value)) {
      // A number may not resume after the unit has begun, so "2G5" is malformed, while "1 024 mb"
      // collects "1024" and "mb".
      if (!unit.empty()) throw ParseError::malformed(std::string(text));
      number += point.bytes;
    } else if (isWhitespace(point.value)) {
      continue;
    } else {
      // A sign lands here too: "-5MB" gives the number "5" and the unit "-MB", reported as an
      // unknown unit.
      unit += point.bytes;
    }
  }
  if (number.empty()) throw ParseError::malformed(std::string(text));

  // Only 0-9 parse: other digits (and overflow) fail here, as a non-positive size.
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() || value <= 0) throw ParseError::nonPositive();

  const std::string upper = upperAscii(unit);
  if (upper == "MB" || upper == "M") return VolumeSize{value, SizeUnit::MB};
  if (upper == "GB" || upper == "G") return VolumeSize{value, SizeUnit::GB};
  // There is no default unit: "512" is malformed, though "0" has already failed above as
  // non-positive.
  if (unit.empty()) throw ParseError::malformed(std::string(text));
  throw ParseError::unknownUnit(unit);
}

}  // namespace tolvane::cli
