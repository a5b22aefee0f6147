/*
 * Sorts a run into one launch mode by questioning the environment in a fixed order, and gives each
 * mode a name.
 */
#include "app/state/LaunchMode.h"

namespace tolvane::app {

LaunchMode launchMode(const RunEnvironment& environment) {
  // The first match wins: an environment that is both a UI test and a preview counts as uiTest.
  if (environment.isUITesting()) return LaunchMode::uiTest;
  if (environment.isPreview()) return LaunchMode::preview;
  if (environment.isUnitTesting()) return LaunchMode::unitTest;
  return LaunchMode::production;
}

LaunchMode currentLaunchMode() { return launchMode(RunEnvironment::current()); }

std::string_view launchModeName(LaunchMode mode) {
  switch (mode) {
    case LaunchMode::production:
      return "production";
    case LaunchMode::preview:
      return "preview";
    case LaunchMode::uiTest:
      return "uiTest";
    case LaunchMode::unitTest:
      return "unitTest";
  }
  return "production";
}

}  // namespace tolvane::app
