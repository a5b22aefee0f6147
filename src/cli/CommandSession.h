#pragma once

#include "cli/CommandLine.h"

namespace tolvane::cli {

// What every command that builds dependencies does first: installs the process logger's sinks
// (not in a unit-test run) and starts the tool's telemetry with the consent read from the shared
// preferences. The repository, backends and use cases join here as the commands arrive.
void beginCommandSession(const ParsedCommand& command);

}  // namespace tolvane::cli
