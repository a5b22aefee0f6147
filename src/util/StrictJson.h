#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvane {

// A JSON document whose shape is not what the decoder needs: a missing required key, or a present
// key holding a value of the wrong type.
class JsonShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Typed access that checks before it converts: nlohmann's own `get<std::int64_t>()` accepts 15.7
// and silently cuts it, these do not.
namespace json {

template <typename T>
[[nodiscard]] T as(const nlohmann::json& value, std::string_view what);

template <>
inline std::string as<std::string>(const nlohmann::json& value, std::string_view what) {
  if (!value.is_string()) throw JsonShapeError(std::string(what) + " is not a string");
  return value.get<std::string>();
}

template <>
inline bool as<bool>(const nlohmann::json& value, std::string_view what) {
  if (!value.is_boolean()) throw JsonShapeError(std::string(what) + " is not a Boolean");
  return value.get<bool>();
}

template <>
inline std::int64_t as<std::int64_t>(const nlohmann::json& value, std::string_view what) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
      throw JsonShapeError(std::string(what) + " is out of range");
    }
    return value.get<std::int64_t>();
  }
  // A float with no fraction (for example 16.0, as some encoders write whole numbers) is accepted.
  // Its range is checked before it is converted: converting a double outside [-2^63, 2^63) is
  // undefined behaviour, and a stored file may hold 1e30.
  if (value.is_number_float()) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    const double d = value.get<double>();
    if (d != std::trunc(d)) throw JsonShapeError(std::string(what) + " is not a whole number");
    if (!(d >= -kTwoTo63 && d < kTwoTo63)) throw JsonShapeError(std::string(what) + " is out of range");
    return static_cast<std::int64_t>(d);
  }
  throw JsonShapeError(std::string(what) + " is not a whole number");
}

template <>
inline double as<double>(const nlohmann::json& value, std::string_view what) {
  if (!value.is_number()) throw JsonShapeError(std::string(what) + " is not a number");
  return value.get<double>();
}

// The value under `key` of an object; none when the key is absent or null; an error when present
// with another type.
template <typename T>
[[nodiscard]] std::optional<T> optional(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) throw JsonShapeError("not an object");
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return as<T>(*it, key);
}

// The value under `key`; an error when absent, null or of another type.
template <typename T>
[[nodiscard]] T required(const nlohmann::json& object, std::string_view key) {
  auto value = optional<T>(object, key);
  if (!value) throw JsonShapeError("missing key " + std::string(key));
  return *std::move(value);
}

}  // namespace json
}  // namespace tolvane
