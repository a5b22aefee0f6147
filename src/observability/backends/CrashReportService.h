#pragma once

#include "observability/Telemetry.h"
#include "observability/backends/CrashReportClient.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {

// The crash-report backend: errors with their tags, contexts and attachment; events become
// breadcrumbs; identity becomes the report's user.
class CrashReportService final : public TelemetryBackend {
 public:
  using ScopeBlock = std::function<void(CrashReportScope&)>;

  static constexpr std::string_view kBreadcrumbCategory = "telemetry";

  // `dsn` is the build's crash-report key; empty keeps the client off.
  CrashReportService(std::shared_ptr<CrashReportClient> client, std::string dsn);

  // Starts the client only when `enabled`: without consent nothing is started at all (not even
  // started and closed again), so no report, breadcrumb or log line can leave before a close, and
  // the crash records an earlier run left under a consent since withdrawn are deleted unsent.
  void configure(bool enabled, const std::string& environment, const std::string& analyticsAPIHost,
                 const ScopeBlock& configureScopeBlock);

  void identify(const std::string& distinctId, const OptionalProperties& properties) override;
  void trackEvent(const std::string& name, const OptionalProperties& properties, const OptionalContexts& contexts,
                  const OptionalAttachment& attachment) override;
  void trackError(const std::exception& error, const OptionalProperties& properties,
                  const OptionalContexts& contexts, const OptionalAttachment& attachment) override;
  void stop();
  // Consent withdrawn: the client is closed and the crash records waiting to be sent are deleted.
  void withdraw();

  [[nodiscard]] static std::string errorType(const std::exception& error);
  // Drops an event about a request to the analytics host and the http breadcrumbs to it, so the
  // telemetry's own traffic never shows up in crash reports. No host: the event as it is.
  [[nodiscard]] static std::optional<CrashReportEvent> beforeSend(CrashReportEvent event,
                                                                  const std::optional<std::string>& analyticsHost);

  [[nodiscard]] const std::shared_ptr<CrashReportClient>& client() const { return client_; }

 private:
  std::shared_ptr<CrashReportClient> client_;
  std::string dsn_;
};

}  // namespace tolvane
