#include "cli/MountCommand.h"

#include "cli/CLIDependencies.h"
#include "cli/CommandSupport.h"
#include "cli/ExitStatus.h"
#include "cli/Terminal.h"
#include "frontend/VolumeStatus.h"

#include <utility>

namespace tolvane::cli::MountCommand {

std::string resultLine(const Volume& volume) {
  std::string line = "Mounted " + inQuotes(volume.name()) + " at " + inQuotes(volume.mountPath());
  if (volume.options.syncEnabled) line += " (restored from snapshot)";
  return line;
}

std::string restoredOverEmptyFolderNote(const Volume& volume) {
  return "the folder " + inQuotes(volume.mountPath()) + " was empty or missing, so " + inQuotes(volume.name()) +
         " was restored from its saved copy (an empty folder never replaces the saved copy).";
}

async::Task<int> execute(VolumeRefOptions options, ParsedCommand command) {
  const CLIDependencies dependencies = CLIDependencies::make(command, false);
  const Volume volume = options.volumeRef.resolve(dependencies.volumes);
  leaveWorkingDirectory();
  // A path that is mounted already needs no privileged command (the use case only records it).
  if (!frontend::isMounted(volume)) {
    dependencies.preparePrivileges(frontend::PrivilegedStep::mount, volume);
  }

  // An empty folder does not replace the saved copy: when the mount restores that copy, it says so.
  const bool folderWasEmpty =
      volume.options.syncEnabled && !frontend::isMounted(volume) && frontend::folderHoldsNothing(volume);

  // A restore from a remote may wait on its endpoint: the label says where the content comes from.
  const bool fromRemote =
      volume.options.syncEnabled && volume.options.useRemoteStorage && volume.options.remoteStorage.has_value();
  Spinner spinner = startSpinner([label = fromRemote ? "Mounting " + inQuotes(volume.name()) + " from the remote\u2026"
                                                     : progressLabel("Mounting", volume.name())] { return label; });
  auto mounting = dependencies.frontEnd->mount(volume, false);
  const bool mounted = co_await mounting;
  co_await stopSpinner(std::move(spinner));

  // Only the mount itself decides: a warning the use case reported on the way (the previous mount
  // ended without an unmount) was printed, and the mount went on.
  if (!mounted) {
    const int status = dependencies.errorReporter->lastExitCode();
    co_return status == ExitStatus::success ? ExitStatus::failure : status;
  }
  if (folderWasEmpty && !frontend::folderHoldsNothing(volume)) printError(restoredOverEmptyFolderNote(volume));
  printLine(resultLine(volume));
  co_return ExitStatus::success;
}

}  // namespace tolvane::cli::MountCommand
