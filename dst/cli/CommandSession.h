#pragma once

#include "cli/CommandLine.h"

namespace tolvane::cli {

// What every command that builds dependencies does first: installs the process logger's sinks
// (not in a unit-test run) and starts the tool's telemetry with the consent read from the shared
// preferences. `CLIDependencies::make` starts with it; the remote commands, which build their own
// repository and provisioner, call it directly.
void beginCommandSession(const ParsedCommand& command);

}  // namespace tolvane::cli
