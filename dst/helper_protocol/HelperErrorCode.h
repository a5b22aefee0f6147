#pragma once

#include <cstdint>
#include <optional>

namespace tolvane {

// The integer code every helper reply that carries one uses; the message beside it says why.
enum class HelperErrorCode : std::int64_t {
  success = 0,
  failed = 1,
  fullDiskAccessRequired = 2,
  reservedLocation = 3,
};

// 0 to 3 give their case; any other value gives none.
[[nodiscard]] constexpr std::optional<HelperErrorCode> helperErrorCodeFrom(std::int64_t raw) {
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<HelperErrorCode>(raw);
}

[[nodiscard]] constexpr std::int64_t rawValue(HelperErrorCode code) { return static_cast<std::int64_t>(code); }

}  // namespace tolvane
