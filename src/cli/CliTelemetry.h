#pragma once

#include "core/model/RunEnvironment.h"
#include "observability/Logging.h"
#include "observability/backends/AnalyticsClient.h"
#include "observability/backends/AnalyticsService.h"
#include "observability/backends/CrashReportClient.h"
#include "observability/backends/CrashReportService.h"
#include "observability/backends/TelemetrySender.h"

#include <chrono>

#include <memory>
#include <string>
#include <vector>

namespace tolvane::cli {

// How long the exit handler waits for queued telemetry before the tool ends anyway.
inline constexpr std::chrono::milliseconds kExitFlushBound{1500};

// The two outside clients and the build's settings for them. `standard()` is the process's own
// pair, posting through one background sender over libcurl (opened only when something is sent);
// its crash-report client keeps crash records in "crashes" in the data directory. Tests pass
// recording clients and no sender.
struct CliTelemetryClients {
  std::shared_ptr<AnalyticsClient> analytics;
  std::shared_ptr<CrashReportClient> crashReport;
  std::string analyticsProjectKey;
  std::string analyticsHost;
  std::string crashReportDSN;
  std::shared_ptr<TelemetrySender> sender;

  [[nodiscard]] static CliTelemetryClients standard();
};

// The sinks of the process logger: standard error (debug with --debug, else warning and up), the
// log file "tolvane.log" in the data directory, and on a normal run the two remote sinks (which
// send only what the clients' consent state lets through).
[[nodiscard]] std::vector<LoggerPtr> makeLogSinks(bool debug, const RunEnvironment& environment,
                                                  const CliTelemetryClients& clients);

// What `startCLITelemetry` installed; kept for the exit handler.
struct CliTelemetryBackends {
  std::shared_ptr<CrashReportService> crashReport;
  std::shared_ptr<AnalyticsService> analytics;
  std::shared_ptr<TelemetrySender> sender;
};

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
