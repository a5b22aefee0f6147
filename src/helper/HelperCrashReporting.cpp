/*
 * Starts crash reporting for the helper when there is a DSN and the user has consented, and can
 * arrange for it to stop at process exit. The setup is gathered first and then turned into a
 * service; the service and its sender are also kept in globals under one mutex, since an atexit
 * handler takes no arguments.
 */
#include "helper/HelperCrashReporting.h"

#include "core/persistence/AppSupportLocator.h"
#include "core/model/BuildSettings.h"
#include "core/persistence/SharedPreferences.h"
#include "observability/backends/TelemetrySender.h"

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace tolvane::helper {
namespace {

constexpr std::chrono::milliseconds kExitFlushBound{1500};

std::mutex gMutex;
std::shared_ptr<CrashReportService> gService;
std::shared_ptr<TelemetrySender> gSender;

// The pointers are copied under the lock and used outside it, so the mutex is not held during the
// flush. Stopping comes first, so the flush also covers what the service hands over while it
// stops; kExitFlushBound limits the wait.
void stopAtExit() {
  std::shared_ptr<CrashReportService> service;
  std::shared_ptr<TelemetrySender> sender;
  {
    std::lock_guard guard(gMutex);
    service = gService;
    sender = gSender;
  }
  if (service) service->stop();
  if (sender) (void)sender->flush(kExitFlushBound);
}

}  // namespace

HelperCrashReportingSetup HelperCrashReportingSetup::standard() {
  HelperCrashReportingSetup setup;
  setup.dsn = std::string(EnvironmentVariables::CRASH_REPORT_DSN);
  if (setup.dsn.empty()) return setup;
  setup.analyticsHost = std::string(EnvironmentVariables::analyticsAPIHost());
  setup.dataDirectory = AppSupportLocator::rootDirectory();
  const auto stored = SharedPreferences::standard().value("analyticsConsent");
  // A missing value or one that is not a boolean counts as no consent.
  setup.consent = stored && stored->is_boolean() && stored->get<bool>();
  return setup;
}

std::shared_ptr<CrashReportService> startHelperCrashReporting(const HelperCrashReportingSetup& setup,
                                                              bool registerExitHandler) {
  if (setup.dsn.empty() || !setup.consent) return nullptr;
  // Stays null when the setup brings its own transport; the exit handler then has nothing to
  // flush.
  std::shared_ptr<TelemetrySender> sender;
  std::shared_ptr<HttpTransport> transport = setup.transport;
  if (!transport) {
    sender = std::make_shared<TelemetrySender>(std::make_shared<CurlHttpTransport>());
    transport = sender;
  }
  const CrashRecorderSettings records{setup.dataDirectory / "crashes", "TolvaneHelper",
                                      std::string(EnvironmentVariables::VERSION)};
  auto service =
      std::make_shared<CrashReportService>(std::make_shared<HttpCrashReportClient>(transport, records), setup.dsn);
  service->configure(true, "production", setup.analyticsHost,
                     [](CrashReportScope& scope) { scope.setTag("interface", "helper"); });
  if (registerExitHandler) {
    {
      std::lock_guard guard(gMutex);
      gService = service;
      gSender = sender;
    }
    // A later call replaces the globals but adds no second handler, so the exit stops the service
    // registered last.
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(stopAtExit); });
  }
  return service;
}

}  // namespace tolvane::helper
