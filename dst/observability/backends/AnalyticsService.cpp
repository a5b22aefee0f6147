/*
 * Passes telemetry calls on to one shared analytics client and does nothing when there is none.
 * Properties go through `telemetryPropertiesJson` first, so an absent map reaches the client as an
 * empty JSON object. `configure` sets the client up before opting it in or out; `stop` and
 * `restart` later switch only that opt state and leave the setup alone.
 */
#include "observability/backends/AnalyticsService.h"

#include "observability/backends/TelemetryJson.h"

namespace tolvane {

AnalyticsService::AnalyticsService(std::shared_ptr<AnalyticsClient> client) : client_(std::move(client)) {}

void AnalyticsService::configure(bool enabled, const ConfigBlock& configBlock) {
  if (!client_) return;
  AnalyticsConfiguration configuration = configBlock ? configBlock(*client_) : AnalyticsConfiguration{};
  // Set after the block has run, so these two values override whatever the block put there.
  configuration.errorTrackingInAppModules = kInAppModules;
  configuration.personProfiles = 1;
  client_->setup(std::move(configuration));
  if (enabled) {
    client_->optIn();
  } else {
    client_->optOut();
  }
}

void AnalyticsService::identify(const std::string& distinctId, const OptionalProperties& properties) {
  if (client_) client_->identify(distinctId, telemetryPropertiesJson(properties));
}

void AnalyticsService::trackEvent(const std::string& name, const OptionalProperties& properties,
                                  const OptionalContexts&, const OptionalAttachment&) {
  if (client_) client_->capture(name, telemetryPropertiesJson(properties));
}

void AnalyticsService::trackError(const std::exception& error, const OptionalProperties& properties,
                                  const OptionalContexts&, const OptionalAttachment&) {
  if (client_) client_->captureException(error, telemetryPropertiesJson(properties));
}

void AnalyticsService::stop() {
  if (client_) client_->optOut();
}

void AnalyticsService::restart() {
  if (client_) client_->optIn();
}

void AnalyticsService::flush() {
  if (client_) client_->flush();
}

}  // namespace tolvane
