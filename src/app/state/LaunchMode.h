#pragma once

#include "core/model/RunEnvironment.h"

#include <string_view>

namespace tolvane::app {

// How the app was started: a normal run for the user, a design-time preview, a run driven by UI
// tests, or a run hosting unit tests. Derived from the environment at each use, never stored.
enum class LaunchMode { production, preview, uiTest, unitTest };

// The first that holds: a UI-test run, a preview run, a unit-test run; else production.
[[nodiscard]] LaunchMode launchMode(const RunEnvironment& environment);
// The same for the running process, read now.
[[nodiscard]] LaunchMode currentLaunchMode();

[[nodiscard]] std::string_view launchModeName(LaunchMode mode);

}  // namespace tolvane::app
