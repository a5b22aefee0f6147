#pragma once

#include "async/Task.h"
#include "cli/CommandLine.h"
#include "core/model/Volume.h"
#include "core/model/VolumeSize.h"

#include <cstdint>
#include <string>

namespace tolvane::cli::CreateCommand {

// The largest volume in MB: 75 % of `physicalMemoryBytes`, at least 16.
[[nodiscard]] std::int64_t maximumVolumeMegabytes(std::uint64_t physicalMemoryBytes);
// Prints "size must be at least 16 MB" / "size must be at most <max> MB (75% of physical RAM)"
// and ends with 1 when `size` is out of bounds.
void checkSizeBounds(const VolumeSize& size, std::uint64_t physicalMemoryBytes);

// The volume the command registers for the free path `mountPath`: a new id, the options as given
// (periodic saves off every 15 minutes, local storage).
[[nodiscard]] Volume makeVolume(const CreateOptions& options, const VolumeSize& size, const std::string& mountPath);

// `tolvane create PATH --size SIZE [options]`: checks the size, refuses a path that is already
// registered or an unknown "ram://" link, registers the volume, mounts it with the folder's content
// and prints "Created "<name>" mounted at "<path>" (<size>)" and "URL: <link>". A failure the use
// case reported ends with its exit status.
async::Task<int> execute(CreateOptions options, ParsedCommand command);

}  // namespace tolvane::cli::CreateCommand
