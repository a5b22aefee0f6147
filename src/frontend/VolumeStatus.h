#pragma once

#include "core/model/Volume.h"
#include "core/model/VolumeCapacity.h"

#include <optional>
#include <string>

namespace tolvane::frontend {

// Whether `path` is the root of a mounted file system at this moment (the mount table's answer).
[[nodiscard]] bool isMountPoint(const std::string& path);
// Whether the volume's folder is mounted at this moment.
[[nodiscard]] bool isMounted(const Volume& volume);
// Whether the volume's folder is missing or holds nothing a save carries (the ignored system entries
// aside): at mount such a folder never replaces the saved copy, which is restored instead.
[[nodiscard]] bool folderHoldsNothing(const Volume& volume);
// Total and free bytes of the file system at the volume's folder; none when the query fails. Read it
// only for a mounted volume: otherwise it measures the file system the folder lies on.
[[nodiscard]] std::optional<VolumeCapacity> capacity(const Volume& volume);

}  // namespace tolvane::frontend
