#pragma once

#include "async/Task.h"
#include "cli/Terminal.h"

#include <string>
#include <string_view>

namespace tolvane::cli {

// Once the volume reference is resolved, the tool leaves its working directory for "/": a tool
// started inside a volume ("cd ~/Work && tolvane unmount .") must not keep that volume busy
// itself, nor hand the directory down to the programs it runs.
void leaveWorkingDirectory();

// The status line of long work: on a terminal (standard error) only, the label asked anew on every
// tick. Start it in the command's task, around the use case it waits for.
struct Spinner {
  bool enabled = false;
  async::Task<void> task;
};
[[nodiscard]] Spinner startSpinner(SpinnerLabel label);
// Stops the spinner, waits for it and, when it was shown, clears the status line.
async::Task<void> stopSpinner(Spinner spinner);

// "<verb> "<name>"…" (straight quotation marks, one ellipsis character).
[[nodiscard]] std::string progressLabel(std::string_view verb, std::string_view name);
// The text in straight double quotation marks.
[[nodiscard]] std::string inQuotes(std::string_view text);

}  // namespace tolvane::cli
