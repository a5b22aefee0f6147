/*
 * Picks a short name for an exception: the case name of a `TolvaneError`, its type name if that is
 * empty, or else the demangled dynamic type passed through `tagName`.
 */
#include "observability/backends/ErrorType.h"

#include "observability/Logging.h"
#include "observability/TolvaneError.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tolvane {

std::string telemetryErrorType(const std::exception& error) {
  if (const auto* ours = dynamic_cast<const TolvaneError*>(&error)) {
    const std::string_view name = ours->caseName();
    if (!name.empty()) return std::string(name);
    return std::string(ours->typeName());
  }
  const char* mangled = typeid(error).name();
  int status = 0;
  // The demangler allocates with malloc, so its result is released with `free`.
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                        &std::free);
  return tagName(status == 0 && demangled ? demangled.get() : mangled);
}

}  // namespace tolvane
