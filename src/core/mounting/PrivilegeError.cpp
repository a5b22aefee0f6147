#include "core/mounting/PrivilegeError.h"

namespace tolvane {

PrivilegeError::PrivilegeError(std::string reason) : reason_(std::move(reason)) { setWhat(*errorDescription()); }

PrivilegeError PrivilegeError::withHelperNotice(std::string notice) const {
  PrivilegeError copy(reason_);
  copy.helperNotice_ = std::move(notice);
  copy.setWhat(*copy.errorDescription());
  return copy;
}

std::optional<std::string> PrivilegeError::errorDescription() const {
  if (helperNotice_) {
    return *helperNotice_ + " Without it, tolvane needs administrator privileges through sudo, and sudo refused: " +
           reason_ + ".";
  }
  return "Administrator privileges are required: " + reason_ + ". " +
         "Configure passwordless sudo, run tolvane in a terminal so it can prompt for your password, " +
         "or install the helper (`sudo ./scripts/install.sh` in Tolvane's source folder).";
}

std::optional<TelemetryProperties> PrivilegeError::telemetryProperties() const {
  return TelemetryProperties{{"privilege_error", std::string("unavailable")}};
}

}  // namespace tolvane
