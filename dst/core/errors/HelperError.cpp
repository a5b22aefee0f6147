/*
 * Reads the text, telemetry code and case name of an error out of its variant by visiting the
 * active case.
 */
#include "core/errors/HelperError.h"

#include "core/errors/CaseNameOf.h"

namespace tolvane {

// `message()` reads the already initialised `value_`, not the moved-from argument.
HelperError::HelperError(Case value) : value_(std::move(value)) { setWhat(message()); }

const std::string& HelperError::message() const {
  return std::visit([](const auto& c) -> const std::string& { return c.message; }, value_);
}

std::optional<TelemetryProperties> HelperError::telemetryProperties() const {
  // One overload per case, so a case added to the variant does not compile until it gets a code
  // here.
  struct Code {
    const char* operator()(const FullDiskAccessRequired&) const { return "fda_required"; }
    const char* operator()(const ReservedLocation&) const { return "reserved_location"; }
    const char* operator()(const HelperRefused&) const { return "helper_refused"; }
    const char* operator()(const TransportFailure&) const { return "transport_failure"; }
  };
  return TelemetryProperties{{"helper_code", std::string(std::visit(Code{}, value_))}};
}

std::string_view HelperError::caseName() const { return caseNameOf(value_); }

}  // namespace tolvane
