#pragma once

#include "async/Task.h"
#include "cli/CommandLine.h"
#include "core/model/VolumeSize.h"

#include <cstdint>

namespace tolvane::cli {

// Runs the parsed command on the loop executor and gives its exit status. A command may also end
// by throwing CommandExit (after printing its message) or another error (printed by the entry as
// "Error: ..." with status 1).
async::Task<int> runCommand(ParsedCommand command);

// The volume commands, one function each. Their bodies arrive with the use cases; until then they
// run their own argument checks, say that the command is not yet available and end with 1.
async::Task<int> runListCommand(ListOptions options, ParsedCommand command);
async::Task<int> runInfoCommand(InfoOptions options, ParsedCommand command);
async::Task<int> runCreateCommand(CreateOptions options, ParsedCommand command);
async::Task<int> runMountCommand(VolumeRefOptions options, ParsedCommand command);
async::Task<int> runUnmountCommand(UnmountOptions options, ParsedCommand command);
async::Task<int> runDeleteCommand(DeleteOptions options, ParsedCommand command);
async::Task<int> runRemoteListCommand(GlobalOptions options, ParsedCommand command);
async::Task<int> runRemoteSetupCommand(RemoteSetupOptions options, ParsedCommand command);
async::Task<int> runRemoteUnsetCommand(VolumeRefOptions options, ParsedCommand command);
async::Task<int> runRemoteInfoCommand(VolumeRefOptions options, ParsedCommand command);

// The largest volume in MB: 75 % of `physicalMemoryBytes`, at least 16.
[[nodiscard]] std::int64_t maximumVolumeMegabytes(std::uint64_t physicalMemoryBytes);
// Prints "size must be at least 16 MB" / "size must be at most <max> MB (75% of physical RAM)"
// and ends with 1 when `size` is out of bounds.
void checkSizeBounds(const VolumeSize& size, std::uint64_t physicalMemoryBytes);
[[nodiscard]] std::uint64_t physicalMemoryBytes();

}  // namespace tolvane::cli
