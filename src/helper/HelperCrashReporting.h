#pragma once

#include "observability/backends/CrashReportService.h"
#include "observability/backends/HttpTransport.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tolvane::helper {

// What the helper's crash reporting needs to start.
struct HelperCrashReportingSetup {
  // The build's crash-report key; empty: nothing is started, recorded or sent.
  std::string dsn;
  std::string analyticsHost;
  // Records go to "crashes" below it.
  std::filesystem::path dataDirectory;
  // Only an explicit yes stored by the user the helper runs as: a root daemon was never asked, so
  // an absent answer is no consent here.
  bool consent = false;
  // None: the process's background sender over libcurl.
  std::shared_ptr<HttpTransport> transport;

  [[nodiscard]] static HelperCrashReportingSetup standard();
};

// Once at the start of TolvaneHelper (daemon and child modes alike): with consent, starts the
// crash-report client, which sends the records an earlier crash left and arms the crash recorder;
// without it nothing starts. At exit the client is closed and the queue flushed within a short bound.
std::shared_ptr<CrashReportService> startHelperCrashReporting(
    const HelperCrashReportingSetup& setup = HelperCrashReportingSetup::standard(), bool registerExitHandler = true);

}  // namespace tolvane::helper
