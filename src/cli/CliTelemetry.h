#pragma once

#include "core/model/RunEnvironment.h"
#include "frontend/TelemetryStart.h"
#include "observability/Logging.h"

#include <chrono>

#include <memory>
#include <string>
#include <vector>

namespace tolvane::cli {

// How long the exit handler waits for queued telemetry before the tool ends anyway.
inline constexpr std::chrono::milliseconds kExitFlushBound{1500};

// The two outside clients and the build's settings for them (the front ends' shared form).
using CliTelemetryClients = frontend::TelemetryClients;

// The tool's own pair: a fresh analytics id for each process, crash records under "tolvane".
[[nodiscard]] CliTelemetryClients standardCliTelemetryClients();

// The sinks of the process logger: standard error (debug with --debug, else warning and up), the
// log file "tolvane.log" in the data directory, and on a normal run the two remote sinks (which
// send only what the clients' consent state lets through).
[[nodiscard]] std::vector<LoggerPtr> makeLogSinks(bool debug, const RunEnvironment& environment,
                                                  const CliTelemetryClients& clients);

// What `startCLITelemetry` installed; kept for the exit handler.
using CliTelemetryBackends = frontend::TelemetryBackends;

// Once per process, after the log sinks: installs the shared telemetry service (consent read once,
// crash reports first, analytics second); on a normal run configures both backends tagged "cli"
// with `telemetryArguments` (command path and option names only, never values); registers the
// exit handler when `registerExitHandler`. Nothing at all in a unit-test run. Without consent the
// crash-report client is never started and the analytics client stays opted out.
CliTelemetryBackends startCLITelemetry(const RunEnvironment& environment, bool consent,
                                       const std::vector<std::string>& telemetryArguments,
                                       const CliTelemetryClients& clients, bool registerExitHandler = true);

// The exit handler: closes the crash-report client, flushes the analytics client, then waits at
// most `kExitFlushBound` for the sender to get the queue out.
void shutdownCLITelemetry();

}  // namespace tolvane::cli
