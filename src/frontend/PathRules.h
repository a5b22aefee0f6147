#pragma once

#include <string_view>

namespace tolvane::frontend {

// The app's own identifier: its session-bus name ("com.marbleth.tolvane").
extern const std::string_view kAppID;

}  // namespace tolvane::frontend
