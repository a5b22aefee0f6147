#pragma once

#include "core/model/VolumeProcess.h"

#include <functional>
#include <string>
#include <vector>

namespace tolvane::frontend {

// The processes other than this one that hold files, or their working directory, on the file
// system mounted at `mountPath`. Blocking (it runs lsof): call it off the main executor. Throws
// when the listing fails.
using HolderListing = std::function<std::vector<VolumeProcess>(const std::string& mountPath)>;

// The live listing: lsof through the system process runner, this process left out.
[[nodiscard]] HolderListing liveHolderListing();

}  // namespace tolvane::frontend
