/*
 * Helpers the commands share for messages, the working directory and the status line. Each spinner
 * from `startSpinner` is handed back to `stopSpinner`, which ends its task.
 */
#include "cli/CommandSupport.h"

#include "observability/Log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tolvane::cli {

void leaveWorkingDirectory() {
  if (::chdir("/") != 0) {
    Log::shared()->warning(std::string("Could not leave the working directory: ") + std::strerror(errno));
  }
}

Spinner startSpinner(SpinnerLabel label) {
  Spinner spinner;
  spinner.enabled = isStandardErrorTerminal();
  spinner.task = runProgressSpinner(spinner.enabled, std::move(label));
  return spinner;
}

async::Task<void> stopSpinner(Spinner spinner) {
  // The task must have ended before the line is cleared, or a last frame could be drawn after it.
  spinner.task.requestStop();
  co_await spinner.task;
  if (spinner.enabled) clearStatusLine();
}

std::string progressLabel(std::string_view verb, std::string_view name) {
  return std::string(verb) + " " + inQuotes(name) + "\u2026";
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace tolvane::cli
