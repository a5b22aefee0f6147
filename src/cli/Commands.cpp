/*
 * Routes a parsed command to its coroutine and gives back the exit status. runCommand picks the
 * options that belong to the command's tag and passes them on with the whole parsed command. The
 * local volume commands hand both to their own execute, while remote setup, unset and info begin
 * the session here and then call a plain function for the status.
 */
#include "cli/Commands.h"

#include "cli/CommandSession.h"
#include "cli/CreateCommand.h"
#include "cli/DeleteCommand.h"
#include "cli/ExitStatus.h"
#include "cli/InfoCommand.h"
#include "cli/ListCommand.h"
#include "cli/MountCommand.h"
#include "cli/RemoteCommands.h"
#include "cli/UnmountCommand.h"
#include "frontend/RemoteStorage.h"

#include <utility>

namespace tolvane::cli {

// Options and command are taken by value, so the coroutine frame owns them and a suspended command
// does not depend on the caller's objects.
async::Task<int> runListCommand(ListOptions options, ParsedCommand command) {
  co_return co_await ListCommand::execute(options, std::move(command));
}

async::Task<int> runInfoCommand(InfoOptions options, ParsedCommand command) {
  co_return co_await InfoCommand::execute(std::move(options), std::move(command));
}

async::Task<int> runCreateCommand(CreateOptions options, ParsedCommand command) {
  co_return co_await CreateCommand::execute(std::move(options), std::move(command));
}

async::Task<int> runMountCommand(VolumeRefOptions options, ParsedCommand command) {
  co_return co_await MountCommand::execute(std::move(options), std::move(command));
}

async::Task<int> runUnmountCommand(UnmountOptions options, ParsedCommand command) {
  co_return co_await UnmountCommand::execute(std::move(options), std::move(command));
}

async::Task<int> runDeleteCommand(DeleteOptions options, ParsedCommand command) {
  co_return co_await DeleteCommand::execute(std::move(options), std::move(command));
}

async::Task<int> runRemoteListCommand(GlobalOptions, ParsedCommand) {
  // This command builds no dependencies (no log sinks, no telemetry, no repository).
  co_return runRemoteList(frontend::bundledProviders());
}

async::Task<int> runRemoteSetupCommand(RemoteSetupOptions options, ParsedCommand command) {
  // The session comes first so that the log sinks are in place before the live environment is
  // built and used.
  beginCommandSession(command);
  co_return runRemoteSetup(options, RemoteCommandEnvironment::live());
}

async::Task<int> runRemoteUnsetCommand(VolumeRefOptions options, ParsedCommand command) {
  beginCommandSession(command);
  co_return runRemoteUnset(options.volumeRef, RemoteCommandEnvironment::live());
}

async::Task<int> runRemoteInfoCommand(VolumeRefOptions options, ParsedCommand command) {
  beginCommandSession(command);
  co_return runRemoteInfo(options.volumeRef, RemoteCommandEnvironment::live());
}

// `command` is copied into each call, not moved: the order in which arguments are initialised is
// not fixed, so a move could empty the options before the first parameter is copied from them.
async::Task<int> runCommand(ParsedCommand command) {
  switch (command.command) {
    case Command::list: co_return co_await runListCommand(command.list, command);
    case Command::info: co_return co_await runInfoCommand(command.info, command);
    case Command::create: co_return co_await runCreateCommand(command.create, command);
    case Command::mount: co_return co_await runMountCommand(command.mount, command);
    case Command::unmount: co_return co_await runUnmountCommand(command.unmount, command);
    case Command::deleteVolume: co_return co_await runDeleteCommand(command.deleteVolume, command);
    case Command::remoteList: co_return co_await runRemoteListCommand(command.remoteList, command);
    case Command::remoteSetup: co_return co_await runRemoteSetupCommand(command.remoteSetup, command);
    case Command::remoteUnset: co_return co_await runRemoteUnsetCommand(command.remoteUnset, command);
    case Command::remoteInfo: co_return co_await runRemoteInfoCommand(command.remoteInfo, command);
  }
  // Reached only when the tag holds none of the named enumerators.
  co_return ExitStatus::failure;
}

}  // namespace tolvane::cli
