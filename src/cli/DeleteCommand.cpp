/*
 * Deletes one registered volume, asking first unless --force is given. execute resolves the
 * reference, reads one line from standard input as the answer, prepares privileges when the volume
 * is mounted and awaits the front end. The outcome then goes to report together with any error
 * status the reporter holds, and report picks the text and the exit status.
 */
#include "cli/DeleteCommand.h"

#include "cli/CLIDependencies.h"
#include "cli/CommandSupport.h"
#include "cli/ExitStatus.h"
#include "cli/Terminal.h"
#include "frontend/VolumeStatus.h"
#include "util/Strings.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <utility>

namespace tolvane::cli::DeleteCommand {

std::string confirmationText(const Volume& volume, bool keepFolder) {
  return "Delete " + inQuotes(volume.name()) + " at " + inQuotes(volume.mountPath()) +
         (keepFolder ? " and keep the folder with the saved data? [y/N] " : " and delete the folder? [y/N] ");
}

// The empty text, which is also what the end of input gives, refuses, in line with the capital N
// of the prompt.
bool isConfirmed(std::string_view answer) {
  const std::string lowered = asciiLowercased(answer);
  return lowered == "y" || lowered == "yes";
}

std::string readAnswer(int fd) {
  std::string line;
  for (;;) {
    char byte = 0;
    // One byte per call, so nothing after the newline is taken from the descriptor.
    const ssize_t got = ::read(fd, &byte, 1);
    // A signal can interrupt the read before any byte arrives; without the retry it would end the
    // line early.
    if (got < 0 && errno == EINTR) continue;
    // The end of input and other read errors end the line as a newline does, and the text before
    // them still counts: "yes" without a newline confirms.
    if (got <= 0 || byte == '\n') break;
    line += byte;
  }
  // A line ended by "\r\n" arrives as "yes\r", which isConfirmed would refuse.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Report report(const Volume& volume, bool keepFolder, DeleteVolumeOutcome outcome, std::optional<int> reportedStatus) {
  // A reported status wins over every outcome, and both texts stay empty, so execute prints
  // nothing further.
  if (reportedStatus) return {std::nullopt, std::nullopt, *reportedStatus};
  const std::string name = inQuotes(volume.name());
  switch (outcome) {
    case DeleteVolumeOutcome::deleted:
      return {std::nullopt,
              keepFolder ? "Deleted " + name + " (folder kept at " + volume.mountPath() + ")"
                         : "Deleted " + name + " (folder deleted)",
              ExitStatus::success};
    case DeleteVolumeOutcome::claimedByOther:
      return {"skipped " + name + ": claimed by another process (an unmount or delete is under way); nothing was deleted",
              std::nullopt, ExitStatus::failure};
    case DeleteVolumeOutcome::kept: break;
  }
  return {"could not delete " + name, std::nullopt, ExitStatus::failure};
}

async::Task<int> execute(DeleteOptions options, ParsedCommand command) {
  const CLIDependencies dependencies = CLIDependencies::make(command, false);
  const Volume volume = options.volumeRef.resolve(dependencies.volumes);
  leaveWorkingDirectory();

  if (!options.force) {
    // The question goes to standard error, which keeps it out of redirected standard output.
    writeAll(STDERR_FILENO, confirmationText(volume, options.keepFolder));
    const std::string answer = readAnswer(STDIN_FILENO);
    if (!isConfirmed(answer)) {
      // No answer and no terminal to give one on (a script, a pipe that ended): say how to confirm.
      printError(answer.empty() && ::isatty(STDIN_FILENO) != 1
                     ? "aborted: no answer, and standard input is not a terminal; --force confirms without one"
                     : "aborted");
      co_return ExitStatus::failure;
    }
  }
  if (frontend::isMounted(volume)) dependencies.preparePrivileges(frontend::PrivilegedStep::unmount, volume);

  DeleteVolumeOutcome outcome = DeleteVolumeOutcome::kept;
  if (options.keepFolder) {
    auto deleting = dependencies.frontEnd->deleteKeepingContent(volume);
    outcome = co_await deleting;
  } else {
    auto deleting = dependencies.frontEnd->deleteWithFolder(volume);
    outcome = co_await deleting;
  }

  // Read after the co_await, so errors reported during the deletion count. Without a last error
  // the status is left out and the outcome alone decides.
  const auto& reporter = *dependencies.errorReporter;
  const Report result = report(volume, options.keepFolder, outcome,
                               reporter.lastError() ? std::optional<int>(reporter.lastExitCode()) : std::nullopt);
  if (result.error) printError(*result.error);
  if (result.result) printLine(*result.result);
  co_return result.status;
}

}  // namespace tolvane::cli::DeleteCommand
