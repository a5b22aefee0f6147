#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane {

// Unit of a volume size. The raw value is both the JSON form and the display text.
enum class SizeUnit { MB, GB };

inline constexpr std::array<SizeUnit, 2> kAllSizeUnits{SizeUnit::MB, SizeUnit::GB};

[[nodiscard]] constexpr std::string_view rawValue(SizeUnit unit) {
  return unit == SizeUnit::GB ? "GB" : "MB";
}

[[nodiscard]] constexpr std::int64_t megabytesPerUnit(SizeUnit unit) {
  return unit == SizeUnit::GB ? 1024 : 1;
}

// Exact text: "MB" or "GB"; lower-case spellings and anything else give none.
[[nodiscard]] constexpr std::optional<SizeUnit> sizeUnitFromRawValue(std::string_view text) {
  if (text == "MB") return SizeUnit::MB;
  if (text == "GB") return SizeUnit::GB;
  return std::nullopt;
}

}  // namespace tolvane
