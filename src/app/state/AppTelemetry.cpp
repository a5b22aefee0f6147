/*
 * Decides which log sinks and telemetry clients a launch gets, and keeps the analytics id on disk.
 * `logSinks` and `start` both ask `startsReporting`, so remote logging and the crash and analytics
 * clients are switched on by the same test. Consent is read through a weak pointer to the
 * preferences, which nothing here keeps alive beyond a call.
 */
#include "app/state/AppTelemetry.h"

#include "observability/FileLogger.h"
#include "observability/Log.h"
#include "observability/TelemetryInterface.h"
#include "util/FileIO.h"
#include "util/Uuid.h"

#include <cstdio>
#include <system_error>

namespace tolvane::app {
namespace {

struct TelemetryLog : LoggerInjectable<TelemetryLog> {
  static constexpr std::string_view kLogTag = "AppTelemetry";
  using LoggerInjectable<TelemetryLog>::log;
};

// The data directory is private to its user.
void makePrivateDirectory(const std::filesystem::path& directory, std::error_code& error) {
  // True only when the directory was newly made, so the mode of one that already existed is left
  // alone.
  if (std::filesystem::create_directories(directory, error)) {
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
  }
}

std::string trimmedId(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

bool AppTelemetry::startsReporting(LaunchMode processLaunchMode, std::string_view runtimeEnvironment) {
  return processLaunchMode == LaunchMode::production && runtimeEnvironment != kDebugEnvironment;
}

std::vector<LoggerPtr> AppTelemetry::logSinks(const Inputs& inputs) {
  std::vector<LoggerPtr> sinks;
  std::error_code made;
  makePrivateDirectory(inputs.dataDirectory, made);
  // The && keeps a creation error in `made` for the message below; is_directory runs, and may set
  // it anew, only when creation reported none.
  if (!made && std::filesystem::is_directory(inputs.dataDirectory, made)) {
    sinks.push_back(std::make_shared<FileLogger>(inputs.dataDirectory / kLogFileName));
  } else {
    std::fprintf(stderr, "Tolvane: no log file in %s: %s\n", inputs.dataDirectory.c_str(), made.message().c_str());
  }
  if (startsReporting(inputs.processLaunchMode, inputs.runtimeEnvironment)) {
    for (auto& sink : frontend::remoteLogSinks(inputs.clients)) sinks.push_back(std::move(sink));
  }
  return sinks;
}

void AppTelemetry::installObservabilityStack(const Inputs& inputs) { ObservabilityStack::install(logSinks(inputs)); }

TelemetryService::Consent AppTelemetry::consentProvider(std::weak_ptr<const AppPreferences> preferences,
                                                        TelemetryService::Consent gate) {
  // The provider outlives this call, so it locks the preferences at each query. With a gate they
  // are only checked for being alive, not read, which keeps a query from another thread off their
  // main-executor state.
  return [preferences = std::move(preferences), gate = std::move(gate)] {
    const auto live = preferences.lock();
    if (!live) return false;
    return gate ? gate() : live->analyticsConsent();
  };
}

void AppTelemetry::start(const Inputs& inputs) {
  frontend::installTelemetryService(consentProvider(inputs.preferences, inputs.consentGate), inputs.backends);
  // The service is already installed at this point, so a run that does not report still has one;
  // only its backends stay unstarted.
  if (!startsReporting(inputs.processLaunchMode, inputs.runtimeEnvironment)) return;
  const auto preferences = inputs.preferences.lock();
  const bool consent = preferences && preferences->analyticsConsent();
  frontend::TelemetryTags tags;
  tags.interface = TelemetryInterface::gui;
  tags.superProperties = {{"env", inputs.runtimeEnvironment}};
  frontend::startTelemetryBackends(inputs.backends, consent, inputs.clients, tags);
}

std::string AppTelemetry::persistedAnalyticsId(const std::filesystem::path& dataDirectory) {
  const std::filesystem::path file = dataDirectory / kAnalyticsIdFileName;
  std::error_code unreadable;
  if (const auto stored = readWholeFile(file, unreadable)) {
    // The store below ends the id with a newline, which has to go before parsing. Text that is no
    // id falls through to a new one, which then replaces the file.
    if (const auto id = Uuid::parse(trimmedId(*stored))) return id->string();
  }
  const std::string made = Uuid::random().string();
  try {
    std::error_code folder;
    makePrivateDirectory(dataDirectory, folder);
    // Thrown so that a folder failure skips the write and reaches the same warning as a failed
    // write.
    if (folder) throw std::system_error(folder, "cannot create " + dataDirectory.string());
    writeFileAtomically(file, made + "\n", 0600, Durability::atomic);
  } catch (const std::exception& error) {
    TelemetryLog::log()->warning(std::string("Could not keep the analytics id: ") + error.what());
  }
  return made;
}

}  // namespace tolvane::app
