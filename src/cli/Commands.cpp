#include "cli/Commands.h"

#include "cli/CommandSession.h"
#include "cli/ExitStatus.h"
#include "cli/InfoCommand.h"
#include "cli/ListCommand.h"
#include "cli/RemoteCommands.h"
#include "cli/SizeParser.h"
#include "cli/Terminal.h"
#include "core/remote/RemoteProviders.h"

#include <unistd.h>

#include <limits>
#include <string>
#include <utility>

namespace tolvane::cli {
namespace {

// The place holder of a command whose use case has not arrived yet.
int notYetAvailable(const ParsedCommand& command, const std::string& name) {
  beginCommandSession(command);
  printError("'" + name + "' is not yet available in this build");
  return ExitStatus::failure;
}

}  // namespace

std::int64_t maximumVolumeMegabytes(std::uint64_t physicalMemoryBytes) {
  const auto maximum = static_cast<std::int64_t>(static_cast<long double>(physicalMemoryBytes) * 0.75L / 1048576.0L);
  return maximum < 17 ? 16 : maximum;
}

std::uint64_t physicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

void checkSizeBounds(const VolumeSize& size, std::uint64_t memoryBytes) {
  const std::int64_t maximum = maximumVolumeMegabytes(memoryBytes);
  // A GB size too large for 64 bits is above any maximum.
  const std::int64_t megabytes = size.unit == SizeUnit::GB && size.value > std::numeric_limits<std::int64_t>::max() / 1024
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : size.megabytes();
  if (megabytes < 16) {
    printError("size must be at least 16 MB");
    throw CommandExit(ExitStatus::failure);
  }
  if (megabytes > maximum) {
    printError("size must be at most " + std::to_string(maximum) + " MB (75% of physical RAM)");
    throw CommandExit(ExitStatus::failure);
  }
}

async::Task<int> runListCommand(ListOptions options, ParsedCommand command) {
  co_return co_await ListCommand::execute(options, std::move(command));
}

async::Task<int> runInfoCommand(InfoOptions options, ParsedCommand command) {
  co_return co_await InfoCommand::execute(std::move(options), std::move(command));
}

async::Task<int> runCreateCommand(CreateOptions options, ParsedCommand command) {
  // The size is checked first, before anything else happens; its parse errors reach the entry.
  const VolumeSize size = SizeParser::parse(options.common.size);
  checkSizeBounds(size, physicalMemoryBytes());
  co_return notYetAvailable(command, "create");
}

async::Task<int> runMountCommand(VolumeRefOptions, ParsedCommand command) { co_return notYetAvailable(command, "mount"); }

async::Task<int> runUnmountCommand(UnmountOptions, ParsedCommand command) {
  co_return notYetAvailable(command, "unmount");
}

async::Task<int> runDeleteCommand(DeleteOptions, ParsedCommand command) {
  co_return notYetAvailable(command, "delete");
}

async::Task<int> runRemoteListCommand(GlobalOptions, ParsedCommand) {
  // This command builds no dependencies (no log sinks, no telemetry, no repository).
  co_return runRemoteList(RemoteProviders::all());
}

async::Task<int> runRemoteSetupCommand(RemoteSetupOptions options, ParsedCommand command) {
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
  co_return ExitStatus::failure;
}

}  // namespace tolvane::cli
