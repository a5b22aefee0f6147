#pragma once

#include "observability/Telemetry.h"

#include <nlohmann/json.hpp>

namespace tolvane {

// Telemetry values in the plain form the outside clients take: an absent value becomes null.
[[nodiscard]] nlohmann::json telemetryValueJson(const TelemetryValue& value);
[[nodiscard]] nlohmann::json telemetryPropertiesJson(const OptionalProperties& properties);
// The value's plain description, as crash-report tags carry it ("true", "42", the text, "nil").
[[nodiscard]] std::string telemetryValueDescription(const TelemetryValue& value);

}  // namespace tolvane
