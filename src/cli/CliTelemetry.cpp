#include "cli/CliTelemetry.h"

#include "core/model/BuildSettings.h"
#include "frontend/Persistence.h"
#include "util/Uuid.h"
#include "observability/FileLogger.h"
#include "observability/StderrLogger.h"
#include "observability/Telemetry.h"
#include "observability/backends/HttpTransport.h"
#include "observability/backends/RemoteLogSinks.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tolvane::cli {
namespace {

std::mutex gMutex;
CliTelemetryBackends gBackends;

nlohmann::json argumentList(const std::vector<std::string>& arguments) { return nlohmann::json(arguments); }

}  // namespace

CliTelemetryClients CliTelemetryClients::standard() {
  static const CliTelemetryClients clients = [] {
    CliTelemetryClients made;
    made.sender = std::make_shared<TelemetrySender>(std::make_shared<CurlHttpTransport>());
    made.analytics = std::make_shared<HttpAnalyticsClient>(made.sender, Uuid::random().string());
    const CrashRecorderSettings crashRecords{frontend::dataDirectory() / "crashes",
                                             "tolvane", std::string(EnvironmentVariables::VERSION)};
    made.crashReport = std::make_shared<HttpCrashReportClient>(made.sender, crashRecords);
    made.analyticsProjectKey = std::string(EnvironmentVariables::ANALYTICS_PROJECT_TOKEN);
    made.analyticsHost = std::string(EnvironmentVariables::analyticsAPIHost());
    made.crashReportDSN = std::string(EnvironmentVariables::CRASH_REPORT_DSN);
    return made;
  }();
  return clients;
}

std::vector<LoggerPtr> makeLogSinks(bool debug, const RunEnvironment& environment, const CliTelemetryClients& clients) {
  std::vector<LoggerPtr> sinks;
  const LogSeverity threshold = debug ? LogSeverity::debug : LogSeverity::warning;
  std::optional<std::filesystem::path> logFile;
  std::string noLogFile;
  try {
    logFile = frontend::createDataDirectory() / "tolvane.log";
  } catch (const std::exception& error) {
    noLogFile = error.what();
  }
  if (logFile) {
    // rclone's output on a failure stays in the log file: standard error gets the tool's one
    // sentence, and with --debug the line that says where the output is.
    sinks.push_back(std::make_shared<StderrLogger>(std::nullopt, threshold, &StderrLogger::writeToStandardError,
                                                   StderrLogger::OutputInLog{debug, logFile->string()}));
    sinks.push_back(std::make_shared<FileLogger>(*logFile));
  } else {
    sinks.push_back(std::make_shared<StderrLogger>(std::nullopt, threshold));
    sinks.front()->warning("No log file: " + noLogFile);
  }
  if (environment.isRunningNormally()) {
    sinks.push_back(AnalyticsLoggerSink::make(clients.analytics));
    sinks.push_back(CrashReportLoggerSink::make(clients.crashReport));
  }
  return sinks;
}

CliTelemetryBackends startCLITelemetry(const RunEnvironment& environment, bool consent,
                                       const std::vector<std::string>& telemetryArguments,
                                       const CliTelemetryClients& clients, bool registerExitHandler) {
  if (environment.isUnitTesting()) return {};
  CliTelemetryBackends backends{
      .crashReport = std::make_shared<CrashReportService>(clients.crashReport, clients.crashReportDSN),
      .analytics = std::make_shared<AnalyticsService>(clients.analytics),
      .sender = clients.sender,
  };
  TelemetryService::setShared(std::make_shared<TelemetryService>(
      [consent] { return consent; },
      TelemetryHandler::forwardingTo({backends.crashReport, backends.analytics})));

  if (environment.isRunningNormally()) {
    const nlohmann::json arguments = argumentList(telemetryArguments);
    backends.crashReport->configure(consent, "production", clients.analyticsHost, [arguments](CrashReportScope& scope) {
      scope.setTag("interface", "cli");
      scope.setContext("cli-context", {{"args", arguments}});
    });
    backends.analytics->configure(consent, [&](AnalyticsClient& client) {
      client.registerSuperProperties(
          {{"interface", "cli"}, {"runtime_context", nlohmann::json::array({nlohmann::json::array({"args", arguments})})}});
      return AnalyticsConfiguration{clients.analyticsProjectKey, clients.analyticsHost, {}, 0};
    });
  }
  {
    std::lock_guard guard(gMutex);
    gBackends = backends;
  }
  if (registerExitHandler) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(shutdownCLITelemetry); });
  }
  return backends;
}

void shutdownCLITelemetry() {
  CliTelemetryBackends backends;
  {
    std::lock_guard guard(gMutex);
    backends = gBackends;
  }
  if (backends.crashReport) backends.crashReport->stop();
  if (backends.analytics) backends.analytics->flush();
  if (backends.sender) (void)backends.sender->flush(kExitFlushBound);
}

}  // namespace tolvane::cli
