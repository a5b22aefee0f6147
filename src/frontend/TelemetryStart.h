#pragma once

#include "observability/Logging.h"
#include "observability/Telemetry.h"
#include "observability/backends/AnalyticsClient.h"
#include "observability/backends/AnalyticsService.h"
#include "observability/backends/CrashReportClient.h"
#include "observability/backends/CrashReportService.h"
#include "observability/backends/TelemetrySender.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::frontend {

// The two outside clients and the build's settings for them. Tests pass recording clients and no
// sender.
struct TelemetryClients {
  std::shared_ptr<AnalyticsClient> analytics;
  std::shared_ptr<CrashReportClient> crashReport;
  std::string analyticsProjectKey;
  std::string analyticsHost;
  std::string crashReportDSN;
  std::shared_ptr<TelemetrySender> sender;

  // The process's pair, posting through one background sender over libcurl (opened only when
  // something is sent): analytics under the id `makeAnonymousId` gives when the first event is
  // sent, crash records kept in "crashes" in the data directory under the name `program`.
  [[nodiscard]] static TelemetryClients standard(HttpAnalyticsClient::AnonymousIdSource makeAnonymousId,
                                                 std::string program);
};

// The backends over the clients, kept so the program can stop, flush or switch them.
struct TelemetryBackends {
  std::shared_ptr<CrashReportService> crashReport;
  std::shared_ptr<AnalyticsService> analytics;
  std::shared_ptr<TelemetrySender> sender;

  [[nodiscard]] static TelemetryBackends over(const TelemetryClients& clients);
};

// What a front end tags its telemetry with: the "interface" value (TelemetryInterface), further
// super-properties of the analytics client, and further crash-report scope set-up.
struct TelemetryTags {
  std::string_view interface;
  nlohmann::json superProperties = nlohmann::json::object();
  CrashReportService::ScopeBlock scope;
};

// Makes a service over `backends` the process's shared telemetry service: every report asks
// `consent` first, then goes to the crash-report backend and after it to the analytics backend.
void installTelemetryService(TelemetryService::Consent consent, const TelemetryBackends& backends);

// Starts both backends: the crash-report client (environment "production", only with consent)
// tagged "interface", then the analytics client with the super-properties "interface" and the
// tags' own, set up with the build's project key and host, opted in or out by `consent`.
void startTelemetryBackends(const TelemetryBackends& backends, bool consent, const TelemetryClients& clients,
                            const TelemetryTags& tags);

// The two remote log sinks, in this order: the analytics client's, then the crash-report client's.
// They send only what the clients' consent state lets through, and never a private line.
[[nodiscard]] std::vector<LoggerPtr> remoteLogSinks(const TelemetryClients& clients);

// The log file `name` in the data directory, the directory created (0700) when missing. Throws
// when there is no data directory.
[[nodiscard]] std::filesystem::path logFile(std::string_view name);

}  // namespace tolvane::frontend
