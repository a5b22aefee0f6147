/*
 * Mounts one volume: resolves the reference, prepares privileges, runs the mount use case under a
 * spinner and turns the outcome into a result line or an exit status.
 */
#include "cli/MountCommand.h"

#include "cli/CLIDependencies.h"
#include "cli/CommandSupport.h"
#include "cli/ExitStatus.h"
#include "cli/Terminal.h"

#include <utility>

namespace tolvane::cli::MountCommand {

std::string resultLine(const Volume& volume) {
  std::string line = "Mounted " + inQuotes(volume.name()) + " at " + inQuotes(volume.mountPath());
  if (volume.options.syncEnabled) line += " (restored from snapshot)";
  return line;
}

async::Task<int> execute(VolumeRefOptions options, ParsedCommand command) {
  const CLIDependencies dependencies = CLIDependencies::make(command, false);
  // Must come before the working directory changes, since a reference such as "." depends on it.
  const Volume volume = options.volumeRef.resolve(dependencies.volumes);
  leaveWorkingDirectory();
  dependencies.preparePrivileges();

  Spinner spinner = startSpinner([label = progressLabel("Mounting", volume.name())] { return label; });
  auto mounting = dependencies.useCases.mount->mount(volume, false);
  (void)co_await mounting;
  co_await stopSpinner(std::move(spinner));

  // The mount's own result is discarded; failure is known only from the error reporter, and then
  // no result line is printed.
  if (dependencies.useCases.errorReporter->lastError()) co_return dependencies.useCases.errorReporter->lastExitCode();
  printLine(resultLine(volume));
  co_return ExitStatus::success;
}

}  // namespace tolvane::cli::MountCommand
