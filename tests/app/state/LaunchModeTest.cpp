/*
 * Checks which launch mode is chosen from a set of environment variables. Each row of a table
 * gives the variables and the mode expected for them, and the row's map answers the lookups in
 * place of the process environment.
 */
#include "app/state/LaunchMode.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace tolvane::app {
namespace {

struct LaunchCase {
  const char* what;
  // The transparent comparator lets find take the string_view name without building a string
  // first.
  std::map<std::string, std::string, std::less<>> environment;
  LaunchMode expected;
};

LaunchMode modeOf(const std::map<std::string, std::string, std::less<>>& variables) {
  // An absent name gives nullopt, unlike one set to an empty string; the rows with an empty unit
  // test path depend on that difference.
  return launchMode(RunEnvironment([&](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  }));
}

// UI testing is tried first, then previews or playgrounds, then unit testing, with production when
// none matches. The first two need exactly 1, so "01", " 1" and "true" do not count, whereas the
// unit test variable counts when merely present, even empty.
TEST(LaunchModeTest, FirstMatchingRunOfTheEnvironmentWins) {
  const LaunchCase cases[] = {
      {"empty environment", {}, LaunchMode::production},
      {"UI testing 1", {{"TOLVANE_UI_TESTING", "1"}}, LaunchMode::uiTest},
      {"UI testing true", {{"TOLVANE_UI_TESTING", "true"}}, LaunchMode::production},
      {"UI testing 01", {{"TOLVANE_UI_TESTING", "01"}}, LaunchMode::production},
      {"UI testing blank 1", {{"TOLVANE_UI_TESTING", " 1"}}, LaunchMode::production},
      {"UI testing empty", {{"TOLVANE_UI_TESTING", ""}}, LaunchMode::production},
      {"previews 1", {{"XCODE_RUNNING_FOR_PREVIEWS", "1"}}, LaunchMode::preview},
      {"playgrounds 1", {{"XCODE_RUNNING_FOR_PLAYGROUNDS", "1"}}, LaunchMode::preview},
      {"previews true", {{"XCODE_RUNNING_FOR_PREVIEWS", "true"}}, LaunchMode::production},
      {"previews 0, playgrounds 1",
       {{"XCODE_RUNNING_FOR_PREVIEWS", "0"}, {"XCODE_RUNNING_FOR_PLAYGROUNDS", "1"}},
       LaunchMode::preview},
      {"unit test configuration path", {{"XCTestConfigurationFilePath", "/tmp/x"}}, LaunchMode::unitTest},
      {"empty unit test configuration path", {{"XCTestConfigurationFilePath", ""}}, LaunchMode::unitTest},
      {"UI testing before unit testing",
       {{"TOLVANE_UI_TESTING", "1"}, {"XCTestConfigurationFilePath", ""}},
       LaunchMode::uiTest},
      {"UI testing before previews",
       {{"TOLVANE_UI_TESTING", "1"}, {"XCODE_RUNNING_FOR_PREVIEWS", "1"}},
       LaunchMode::uiTest},
      {"previews before unit testing",
       {{"XCODE_RUNNING_FOR_PREVIEWS", "1"}, {"XCTestConfigurationFilePath", "/tmp/x"}},
       LaunchMode::preview},
      {"a UI testing value other than 1 leaves unit testing",
       {{"TOLVANE_UI_TESTING", "true"}, {"XCTestConfigurationFilePath", ""}},
       LaunchMode::unitTest},
  };
  for (const auto& c : cases) {
    // Comparing names instead of enum values makes a failed row print readable words.
    EXPECT_EQ(launchModeName(modeOf(c.environment)), launchModeName(c.expected)) << c.what;
  }
}

}  // namespace
}  // namespace tolvane::app
