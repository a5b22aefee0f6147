/*
 * Gates reports by consent and passes them to a set of callbacks, which may fan out to backends. A
 * call to one of the free functions fetches the process-wide service, which asks for consent and
 * then runs the matching handler function on the caller's thread. The service pointer lives in one
 * mutex-guarded box, and the lock is released before the report runs.
 */
#include "observability/Telemetry.h"

#include <mutex>

namespace tolvane {

TelemetryHandler TelemetryHandler::noop() {
  return TelemetryHandler{
      [](const std::string&, const OptionalProperties&, const OptionalContexts&, const OptionalAttachment&) {},
      [](const std::exception&, const OptionalProperties&, const OptionalContexts&, const OptionalAttachment&) {},
      [](const std::string&, const OptionalProperties&) {},
  };
}

TelemetryHandler TelemetryHandler::forwardingTo(std::vector<std::shared_ptr<TelemetryBackend>> backends) {
  // The three functions share one constant list, so copying the handler copies pointers, and the
  // backends live at least as long as any copy.
  auto shared = std::make_shared<const std::vector<std::shared_ptr<TelemetryBackend>>>(std::move(backends));
  return TelemetryHandler{
      [shared](const std::string& name, const OptionalProperties& properties, const OptionalContexts& contexts,
               const OptionalAttachment& attachment) {
        // The backends run one after another; an exception thrown by one leaves the later ones
        // without the report.
        for (const auto& backend : *shared) backend->trackEvent(name, properties, contexts, attachment);
      },
      [shared](const std::exception& error, const OptionalProperties& properties, const OptionalContexts& contexts,
               const OptionalAttachment& attachment) {
        for (const auto& backend : *shared) backend->trackError(error, properties, contexts, attachment);
      },
      [shared](const std::string& distinctId, const OptionalProperties& properties) {
        for (const auto& backend : *shared) backend->identify(distinctId, properties);
      },
  };
}

TelemetryService::TelemetryService(Consent consent, TelemetryHandler telemetryHandler)
    : analyticsConsent(std::move(consent)), handler(std::move(telemetryHandler)) {}

void TelemetryService::identify(const std::string& distinctId, const OptionalProperties& properties) {
  // Calling an empty `std::function` would throw `std::bad_function_call`, so a handler with this
  // member unset drops the call instead.
  if (!allowed() || !handler.identify) return;
  handler.identify(distinctId, properties);
}

void TelemetryService::trackEventArray(const std::string& name, const OptionalProperties& properties,
                                       const OptionalContexts& contexts, const OptionalAttachment& attachment) {
  if (!allowed() || !handler.trackEvent) return;
  handler.trackEvent(name, properties, contexts, attachment);
}

void TelemetryService::trackErrorArray(const std::exception& error, const OptionalProperties& properties,
                                       const OptionalContexts& contexts, const OptionalAttachment& attachment) {
  if (!allowed() || !handler.trackError) return;
  handler.trackError(error, properties, contexts, attachment);
}

namespace {

struct SharedService {
  std::mutex mutex;
  std::shared_ptr<TelemetryService> service =
      std::make_shared<TelemetryService>([] { return false; }, TelemetryHandler::noop());
};

SharedService& sharedService() {
  static auto* instance = new SharedService();  // Never destroyed: reports may come until exit.
  return *instance;
}

}  // namespace

std::shared_ptr<TelemetryService> TelemetryService::shared() {
  auto& box = sharedService();
  std::lock_guard guard(box.mutex);
  // The returned copy keeps the service alive for the caller even when `setShared` replaces it
  // during a report.
  return box.service;
}

void TelemetryService::setShared(std::shared_ptr<TelemetryService> service) {
  // Null becomes a service that refuses everything, which lets the free functions below
  // dereference `shared()` unchecked.
  if (!service) service = std::make_shared<TelemetryService>([] { return false; }, TelemetryHandler::noop());
  auto& box = sharedService();
  std::lock_guard guard(box.mutex);
  box.service = std::move(service);
}

namespace telemetry {

void trackEvent(const std::string& name, const OptionalProperties& properties, std::vector<ErrorContext> contexts,
                const OptionalAttachment& attachment) {
  // The vector becomes a filled optional, so a call without contexts passes on an empty list, not
  // the `nullopt` that the member function defaults to.
  TelemetryService::shared()->trackEvent(name, properties, std::move(contexts), attachment);
}

void trackError(const std::exception& error, const OptionalProperties& properties, std::vector<ErrorContext> contexts,
                const OptionalAttachment& attachment) {
  TelemetryService::shared()->trackError(error, properties, std::move(contexts), attachment);
}

void identify(const std::string& distinctId, const OptionalProperties& properties) {
  TelemetryService::shared()->identify(distinctId, properties);
}

}  // namespace telemetry

}  // namespace tolvane
