/*
 * Builds the set of objects one command works with, plus the shared steps around privileges and
 * the stored list. `make` starts the session, opens the repository, wraps it in the tool's ports
 * and hands those to the front end; the returned struct points to the same store and reporter as
 * the ports. The privilege and persistence steps turn an exception into one printed line and a
 * `CommandExit`, from which `cliMain` takes the process status without printing again.
 */
#include "cli/CLIDependencies.h"

#include "async/Task.h"
#include "cli/BusyVolumePrompt.h"
#include "cli/CLIFileRevealer.h"
#include "cli/CLISyncScheduler.h"
#include "cli/CommandSession.h"
#include "cli/ExitStatus.h"
#include "cli/Terminal.h"
#include "core/model/ClaimRole.h"
#include "frontend/VolumeHolders.h"
#include "observability/Telemetry.h"
#include "platform/ProcessTerminator.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace tolvane::cli {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<CLIBusyResolver> makeBusyResolver(bool force) {
  const ProcessTerminator terminator{100ms};
  // The terminator is captured by value because the resolver keeps this sender after the function
  // has returned.
  auto signal = [terminator](const std::vector<std::int32_t>& pids, int number) {
    return terminator.terminate(pids, number);
  };
  // Input and output are judged apart: keys come from descriptor 0, while `canRedraw` follows
  // standard output, so piping the output turns off redrawing without changing the input.
  return std::make_shared<CLIBusyResolver>(force, frontend::liveHolderListing(),
                                           std::make_shared<const TerminalInput>(0), std::move(signal), 1000ms,
                                           [](std::string_view text) { printLine(text); },
                                           isStandardOutputTerminal());
}

}  // namespace

CLIDependencies CLIDependencies::make(const ParsedCommand& command, bool force) {
  beginCommandSession(command);

  frontend::Persistence persistence = frontend::Persistence::openDefault();
  // Both arguments are copied, not moved, because the returned struct still needs the list and the
  // repository.
  auto store = std::make_shared<CLIVolumeStore>(persistence.loadedVolumes, persistence.repository);
  auto reporter = std::make_shared<CLIErrorReporter>();
  const frontend::Ports ports{
      .store = store,
      .errorReporter = reporter,
      .scheduler = std::make_shared<CLISyncScheduler>(),
      .revealer = std::make_shared<CLIFileRevealer>(),
      .busyResolver = makeBusyResolver(force),
      .lifecycle = nullptr,
      .selfBypass = nullptr,
      .selection = nullptr,
  };
  const frontend::Options options{
      .claimRole = ClaimRole::cli,
      .privilegeRoute = frontend::PrivilegeRoute::helperOrSudo,
      .volumeBackend = nullptr,
      .runtimeStore = nullptr,
      .claimRoot = std::nullopt,
      .telemetry = TelemetryService::shared(),
  };
  auto frontEnd = std::make_shared<const frontend::FrontEnd>(
      frontend::FrontEnd::build(ports, options, async::currentExecutor()));

  // The store and the reporter can be moved from here because `ports` holds shared pointers of its
  // own.
  return CLIDependencies{
      .volumeRepository = std::move(persistence.repository),
      .volumes = std::move(persistence.loadedVolumes),
      .store = std::move(store),
      .errorReporter = std::move(reporter),
      .runtimeStore = frontEnd->runtimeStore(),
      .frontEnd = frontEnd,
  };
}

void CLIDependencies::preparePrivileges(frontend::PrivilegedStep step, const Volume& volume) const {
  // Standard output is left out of the test, so `tolvane mount X > file` can still ask for a
  // password.
  const bool interactive = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
  try {
    frontEnd->preparePrivileges(step, volume, interactive);
  } catch (const std::exception& error) {
    printError(describeError(error));
    throw CommandExit(ExitStatus::privilegesUnavailable);
  }
}

int CLIDependencies::exitCode(const std::exception& error) { return cli::exitCode(error); }

std::vector<Volume> CLIDependencies::loadVolumes(frontend::VolumeRepository& repository) {
  return frontend::loadVolumes(repository);
}

std::vector<Volume> CLIDependencies::loadVolumes() {
  const auto repository = frontend::openDefaultRepository();
  // A null repository gives an empty list, which callers cannot tell from a repository without
  // volumes.
  return repository ? loadVolumes(*repository) : std::vector<Volume>{};
}

void CLIDependencies::persistVolume(frontend::VolumeRepository& repository, const Uuid& volumeId,
                                    const std::function<void(Volume&)>& change) {
  try {
    (void)repository.updateVolumes(
        [&](frontend::VolumeRepository::Volumes& volumes) { updateVolume(volumes, volumeId, change); });
  } catch (const std::exception& error) {
    printError("failed to persist repository: " + describeError(error));
    throw CommandExit(ExitStatus::failure);
  }
}

void CLIDependencies::updateVolume(std::vector<Volume>& volumes, const Uuid& volumeId,
                                   const std::function<void(Volume&)>& change) {
  // An unknown id is passed over silently, so `persistVolume` reports no failure for it either.
  const auto found = std::find_if(volumes.begin(), volumes.end(), [&](const Volume& v) { return v.id() == volumeId; });
  if (found != volumes.end()) change(*found);
}

}  // namespace tolvane::cli
