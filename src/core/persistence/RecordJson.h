#pragma once

// Typed access for the record files: the value forms that "state.json" and the markers share.

#include "util/DateTime.h"
#include "util/StrictJson.h"
#include "util/Uuid.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::record_json {

[[nodiscard]] inline Uuid requiredUuid(const nlohmann::json& object, std::string_view key) {
  const auto id = Uuid::parse(json::required<std::string>(object, key));
  if (!id) throw JsonShapeError(std::string(key) + " is not a UUID");
  return *id;
}

[[nodiscard]] inline Seconds parseDate(const std::string& text, std::string_view key) {
  const auto date = parseIso8601WholeSeconds(text);
  if (!date) throw JsonShapeError(std::string(key) + " is not a whole-second date");
  return *date;
}

[[nodiscard]] inline Seconds requiredDate(const nlohmann::json& object, std::string_view key) {
  return parseDate(json::required<std::string>(object, key), key);
}

// The case among `cases` whose raw value is the text under `key`; none when the key is absent.
template <typename Enum, std::size_t N>
[[nodiscard]] std::optional<Enum> optionalCase(const nlohmann::json& object, std::string_view key,
                                               const Enum (&cases)[N]) {
  const auto text = json::optional<std::string>(object, key);
  if (!text) return std::nullopt;
  for (const Enum value : cases) {
    if (rawValue(value) == *text) return value;
  }
  throw JsonShapeError(std::string(key) + " has an unknown value");
}

template <typename Enum, std::size_t N>
[[nodiscard]] Enum requiredCase(const nlohmann::json& object, std::string_view key, const Enum (&cases)[N]) {
  const auto value = optionalCase(object, key, cases);
  if (!value) throw JsonShapeError("missing key " + std::string(key));
  return *value;
}

}  // namespace tolvane::record_json
