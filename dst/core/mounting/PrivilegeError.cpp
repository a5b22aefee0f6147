/*
 * Composes the error for missing administrator privileges: the constructor stores the reason and
 * hands the full message, with its remedies, to setWhat.
 */
#include "core/mounting/PrivilegeError.h"

namespace tolvane {

// errorDescription() reads reason_, so it may run only after the member is initialised.
PrivilegeError::PrivilegeError(std::string reason) : reason_(std::move(reason)) { setWhat(*errorDescription()); }

std::optional<std::string> PrivilegeError::errorDescription() const {
  return "Administrator privileges are required: " + reason_ + ". " +
         "Configure passwordless sudo, run tolvane in a terminal so it can prompt for your password, " +
         "or install the helper from Tolvane.app.";
}

std::optional<TelemetryProperties> PrivilegeError::telemetryProperties() const {
  return TelemetryProperties{{"privilege_error", std::string("unavailable")}};
}

}  // namespace tolvane
