/*
 * Sets up logging and telemetry for one process and winds telemetry down at exit. The installed
 * backends are kept in a global guarded by a mutex, since the exit handler takes no arguments and
 * must find them there. Log sinks and telemetry are built over the same kind of client set, and
 * remote delivery is set up for a normal run.
 */
#include "cli/CliTelemetry.h"

#include "frontend/TelemetryStart.h"
#include "observability/FileLogger.h"
#include "observability/StderrLogger.h"
#include "observability/Telemetry.h"
#include "observability/TelemetryInterface.h"
#include "util/Uuid.h"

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

CliTelemetryClients standardCliTelemetryClients() {
  // The set is built on the first call and later calls return copies of it.
  static const CliTelemetryClients clients = frontend::TelemetryClients::standard([] { return Uuid::random().string(); }, "tolvane");
  return clients;
}

std::vector<LoggerPtr> makeLogSinks(bool debug, const RunEnvironment& environment, const CliTelemetryClients& clients) {
  std::vector<LoggerPtr> sinks;
  const LogSeverity threshold = debug ? LogSeverity::debug : LogSeverity::warning;
  std::optional<std::filesystem::path> logFile;
  // The reason is kept as text because no sink exists yet to log it to.
  std::string noLogFile;
  try {
    logFile = frontend::logFile("tolvane.log");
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
    for (auto& sink : frontend::remoteLogSinks(clients)) sinks.push_back(std::move(sink));
  }
  return sinks;
}

CliTelemetryBackends startCLITelemetry(const RunEnvironment& environment, bool consent,
                                       const std::vector<std::string>& telemetryArguments,
                                       const CliTelemetryClients& clients, bool registerExitHandler) {
  if (environment.isUnitTesting()) return {};
  const CliTelemetryBackends backends = frontend::TelemetryBackends::over(clients);
  // Outside unit tests the service is installed even when the run is not a normal one; just the
  // backend start below is limited to that.
  frontend::installTelemetryService([consent] { return consent; }, backends);

  if (environment.isRunningNormally()) {
    const nlohmann::json arguments = argumentList(telemetryArguments);
    frontend::TelemetryTags tags;
    tags.interface = TelemetryInterface::cli;
    // Explicit arrays keep the pair from being read as an object: arguments `tolvane`, `list`,
    // `--all` give [["args", ["tolvane", "list", "--all"]]].
    tags.superProperties = {{"runtime_context", nlohmann::json::array({nlohmann::json::array({"args", arguments})})}};
    tags.scope = [arguments](CrashReportScope& scope) { scope.setContext("cli-context", {{"args", arguments}}); };
    frontend::startTelemetryBackends(backends, consent, clients, tags);
  }
  {
    std::lock_guard guard(gMutex);
    gBackends = backends;
  }
  if (registerExitHandler) {
    static std::once_flag once;
    // Repeated calls replace `gBackends` but register one handler, which reads the latest set.
    std::call_once(once, [] { std::atexit(shutdownCLITelemetry); });
  }
  return backends;
}

void shutdownCLITelemetry() {
  CliTelemetryBackends backends;
  {
    // The lock covers the copy alone, so it is not held while the flush waits.
    std::lock_guard guard(gMutex);
    backends = gBackends;
  }
  // The sender is flushed last, after the two clients that may still hand it something. Its result
  // is dropped: unsent telemetry does not change the exit status.
  if (backends.crashReport) backends.crashReport->stop();
  if (backends.analytics) backends.analytics->flush();
  if (backends.sender) (void)backends.sender->flush(kExitFlushBound);
}

}  // namespace tolvane::cli
