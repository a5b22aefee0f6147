#include "util/ByteCountFormat.h"

#include "util/NumberFormat.h"

#include <array>
#include <charconv>
#include <string_view>

namespace tolvane {
namespace {

struct Unit {
  std::string_view name;
  double bytes;
  int fractionDigits;
};

constexpr std::array<Unit, 6> kUnits{{
    {"KB", 1e3, 0},
    {"MB", 1e6, 1},
    {"GB", 1e9, 2},
    {"TB", 1e12, 2},
    {"PB", 1e15, 2},
    {"EB", 1e18, 2},
}};

// The number a formatted text shows (from_chars, unlike strtod, ignores the locale).
double shownValue(const std::string& text) {
  double shown = 0;
  std::from_chars(text.data(), text.data() + text.size(), shown);
  return shown;
}

std::string withoutTrailingZeros(std::string text) {
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

std::string formatByteCount(std::int64_t bytes) {
  // The magnitude as unsigned, so INT64_MIN has one too.
  const std::uint64_t magnitude =
      bytes < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
  if (magnitude < 1000) {
    return formatInteger(bytes) + (magnitude == 1 ? " byte" : " bytes");
  }
  const double value = static_cast<double>(magnitude);
  std::size_t index = 0;
  while (index + 1 < kUnits.size() && value >= kUnits[index + 1].bytes) ++index;
  std::string number;
  for (;; ++index) {
    const Unit& unit = kUnits[index];
    number = withoutTrailingZeros(formatFixed(value / unit.bytes, unit.fractionDigits));
    // 999,999 bytes rounds to "1000 KB": show it as the next unit instead.
    if (index + 1 >= kUnits.size() || shownValue(number) < 1000) break;
  }
  return (bytes < 0 ? "-" : "") + number + " " + std::string(kUnits[index].name);
}

}  // namespace tolvane
