#pragma once

#include "app/state/AppPreferences.h"
#include "app/state/LaunchMode.h"
#include "frontend/TelemetryStart.h"
#include "observability/Logging.h"
#include "observability/Telemetry.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// The app's logging and telemetry, installed once at start-up when the boot configuration asks for
// it. Everything goes to "application.log" in the data directory; the remote log sinks and the
// crash and analytics clients start only in a production run whose runtime environment is not
// "DEBUG". Nothing is sent without the user's consent, and once the preferences are gone there is
// no consent.
struct AppTelemetry {
  static constexpr std::string_view kLogFileName = "application.log";
  // The analytics id of this user's app, kept across launches (the tool takes a new one per run).
  static constexpr std::string_view kAnalyticsIdFileName = "analytics-id";
  static constexpr std::string_view kDebugEnvironment = "DEBUG";

  struct Inputs {
    // The process's own launch mode (LaunchMode.current), whatever configuration the app runs under.
    LaunchMode processLaunchMode = LaunchMode::production;
    // RunEnvironment::runtimeEnvironment(): the build configuration, upper case.
    std::string runtimeEnvironment;
    std::filesystem::path dataDirectory;
    frontend::TelemetryClients clients;
    // Made over `clients` before the preferences, which switch them when consent changes.
    frontend::TelemetryBackends backends;
    std::weak_ptr<const AppPreferences> preferences;
    // What the consent switch last heard, readable from any thread; none: the preferences are read
    // (main executor only).
    TelemetryService::Consent consentGate;
  };

  // A production run outside "DEBUG".
  [[nodiscard]] static bool startsReporting(LaunchMode processLaunchMode, std::string_view runtimeEnvironment);

  // The file sink on "application.log", then, when reporting starts, the analytics and the
  // crash-report log sinks. A data directory that cannot be made leaves the file sink out (and
  // says so to standard error, the only place left).
  [[nodiscard]] static std::vector<LoggerPtr> logSinks(const Inputs& inputs);
  // Installs `logSinks` as the process logger.
  static void installObservabilityStack(const Inputs& inputs);

  // False once the preferences are gone; otherwise the gate, or the preferences' consent.
  [[nodiscard]] static TelemetryService::Consent consentProvider(std::weak_ptr<const AppPreferences> preferences,
                                                                 TelemetryService::Consent gate);

  // Installs the shared telemetry service over the backends (crash reports first, analytics
  // second) and, when reporting starts, starts both clients tagged "interface" = "gui" and, for
  // analytics, "env" = the runtime environment, with the preferences' consent of this moment.
  static void start(const Inputs& inputs);

  // The analytics id in `dataDirectory`: read when a valid one is stored, else a new one, stored
  // (0600) for the next launch. A store that fails is logged and the new id serves this run.
  [[nodiscard]] static std::string persistedAnalyticsId(const std::filesystem::path& dataDirectory);
};

}  // namespace tolvane::app
