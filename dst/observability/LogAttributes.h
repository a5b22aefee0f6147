#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace tolvane {

// One attribute value of a log line. Kept typed so remote sinks can pass numbers on as numbers;
// local sinks render it with `description`.
class LogValue {
 public:
  using Storage = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

  LogValue(std::string text) : value_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  LogValue(std::string_view text) : value_(std::string(text)) {}  // NOLINT
  LogValue(const char* text) : value_(std::string(text)) {}  // NOLINT
  LogValue(bool flag) : value_(flag) {}  // NOLINT
  template <std::signed_integral T>
  LogValue(T number) : value_(static_cast<std::int64_t>(number)) {}  // NOLINT
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  LogValue(T number) : value_(static_cast<std::uint64_t>(number)) {}  // NOLINT
  template <std::floating_point T>
  LogValue(T number) : value_(static_cast<double>(number)) {}  // NOLINT

  [[nodiscard]] const Storage& value() const { return value_; }
  // The plain text form: a text without quotes, a number in decimal (locale-independent),
  // "true"/"false".
  [[nodiscard]] std::string description() const;

  bool operator==(const LogValue&) const = default;

 private:
  Storage value_;
};

// Sorted by key, which is the order the local sinks print them in.
using LogAttributes = std::map<std::string, LogValue, std::less<>>;

// " attributes={a=1, b=2}" (with the leading blank), or "" for no attributes.
[[nodiscard]] std::string attributeSuffix(const LogAttributes& attributes);

}  // namespace tolvane
