#pragma once

#include "async/Task.h"
#include "cli/CommandLine.h"
#include "core/model/Volume.h"

#include <functional>
#include <string>
#include <vector>

namespace tolvane::cli::ListCommand {

// Whether a path is currently the root of a mounted file system.
using MountPointTest = std::function<bool(const std::string& path)>;

// The table of `volumes` in their order: "URL", "SIZE", "STATE" ("mounted" / "unmounted", as
// `isMountPoint` says of the mount path at this moment), "MOUNT PATH". Without `all`, only the
// mounted ones. With no row, only the header line.
[[nodiscard]] std::string renderTable(const std::vector<Volume>& volumes, bool all, const MountPointTest& isMountPoint);

// `tolvane list`: loads the repository, probes each mount path and prints the table. Always 0.
async::Task<int> execute(ListOptions options, ParsedCommand command);

}  // namespace tolvane::cli::ListCommand
