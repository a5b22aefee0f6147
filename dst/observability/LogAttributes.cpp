/*
 * Renders typed attribute values as text for a log line, choosing the form by the type the variant
 * holds.
 */
#include "observability/LogAttributes.h"

#include <array>
#include <charconv>

namespace tolvane {

namespace {

// Without a format argument `std::to_chars` writes the shortest text that reads back as the same
// double, so 0.1 gives "0.1"; 64 characters are ample for that and for 64-bit integers.
template <typename T>
std::string numberText(T number) {
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  if (ec != std::errc()) return "?";
  return std::string(buffer.data(), end);
}

}  // namespace

std::string LogValue::description() const {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return value;
        } else if constexpr (std::is_same_v<T, bool>) {
          // Needs its own branch, because `std::to_chars` is deleted for bool.
          return value ? "true" : "false";
        } else {
          return numberText(value);
        }
      },
      value_);
}

std::string attributeSuffix(const LogAttributes& attributes) {
  if (attributes.empty()) return {};
  std::string text = " attributes={";
  bool first = true;
  for (const auto& [key, value] : attributes) {
    if (!first) text += ", ";
    first = false;
    text += key;
    text += '=';
    text += value.description();
  }
  text += '}';
  return text;
}

}  // namespace tolvane
