/*
 * Covers how the program learns in what setting it runs and which values were fixed at build time.
 * RunEnvironment takes a lookup function for variables and an optional terminal probe, so the
 * switch cases can feed it a map. RunEnvironment::current() reads the real process environment
 * instead, and one test changes CLI_TESTING there. The BuildSettings tests look at the constants
 * directly.
 */
#include "core/model/BuildSettings.h"
#include "core/model/RunEnvironment.h"
#include "observability/TelemetryInterface.h"

#include <gtest/gtest.h>

#include <map>

namespace tolvane {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

// The returned object owns the map through the lambda, so nothing has to outlive it. A missing
// name gives nullopt, which keeps it distinct from a variable that is set. The transparent
// std::less<> in Variables lets find take the string_view without building a std::string.
RunEnvironment environmentWith(Variables variables) {
  return RunEnvironment([variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  });
}

TEST(RunEnvironment, Switches) {
  struct Case {
    Variables variables;
    bool uiTesting, unitTesting, cliTesting, preview, testing, runningNormally;
  };
  // TOLVANE_UI_TESTING and CLI_TESTING count only as exactly "1": "true", "1 " and "yes" switch
  // nothing on. The testing flag is uiTesting or unitTesting, and runningNormally is false under
  // testing or preview. cliTesting feeds neither, so CLI_TESTING alone still leaves a normal run.
  // Either Xcode variable is enough for preview.
  const Case cases[] = {
      {.variables = {},
       .uiTesting = false,
       .unitTesting = false,
       .cliTesting = false,
       .preview = false,
       .testing = false,
       .runningNormally = true},
      {.variables = {{"TOLVANE_UI_TESTING", "true"}},
       .uiTesting = false,
       .unitTesting = false,
       .cliTesting = false,
       .preview = false,
       .testing = false,
       .runningNormally = true},
      {.variables = {{"TOLVANE_UI_TESTING", "1 "}},
       .uiTesting = false,
       .unitTesting = false,
       .cliTesting = false,
       .preview = false,
       .testing = false,
       .runningNormally = true},
      {.variables = {{"TOLVANE_UI_TESTING", "1"}},
       .uiTesting = true,
       .unitTesting = false,
       .cliTesting = false,
       .preview = false,
       .testing = true,
       .runningNormally = false},
      {.variables = {{"XCTestConfigurationFilePath", ""}},
       .uiTesting = false,
       .unitTesting = true,
       .cliTesting = false,
       .preview = false,
       .testing = true,
       .runningNormally = false},
      {.variables = {{"XCTestConfigurationFilePath", "/x.xctestconfiguration"}},
       .uiTesting = false,
       .unitTesting = true,
       .cliTesting = false,
       .preview = false,
       .testing = true,
       .runningNormally = false},
      {.variables = {{"CLI_TESTING", "1"}},
       .uiTesting = false,
       .unitTesting = false,
       .cliTesting = true,
       .preview = false,
       .testing = false,
       .runningNormally = true},
      {.variables = {{"CLI_TESTING", "yes"}},
       .uiTesting = false,
       .unitTesting = false,
       .cliTesting = false,
       .preview = false,
       .testing = false,
       .runningNormally = true},
      {.variables = {{"XCODE_RUNNING_FOR_PREVIEWS", "1"}},
       .uiTesting = false,
       .unitTesting = false,
       .cliTesting = false,
       .preview = true,
       .testing = false,
       .runningNormally = false},
      {.variables = {{"XCODE_RUNNING_FOR_PLAYGROUNDS", "1"}},
       .uiTesting = false,
       .unitTesting = false,
       .cliTesting = false,
       .preview = true,
       .testing = false,
       .runningNormally = false},
      {.variables = {{"XCODE_RUNNING_FOR_PREVIEWS", "0"}, {"XCODE_RUNNING_FOR_PLAYGROUNDS", "1"}},
       .uiTesting = false,
       .unitTesting = false,
       .cliTesting = false,
       .preview = true,
       .testing = false,
       .runningNormally = false},
      {.variables = {{"CLI_TESTING", "1"}, {"TOLVANE_UI_TESTING", "1"}},
       .uiTesting = true,
       .unitTesting = false,
       .cliTesting = true,
       .preview = false,
       .testing = true,
       .runningNormally = false},
  };
  for (const auto& c : cases) {
    // environmentWith takes its map by value, so c.variables is still whole for the trace below.
    const auto environment = environmentWith(c.variables);
    std::string trace;
    for (const auto& [name, value] : c.variables) trace += name + "=" + value + " ";
    // Holds until the end of this loop pass and adds the variables to each failure message, since
    // the flags alone would not tell the cases apart.
    SCOPED_TRACE(trace);
    EXPECT_EQ(environment.isUITesting(), c.uiTesting);
    EXPECT_EQ(environment.isUnitTesting(), c.unitTesting);
    EXPECT_EQ(environment.isCLITesting(), c.cliTesting);
    EXPECT_EQ(environment.isPreview(), c.preview);
    EXPECT_EQ(environment.isTesting(), c.testing);
    EXPECT_EQ(environment.isRunningNormally(), c.runningNormally);
  }
}

TEST(RunEnvironment, ReadsTheProcessEnvironmentEachTime) {
  // One object serves all three checks, so caching the variable at construction or on first read
  // would fail here. The variable is cleared first because the test process may have inherited it,
  // and cleared last so that later tests in the process don't see it.
  const auto environment = RunEnvironment::current();
  ::unsetenv("CLI_TESTING");
  EXPECT_FALSE(environment.isCLITesting());
  ::setenv("CLI_TESTING", "1", 1);
  EXPECT_TRUE(environment.isCLITesting());
  ::unsetenv("CLI_TESTING");
  EXPECT_FALSE(environment.isCLITesting());
}

TEST(RunEnvironment, LiveTerminalAndBuildNames) {
  // The second argument replaces the terminal check, so the result doesn't depend on how the tests
  // are started.
  EXPECT_TRUE(RunEnvironment([](std::string_view) { return std::nullopt; }, [] { return true; }).isLiveTerminal());
  EXPECT_FALSE(RunEnvironment([](std::string_view) { return std::nullopt; }, [] { return false; }).isLiveTerminal());
  const auto environment = RunEnvironment::current();
  EXPECT_EQ(environment.privacyPolicyURL(), EnvironmentVariables::PRIVACY_POLICY_URL);
  EXPECT_EQ(environment.runtimeEnvironment(), EnvironmentVariables::RUNTIME_ENVIRONMENT);
}

TEST(BuildSettings, AnalyticsHostFallsBackToTheDefaultEndpoint) {
  EXPECT_EQ(EnvironmentVariables::analyticsAPIHost("", "https://eu.example"), "https://eu.example");
  EXPECT_EQ(EnvironmentVariables::analyticsAPIHost("https://proxy.example", "https://eu.example"),
            "https://proxy.example");
  // The expected value is derived from the two build constants by the same rule, so the check
  // holds whichever of them the build selects.
  EXPECT_EQ(EnvironmentVariables::analyticsAPIHost(), EnvironmentVariables::ANALYTICS_API_HOST.empty()
                                                          ? EnvironmentVariables::ANALYTICS_DEFAULT_API_HOST
                                                          : EnvironmentVariables::ANALYTICS_API_HOST);
  EXPECT_EQ(TelemetryInterface::gui, "gui");
  EXPECT_EQ(TelemetryInterface::cli, "cli");
}

TEST(BuildSettings, DefaultBuildHasNoEndpointsAndItsOwnVersion) {
  // The tests run against the default configuration: nothing is sent anywhere.
  for (auto setting : {EnvironmentVariables::ANALYTICS_PROJECT_TOKEN, EnvironmentVariables::ANALYTICS_API_HOST,
                       EnvironmentVariables::ANALYTICS_DEFAULT_API_HOST, EnvironmentVariables::CRASH_REPORT_DSN,
                       EnvironmentVariables::ANALYTICS_FEEDBACK_SURVEY_URL, EnvironmentVariables::HELP_CENTER_URL,
                       EnvironmentVariables::APPCAST_FEED_URL}) {
    EXPECT_EQ(setting, "");
  }
  EXPECT_EQ(EnvironmentVariables::HELPER_SOCKET_PATH, "/run/tolvane/helper.sock");
  // Only the presence of a version and the end of the resource path are checked, so a version bump
  // or another install prefix passes. The socket path above must match in full.
  EXPECT_FALSE(EnvironmentVariables::VERSION.empty());
  EXPECT_TRUE(EnvironmentVariables::RESOURCE_DIR.ends_with("/tolvane"));
}

}  // namespace
}  // namespace tolvane
