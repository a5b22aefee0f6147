/*
 * Builds a context by adding the name to the caller's properties and moving them in.
 */
#include "observability/ErrorContext.h"

namespace tolvane {

ErrorContext ErrorContext::useCase(std::string name, TelemetryProperties extra) {
  extra.try_emplace("name", std::move(name));
  return ErrorContext{"useCase", std::move(extra)};
}

}  // namespace tolvane
