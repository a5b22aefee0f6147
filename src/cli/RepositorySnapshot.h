#pragma once

#include "core/model/Volume.h"
#include "core/persistence/VolumeRepository.h"

#include <vector>

namespace tolvane::cli {

// The volume list a read-only command works on: the repository's list, or the empty list (after
// the error log line "Failed to load repository: <description>. Starting with empty list.") when
// the repository cannot be opened or read.
[[nodiscard]] std::vector<Volume> loadRegisteredVolumes(VolumeRepository& repository);
// The same for the repository at its default place in the data directory.
[[nodiscard]] std::vector<Volume> loadRegisteredVolumes();

}  // namespace tolvane::cli
