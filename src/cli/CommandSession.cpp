/*
 * Ties the parsed command line to logging and telemetry, giving both the same environment and the
 * same telemetry clients.
 */
#include "cli/CommandSession.h"

#include "cli/CliTelemetry.h"
#include "frontend/AnalyticsConsent.h"
#include "observability/Log.h"

namespace tolvane::cli {

void beginCommandSession(const ParsedCommand& command) {
  const RunEnvironment environment = RunEnvironment::current();
  const CliTelemetryClients clients = standardCliTelemetryClients();
  // A unit-test run skips only the sinks; the telemetry call below is still made.
  if (!environment.isUnitTesting()) ObservabilityStack::install(makeLogSinks(command.debug(), environment, clients));
  const bool consent = frontend::storedAnalyticsConsent();
  (void)startCLITelemetry(environment, consent, command.telemetryArguments, clients);
}

}  // namespace tolvane::cli
