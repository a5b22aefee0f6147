/*
 * Maps the telemetry backend calls onto a crash report client. Tracked events become breadcrumbs,
 * while errors are captured directly with their details written into the report's scope.
 * `configure` decides whether the client starts at all and hands it `beforeSend`, the filter for
 * outgoing reports. Without a client, these calls do nothing.
 */
#include "observability/backends/CrashReportService.h"

#include "observability/backends/ErrorType.h"
#include "observability/backends/HttpTransport.h"
#include "observability/backends/TelemetryJson.h"

#include <algorithm>

namespace tolvane {

CrashReportService::CrashReportService(std::shared_ptr<CrashReportClient> client, std::string dsn)
    : client_(std::move(client)), dsn_(std::move(dsn)) {}

void CrashReportService::configure(bool enabled, const std::string& environment, const std::string& analyticsAPIHost,
                                   const ScopeBlock& configureScopeBlock) {
  if (!client_) return;
  if (!enabled) {
    client_->discardPendingRecords();
    return;
  }
  // Needs an absolute URL: a bare "eu.example.com" has no "://", so it yields no host and
  // `beforeSend` then passes events unchanged.
  const std::optional<std::string> analyticsHost = urlHost(analyticsAPIHost);
  CrashReportOptions options;
  options.dsn = dsn_;
  options.enableLogs = true;
  options.sendDefaultPii = true;
  options.reportUncaughtExceptions = true;
  options.environment = environment;
  options.initialScope = configureScopeBlock;
  // The host is captured by value because the callback is used after this call has returned.
  options.beforeSend = [analyticsHost](CrashReportEvent event) { return beforeSend(std::move(event), analyticsHost); };
  client_->start(std::move(options));
}

std::optional<CrashReportEvent> CrashReportService::beforeSend(CrashReportEvent event,
                                                               const std::optional<std::string>& analyticsHost) {
  if (!analyticsHost) return event;
  if (event.requestURL && urlHost(*event.requestURL) == analyticsHost) return std::nullopt;
  auto toAnalytics = [&](const CrashReportBreadcrumb& crumb) {
    if (crumb.type != "http" || !crumb.data.is_object()) return false;
    auto url = crumb.data.find("url");
    // Reading a non-string value as a string would throw.
    if (url == crumb.data.end() || !url->is_string()) return false;
    return urlHost(url->get<std::string>()) == analyticsHost;
  };
  std::erase_if(event.breadcrumbs, toAnalytics);
  return event;
}

void CrashReportService::identify(const std::string& distinctId, const OptionalProperties&) {
  if (client_) client_->setUser(distinctId);
}

void CrashReportService::trackEvent(const std::string& name, const OptionalProperties& properties,
                                    const OptionalContexts& contexts, const OptionalAttachment&) {
  if (!client_) return;
  CrashReportBreadcrumb crumb;
  crumb.message = name;
  crumb.category = std::string(kBreadcrumbCategory);
  crumb.level = CrashReportSeverity::info;
  crumb.data = telemetryPropertiesJson(properties);
  if (contexts) {
    // Contexts share one object with the properties, so a context replaces a property of the same
    // key.
    for (const auto& context : *contexts) crumb.data[context.key] = telemetryPropertiesJson(context.value);
  }
  client_->addBreadcrumb(std::move(crumb));
}

void CrashReportService::trackError(const std::exception& error, const OptionalProperties& properties,
                                    const OptionalContexts& contexts, const OptionalAttachment& attachment) {
  if (!client_) return;
  const std::string type = errorType(error);
  // Captures by reference, so the client must run this block before `captureError` returns.
  // Properties are set after "error_type", and one with that key overwrites it.
  client_->captureError(error, [&](CrashReportScope& scope) {
    scope.setTag("error_type", type);
    if (properties) {
      for (const auto& [key, value] : *properties) scope.setTag(key, telemetryValueDescription(value));
    }
    if (contexts) {
      for (const auto& context : *contexts) scope.setContext(context.key, telemetryPropertiesJson(context.value));
    }
    if (attachment) scope.addAttachment(*attachment);
  });
}

void CrashReportService::stop() {
  // Leaves pending crash records in place, unlike `withdraw`.
  if (client_) client_->close();
}

void CrashReportService::withdraw() {
  if (!client_) return;
  // Closing comes first: it disarms the crash recorder, so no new record can follow the deletion.
  client_->close();
  client_->discardPendingRecords();
}

std::string CrashReportService::errorType(const std::exception& error) { return telemetryErrorType(error); }

}  // namespace tolvane
