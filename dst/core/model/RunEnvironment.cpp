/*
 * Answers questions about the kind of run by querying the injected lookup on every call, so
 * nothing is cached. The terminal check is injected the same way, and the last two accessors
 * return build settings instead.
 */
#include "core/model/RunEnvironment.h"

#include "core/model/BuildSettings.h"

#include <unistd.h>

namespace tolvane {

RunEnvironment::RunEnvironment(EnvironmentLookup environment, std::function<bool()> isStandardErrorTerminal)
    : environment_(std::move(environment)), isStandardErrorTerminal_(std::move(isStandardErrorTerminal)) {
  // An empty function is replaced here, because calling it in `isLiveTerminal` would throw.
  if (!isStandardErrorTerminal_) isStandardErrorTerminal_ = [] { return ::isatty(STDERR_FILENO) == 1; };
}

RunEnvironment RunEnvironment::current() { return RunEnvironment(processEnvironmentValue); }

// An unset variable is an empty optional, which never equals "1"; "true" and "01" fail too.
bool RunEnvironment::isSetToOne(std::string_view name) const { return environment_(name) == "1"; }

bool RunEnvironment::isUITesting() const { return isSetToOne("TOLVANE_UI_TESTING"); }

bool RunEnvironment::isUnitTesting() const { return environment_("XCTestConfigurationFilePath").has_value(); }

bool RunEnvironment::isCLITesting() const { return isSetToOne("CLI_TESTING"); }

bool RunEnvironment::isPreview() const {
  return isSetToOne("XCODE_RUNNING_FOR_PREVIEWS") || isSetToOne("XCODE_RUNNING_FOR_PLAYGROUNDS");
}

bool RunEnvironment::isTesting() const { return isUnitTesting() || isUITesting(); }

// CLI_TESTING is not consulted, so a run with only that variable set still counts as normal.
bool RunEnvironment::isRunningNormally() const { return !isUnitTesting() && !isUITesting() && !isPreview(); }

bool RunEnvironment::isLiveTerminal() const { return isStandardErrorTerminal_(); }

std::string_view RunEnvironment::runtimeEnvironment() const { return EnvironmentVariables::RUNTIME_ENVIRONMENT; }

std::string_view RunEnvironment::privacyPolicyURL() const { return EnvironmentVariables::PRIVACY_POLICY_URL; }

}  // namespace tolvane
