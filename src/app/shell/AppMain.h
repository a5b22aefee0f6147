#pragma once

#include <string_view>

namespace tolvane::app {

// The app's process from the first line of main() to its exit code: "--version" answered before Qt
// starts (so it needs no display), then the Qt application, the one main executor, the object graph
// and the event loop.
[[nodiscard]] int runApp(int argc, char** argv, std::string_view version);

}  // namespace tolvane::app
