#pragma once

#include <exception>
#include <string>

namespace tolvane {

// The name an error is filed under by the outside services: a `TolvaneError`'s bare case name;
// for any other exception the name of its type without namespaces ("system_error").
[[nodiscard]] std::string telemetryErrorType(const std::exception& error);

}  // namespace tolvane
