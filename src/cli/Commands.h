#pragma once

#include "async/Task.h"
#include "cli/CommandLine.h"

namespace tolvane::cli {

// Runs the parsed command on the loop executor and gives its exit status. A command may also end
// by throwing CommandExit (after printing its message) or another error (printed by the entry as
// "tolvane: ..." with status 1).
async::Task<int> runCommand(ParsedCommand command);

// The commands, one function each.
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

}  // namespace tolvane::cli
