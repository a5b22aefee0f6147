#pragma once

#include "helper_protocol/HelperIdentity.h"
#include "core/model/ReservedPathCheck.h"

#include <string_view>

namespace tolvane::frontend {

// Where no volume may be mounted: the folders where sandboxed apps keep their data.
using ::tolvane::ReservedPathCheck;

// The app's own identifier: its session-bus name ("com.marbleth.tolvane").
inline constexpr std::string_view kAppID = HelperIdentity::appBundleID;

}  // namespace tolvane::frontend
