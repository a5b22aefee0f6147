/*
 * Words a sudo refusal for the user, choosing the advice by what can help: the helper's state if
 * known, else an administrator or a password. The what() text is set from errorDescription(), so
 * it has to be set again whenever a field that feeds it changes.
 */
#include "core/mounting/PrivilegeError.h"

namespace tolvane {
namespace {

// sudo's sentences for a user it refuses whatever the password.
bool refusesUser(const std::string& reason) {
  for (const char* phrase : {"may not run sudo", "is not in the sudoers file", "is not allowed to execute"}) {
    if (reason.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

PrivilegeError::PrivilegeError(std::string reason) : reason_(std::move(reason)) { setWhat(*errorDescription()); }

// Builds a new error from the bare reason, so an earlier notice is replaced, not added to, and
// this object stays as it was.
PrivilegeError PrivilegeError::withHelperNotice(std::string notice) const {
  PrivilegeError copy(reason_);
  copy.helperNotice_ = std::move(notice);
  copy.setWhat(*copy.errorDescription());
  return copy;
}

std::optional<std::string> PrivilegeError::errorDescription() const {
  // The notice comes first and already says what to do about the helper, so the install advice is
  // left out.
  if (helperNotice_) {
    return *helperNotice_ + " Without it, tolvane needs administrator privileges through sudo, and sudo refused: " +
           reason_ + ".";
  }
  const std::string install = "install the helper (`sudo ./scripts/install.sh` in Tolvane's source folder)";
  if (refusesUser(reason_)) {
    // No password and no terminal helps a user sudo refuses.
    return "Administrator privileges are required: " + reason_ + ". " + "Ask an administrator to " + install +
           " or to let you use sudo.";
  }
  return "Administrator privileges are required: " + reason_ + ". " +
         "Configure passwordless sudo, run tolvane in a terminal so it can prompt for your password, " + "or " +
         install + ".";
}

// Reports just the fixed case name; sudo's sentence, which can hold user and host names, stays
// out.
std::optional<TelemetryProperties> PrivilegeError::telemetryProperties() const {
  return TelemetryProperties{{"privilege_error", std::string("unavailable")}};
}

}  // namespace tolvane
