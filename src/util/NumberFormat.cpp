/*
 * Formats numbers with std::to_chars into stack buffers, which keeps the locale out of the result.
 */
#include "util/NumberFormat.h"

#include <array>
#include <charconv>
#include <cmath>

namespace tolvane {

std::string formatFixed(double value, int fractionDigits) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Large enough for any finite double in fixed form with the digits asked for.
  std::array<char, 400> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, fractionDigits < 0 ? 0 : fractionDigits);
  // Empty when the text does not fit: the largest double has 309 digits before the point, so with
  // sign and point 89 fraction digits fill the buffer.
  if (result.ec != std::errc()) return {};
  return std::string(buffer.data(), result.ptr);
}

std::string formatInteger(std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot fail.
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace tolvane
