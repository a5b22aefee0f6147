#pragma once

#include "core/model/ProcessContext.h"

#include <functional>
#include <string_view>

namespace tolvane {

// Which kind of run this is, read from the process environment each time it is asked. "Set to
// 1" means the variable exists and its value is exactly the text "1".
class RunEnvironment {
 public:
  explicit RunEnvironment(EnvironmentLookup environment, std::function<bool()> isStandardErrorTerminal = {});
  // The real process: getenv and isatty(2).
  [[nodiscard]] static RunEnvironment current();

  // TOLVANE_UI_TESTING set to 1.
  [[nodiscard]] bool isUITesting() const;
  // XCTestConfigurationFilePath set, to anything.
  [[nodiscard]] bool isUnitTesting() const;
  // CLI_TESTING set to 1.
  [[nodiscard]] bool isCLITesting() const;
  // XCODE_RUNNING_FOR_PREVIEWS or XCODE_RUNNING_FOR_PLAYGROUNDS set to 1.
  [[nodiscard]] bool isPreview() const;
  // Unit or UI test (a command-line test run does not count).
  [[nodiscard]] bool isTesting() const;
  [[nodiscard]] bool isRunningNormally() const;
  // Standard error is a terminal.
  [[nodiscard]] bool isLiveTerminal() const;
  // The build configuration name ("RELEASE" in a shipped build).
  [[nodiscard]] std::string_view runtimeEnvironment() const;
  [[nodiscard]] std::string_view privacyPolicyURL() const;

 private:
  [[nodiscard]] bool isSetToOne(std::string_view name) const;

  EnvironmentLookup environment_;
  std::function<bool()> isStandardErrorTerminal_;
};

}  // namespace tolvane
