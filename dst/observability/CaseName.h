#pragma once

#include <exception>
#include <string>

namespace tolvane {

// The bare case name of an error value, as telemetry receives it: a `TolvaneError`'s `caseName`
// (written out by each error type, without payload); for any other exception its description.
[[nodiscard]] std::string caseName(const std::exception& error);

}  // namespace tolvane
