/*
 * Picks the name by the error's dynamic type, so a `TolvaneError` passed as a plain
 * `std::exception` still gives its case name.
 */
#include "observability/CaseName.h"

#include "observability/TolvaneError.h"

namespace tolvane {

std::string caseName(const std::exception& error) {
  if (const auto* tolvaneError = dynamic_cast<const TolvaneError*>(&error)) {
    return std::string(tolvaneError->caseName());
  }
  return error.what();
}

}  // namespace tolvane
