#pragma once

#include "observability/TelemetryProperties.h"

#include <string>

namespace tolvane {

// A named group of values sent along with a reported error (for example which use case failed).
struct ErrorContext {
  std::string key;
  TelemetryProperties value;

  // Key "useCase"; value `extra` plus "name" = `name`, unless `extra` brings its own "name".
  [[nodiscard]] static ErrorContext useCase(std::string name, TelemetryProperties extra = {});

  bool operator==(const ErrorContext&) const = default;
};

}  // namespace tolvane
