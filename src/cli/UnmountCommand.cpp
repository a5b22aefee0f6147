/*
 * Carries out the unmount command and words its result. The volume reference is resolved, the
 * unmount runs behind a spinner whose label follows the volume's runtime state, and the outcome is
 * then turned into error lines, a result line and an exit status. That translation prints nothing
 * itself; the command prints its result once the spinner has stopped. A save that reached only the
 * local snapshot is worded separately, after the translation.
 */
#include "cli/UnmountCommand.h"

#include "cli/CLIDependencies.h"
#include "cli/CommandSupport.h"
#include "cli/ExitStatus.h"
#include "cli/Terminal.h"
#include "frontend/ErrorQueries.h"
#include "frontend/RemoteStorage.h"
#include "frontend/VolumeStatus.h"

#include <utility>

namespace tolvane::cli::UnmountCommand {

using Case = UnmountVolumeOutcome::Case;

namespace {

// What the holder of a volume's claim is doing, as its lock file says; holders that do not say are
// the unmounts and deletes the claim was first made for.
std::string claimedOperationText(const std::optional<ClaimHolder>& holder) {
  // A missing holder and a holder without an operation both become an empty optional, which equals
  // none of the texts below and so reaches the general wording, as does an unknown operation.
  const std::optional<std::string> operation = holder ? holder->operation : std::nullopt;
  if (operation == "mount") return "a mount of it is under way";
  if (operation == "unmount") return "an unmount of it is under way";
  if (operation == "delete") return "a delete of it is under way";
  return "another unmount or delete is under way";
}

}  // namespace

// The order of the tests decides the result. A partial save comes first and counts as success even
// if an error was reported; next a reported error keeps its own exit status and adds no text,
// since it has been printed already. Only then does the outcome choose the wording.
Report report(const Volume& volume, const UnmountVolumeOutcome& outcome, std::optional<int> reportedStatus) {
  const std::string name = inQuotes(volume.name());
  if (outcome.kind == Case::partialSave) {
    frontend::PartialUnmountReport partial =
        frontend::partialUnmountReport(volume.name(), outcome.changing, outcome.folderBehind, outcome.notCopiedBack);
    return {{std::move(partial.description)}, std::move(partial.result), ExitStatus::success};
  }
  if (reportedStatus) return {{}, std::nullopt, *reportedStatus};
  switch (outcome.kind) {
    case Case::saved: return {{}, "Unmounted " + name + " (saved)", ExitStatus::success};
    case Case::plain: return {{}, "Unmounted " + name, ExitStatus::success};
    case Case::plainFillIncomplete:
      return {{},
              "Unmounted " + name +
                  " (not saved: its restore had not completed, so the saved copy was left as it is)",
              ExitStatus::success};
    case Case::cancelled:
      return {{"Unmount cancelled; " + name + " is still mounted."}, std::nullopt, ExitStatus::failure};
    // Nothing to unmount is a failure for the exit status, so a script can tell it from a real
    // unmount.
    case Case::notMounted:
      return {{name + " is not mounted at " + volume.mountPath() + "; nothing to unmount"}, std::nullopt,
              ExitStatus::failure};
    case Case::claimedByOther: {
      const std::string holder = outcome.holder ? outcome.holder->description() : "another process";
      return {{"skipped " + name + ": claimed by " + holder + " (" + claimedOperationText(outcome.holder) + ")"},
              std::nullopt, ExitStatus::failure};
    }
    case Case::stillMounted:
      return {{name + " is still mounted at " + volume.mountPath()}, std::nullopt, ExitStatus::failure};
    case Case::notFound:
      return {{name + " is no longer in the repository"}, std::nullopt, ExitStatus::failure};
    // A failure gets this general line only when no error was reported; a partial save has already
    // returned above.
    case Case::failed:
    case Case::partialSave: break;
  }
  return {{"could not unmount " + name}, std::nullopt, ExitStatus::failure};
}

// The copy back is tested before saveDue, so it has a label even when nothing is being saved. A
// volume in any mount state other than unmounting to disk has none.
std::optional<std::string> progressLabel(const VolumeRuntimeStoring& runtimeStore, const Uuid& volumeId,
                                         bool toRemote, bool saveDue) {
  const VolumeRuntime runtime = runtimeStore.runtime(volumeId);
  if (runtime.mountState.kind() != MountState::Case::unmountingToDisk) return std::nullopt;
  if (runtime.syncStage == SaveSyncStage::reimporting) return "Reimporting\u2026";
  if (!saveDue) return std::nullopt;
  return toRemote ? "Saving to the remote\u2026" : "Saving\u2026";
}

async::Task<int> execute(UnmountOptions options, ParsedCommand command) {
  const CLIDependencies dependencies = CLIDependencies::make(command, options.force);
  const Volume volume = options.volumeRef.resolve(dependencies.volumes);
  // A process whose working directory lies inside a mounted file system keeps it busy, so this has
  // to come before the unmount.
  leaveWorkingDirectory();
  // Besides the label, this decides whether the messages about a save apply after the unmount.
  const bool saveDue = volume.options.syncEnabled && !options.skipSave;
  // A volume that is not mounted skips this step but still goes through the unmount, whose outcome
  // supplies the message.
  if (frontend::isMounted(volume)) dependencies.preparePrivileges(frontend::PrivilegedStep::unmount, volume);

  // Without a save the spinner shows only a copy back of the last save into a folder behind it.
  const bool toRemote = volume.options.useRemoteStorage && volume.options.remoteStorage.has_value();
  // The label function holds its own copies of what it reads, so it does not refer to this
  // coroutine's locals.
  Spinner spinner = startSpinner([store = dependencies.runtimeStore, id = volume.id(), toRemote, saveDue] {
    return progressLabel(*store, id, toRemote, saveDue);
  });
  auto unmounting = dependencies.frontEnd->unmount(volume, options.skipSave);
  const UnmountVolumeOutcome outcome = co_await unmounting;
  // Waits for the spinner to end before the first line is printed, so the two do not mix on the
  // terminal.
  co_await stopSpinner(std::move(spinner));

  const auto& reporter = *dependencies.errorReporter;
  // The exit code is passed on only together with an error; without one, the outcome alone decides
  // the status.
  const Report result = report(volume, outcome, reporter.lastError() ? std::optional<int>(reporter.lastExitCode())
                                                                     : std::nullopt);
  for (const std::string& line : result.errors) printError(line);
  const std::string name = inQuotes(volume.name());
  // Replaces the plain "(saved)" line when the last save went to the local snapshot. The status is
  // still success here, because a saved outcome without a reported error maps to it.
  if (saveDue && outcome.kind == Case::saved && !reporter.lastError() && frontend::lastSaveFellBackToSnapshot(volume)) {
    printError("the remote of " + name +
               " could not be reached, so its content was saved to the local snapshot only; the remote is "
               "behind until the next save that reaches it uploads this content.");
    printLine("Unmounted " + name + " (saved locally; remote unreachable)");
    co_return result.status;
  }
  // Asks again whether the volume is mounted, now that the unmount has returned, and adds to the
  // error already printed.
  if (saveDue && reporter.lastError() && frontend::isMounted(volume)) {
    printError(name + " is still mounted; its content is safe in memory.");
  }
  // Outcomes that failed carry no result line, so nothing is printed for them here.
  if (result.result) printLine(*result.result);
  co_return result.status;
}

}  // namespace tolvane::cli::UnmountCommand
