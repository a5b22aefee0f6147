#pragma once

#include <cstdint>
#include <string>

namespace tolvane::frontend {

// How many bytes a volume uses. `live` (the volume is mounted): what its tmpfs reports as used
// (statvfs), when our tmpfs is really mounted at `path`; otherwise, and when the query fails, the
// size of the folder's content (hidden items left out; 0 for a missing folder). Blocking: it may
// walk the whole folder, so call it off the main executor.
[[nodiscard]] std::int64_t measureVolumeUsage(const std::string& path, bool live);

}  // namespace tolvane::frontend
