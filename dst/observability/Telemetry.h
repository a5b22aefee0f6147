#pragma once

#include "observability/ErrorAttachment.h"
#include "observability/ErrorContext.h"
#include "observability/TelemetryInterface.h"
#include "observability/TelemetryProperties.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

using OptionalProperties = std::optional<TelemetryProperties>;
using OptionalContexts = std::optional<std::vector<ErrorContext>>;
using OptionalAttachment = std::optional<ErrorAttachment>;

// What the use cases report through.
class TelemetryReporting {
 public:
  virtual ~TelemetryReporting() = default;

  virtual void trackEventArray(const std::string& name, const OptionalProperties& properties,
                               const OptionalContexts& contexts, const OptionalAttachment& attachment) = 0;
  virtual void trackErrorArray(const std::exception& error, const OptionalProperties& properties,
                               const OptionalContexts& contexts, const OptionalAttachment& attachment) = 0;

  void trackEvent(const std::string& name, const OptionalProperties& properties = std::nullopt,
                  const OptionalContexts& contexts = std::nullopt,
                  const OptionalAttachment& attachment = std::nullopt) {
    trackEventArray(name, properties, contexts, attachment);
  }
  void trackError(const std::exception& error, const OptionalProperties& properties = std::nullopt,
                  const OptionalContexts& contexts = std::nullopt,
                  const OptionalAttachment& attachment = std::nullopt) {
    trackErrorArray(error, properties, contexts, attachment);
  }

 protected:
  TelemetryReporting() = default;
  TelemetryReporting(const TelemetryReporting&) = default;
  TelemetryReporting& operator=(const TelemetryReporting&) = default;
};

// An outside service's adapter (analytics, crash reports).
class TelemetryBackend {
 public:
  virtual ~TelemetryBackend() = default;

  virtual void identify(const std::string& distinctId, const OptionalProperties& properties) = 0;
  virtual void trackEvent(const std::string& name, const OptionalProperties& properties,
                          const OptionalContexts& contexts, const OptionalAttachment& attachment) = 0;
  virtual void trackError(const std::exception& error, const OptionalProperties& properties,
                          const OptionalContexts& contexts, const OptionalAttachment& attachment) = 0;

 protected:
  TelemetryBackend() = default;
  TelemetryBackend(const TelemetryBackend&) = default;
  TelemetryBackend& operator=(const TelemetryBackend&) = default;
};

// The three functions a program fills at start-up (usually: crash reports first, then analytics).
// Each may be called from any thread.
struct TelemetryHandler {
  std::function<void(const std::string& name, const OptionalProperties&, const OptionalContexts&,
                     const OptionalAttachment&)>
      trackEvent;
  std::function<void(const std::exception& error, const OptionalProperties&, const OptionalContexts&,
                     const OptionalAttachment&)>
      trackError;
  std::function<void(const std::string& distinctId, const OptionalProperties&)> identify;

  [[nodiscard]] static TelemetryHandler noop();
  // Forwards every call to each backend in order.
  [[nodiscard]] static TelemetryHandler forwardingTo(std::vector<std::shared_ptr<TelemetryBackend>> backends);
};

// Every report passes one gate: the consent function is asked anew on every call, and without
// consent the call is dropped (nothing is queued for later).
class TelemetryService final : public TelemetryReporting {
 public:
  using Consent = std::function<bool()>;

  TelemetryService(Consent analyticsConsent, TelemetryHandler handler);

  void identify(const std::string& distinctId, const OptionalProperties& properties = std::nullopt);
  void trackEventArray(const std::string& name, const OptionalProperties& properties,
                       const OptionalContexts& contexts, const OptionalAttachment& attachment) override;
  void trackErrorArray(const std::exception& error, const OptionalProperties& properties,
                       const OptionalContexts& contexts, const OptionalAttachment& attachment) override;

  // Replaced only while no report is in flight (at start-up, or on a consent change).
  Consent analyticsConsent;
  TelemetryHandler handler;

  // The process-wide service: until a program installs its own, it refuses everything.
  [[nodiscard]] static std::shared_ptr<TelemetryService> shared();
  static void setShared(std::shared_ptr<TelemetryService> service);

 private:
  [[nodiscard]] bool allowed() const { return analyticsConsent && analyticsConsent(); }
};

// Reports through `TelemetryService::shared()` as it is at the moment of the call.
namespace telemetry {
void trackEvent(const std::string& name, const OptionalProperties& properties = std::nullopt,
                std::vector<ErrorContext> contexts = {}, const OptionalAttachment& attachment = std::nullopt);
void trackError(const std::exception& error, const OptionalProperties& properties = std::nullopt,
                std::vector<ErrorContext> contexts = {}, const OptionalAttachment& attachment = std::nullopt);
void identify(const std::string& distinctId, const OptionalProperties& properties = std::nullopt);
}  // namespace telemetry

}  // namespace tolvane
