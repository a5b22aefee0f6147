#pragma once

#include "async/Task.h"
#include "cli/CommandLine.h"
#include "core/model/Volume.h"

#include <string>

namespace tolvane::cli::MountCommand {

// "Mounted "<name>" at "<path>"", with " (restored from snapshot)" when the volume saves to disk.
[[nodiscard]] std::string resultLine(const Volume& volume);

// Said when the volume's folder was empty or missing and the saved copy was restored in its place.
[[nodiscard]] std::string restoredOverEmptyFolderNote(const Volume& volume);

// `tolvane mount REF`: mounts the registered volume (a path that is a mount point already counts as
// mounted) and prints the result line; a failure the use case reported ends with its exit status.
async::Task<int> execute(VolumeRefOptions options, ParsedCommand command);

}  // namespace tolvane::cli::MountCommand
