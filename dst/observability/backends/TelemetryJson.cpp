/*
 * Turns telemetry values into JSON or plain text by visiting the variant, with the branch for each
 * stored type chosen at compile time.
 */
#include "observability/backends/TelemetryJson.h"

#include <string>
#include <type_traits>

namespace tolvane {

nlohmann::json telemetryValueJson(const TelemetryValue& value) {
  return std::visit(
      [](const auto& stored) -> nlohmann::json {
        if constexpr (std::is_same_v<std::decay_t<decltype(stored)>, std::monostate>) {
          return nullptr;
        } else {
          return stored;
        }
      },
      value);
}

nlohmann::json telemetryPropertiesJson(const OptionalProperties& properties) {
  nlohmann::json object = nlohmann::json::object();
  // No properties gives `{}`, not null, so the caller gets an object either way.
  if (!properties) return object;
  for (const auto& [key, value] : *properties) object[key] = telemetryValueJson(value);
  return object;
}

std::string telemetryValueDescription(const TelemetryValue& value) {
  return std::visit(
      [](const auto& stored) -> std::string {
        using T = std::decay_t<decltype(stored)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "nil";
        } else if constexpr (std::is_same_v<T, bool>) {
          // Needs its own branch ahead of the last one, where `std::to_string` would turn true
          // into "1".
          return stored ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return stored;
        } else {
          return std::to_string(stored);
        }
      },
      value);
}

}  // namespace tolvane
