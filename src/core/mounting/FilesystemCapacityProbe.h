#pragma once

#include "core/model/VolumeCapacity.h"

#include <optional>
#include <string>

namespace tolvane::FilesystemCapacityProbe {

// Total and free bytes of the file system that holds `path` (statvfs: blocks and blocks available
// to unprivileged users, times the fragment size). None when the query fails or the total is 0.
[[nodiscard]] std::optional<VolumeCapacity> read(const std::string& path);

}  // namespace tolvane::FilesystemCapacityProbe
