#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// A 128-bit identifier. Parses either case, prints upper case (the stored and wire form).
class Uuid {
 public:
  Uuid() = default;
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // "8-4-4-4-12" hexadecimal digits; anything else gives none.
  [[nodiscard]] static std::optional<Uuid> parse(std::string_view text);
  // A random version-4 identifier from the system's cryptographic generator.
  [[nodiscard]] static Uuid random();

  [[nodiscard]] std::string string() const;
  [[nodiscard]] const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace tolvane

template <>
struct std::hash<tolvane::Uuid> {
  std::size_t operator()(const tolvane::Uuid& id) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
