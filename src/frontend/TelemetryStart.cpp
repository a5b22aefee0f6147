/*
 * Sets telemetry up in stages: clients, services over those clients, the shared service that
 * forwards reports to them, and the start that applies consent and tags. The stages hold the same
 * objects through shared pointers, so log sinks made from a TelemetryClients use the very clients
 * its services were built over.
 */
#include "frontend/TelemetryStart.h"

#include "core/model/BuildSettings.h"
#include "frontend/Persistence.h"
#include "observability/backends/HttpTransport.h"
#include "observability/backends/RemoteLogSinks.h"

namespace tolvane::frontend {

TelemetryClients TelemetryClients::standard(HttpAnalyticsClient::AnonymousIdSource makeAnonymousId,
                                            std::string program) {
  TelemetryClients made;
  made.sender = std::make_shared<TelemetrySender>(std::make_shared<CurlHttpTransport>());
  // Both clients post through the one sender, which is also kept in the result so that
  // TelemetryBackends can carry it on.
  made.analytics = std::make_shared<HttpAnalyticsClient>(made.sender, std::move(makeAnonymousId));
  const CrashRecorderSettings crashRecords{dataDirectory() / "crashes", std::move(program),
                                           std::string(EnvironmentVariables::VERSION)};
  made.crashReport = std::make_shared<HttpCrashReportClient>(made.sender, crashRecords);
  made.analyticsProjectKey = std::string(EnvironmentVariables::ANALYTICS_PROJECT_TOKEN);
  made.analyticsHost = std::string(EnvironmentVariables::analyticsAPIHost());
  made.crashReportDSN = std::string(EnvironmentVariables::CRASH_REPORT_DSN);
  return made;
}

TelemetryBackends TelemetryBackends::over(const TelemetryClients& clients) {
  return TelemetryBackends{
      .crashReport = std::make_shared<CrashReportService>(clients.crashReport, clients.crashReportDSN),
      .analytics = std::make_shared<AnalyticsService>(clients.analytics),
      .sender = clients.sender,
  };
}

void installTelemetryService(TelemetryService::Consent consent, const TelemetryBackends& backends) {
  // The handler is given the two services only; the sender stays with the backends' owner.
  TelemetryService::setShared(std::make_shared<TelemetryService>(
      std::move(consent), TelemetryHandler::forwardingTo({backends.crashReport, backends.analytics})));
}

void startTelemetryBackends(const TelemetryBackends& backends, bool consent, const TelemetryClients& clients,
                            const TelemetryTags& tags) {
  // An owned copy, since the closure below captures it by value and must not depend on the buffer
  // behind the tag's view.
  const std::string interface(tags.interface);
  backends.crashReport->configure(consent, "production", clients.analyticsHost,
                                  [interface, scope = tags.scope](CrashReportScope& crashScope) {
                                    crashScope.setTag("interface", interface);
                                    if (scope) scope(crashScope);
                                  });
  nlohmann::json superProperties = {{"interface", interface}};
  // Merged second, so a key in the tags' own properties wins over the one set above, "interface"
  // included.
  superProperties.update(tags.superProperties);
  // Captures by reference, so the block is valid only while this function is running.
  backends.analytics->configure(consent, [&](AnalyticsClient& client) {
    client.registerSuperProperties(superProperties);
    return AnalyticsConfiguration{clients.analyticsProjectKey, clients.analyticsHost, {}, 0};
  });
}

std::vector<LoggerPtr> remoteLogSinks(const TelemetryClients& clients) {
  return {AnalyticsLoggerSink::make(clients.analytics), CrashReportLoggerSink::make(clients.crashReport)};
}

// Only builds the path, without opening the file; `name` should be relative, because joining an
// absolute path would replace the directory.
std::filesystem::path logFile(std::string_view name) { return createDataDirectory() / name; }

}  // namespace tolvane::frontend
