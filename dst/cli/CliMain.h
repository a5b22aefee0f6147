#pragma once

namespace tolvane::cli {

// The tool from process start to its exit status: re-execution under sudo, parsing, and the
// chosen command on the loop executor. The caller ends the process with `exit` so the exit
// handlers (telemetry) run on every path.
[[nodiscard]] int cliMain(int argc, char** argv);

}  // namespace tolvane::cli
