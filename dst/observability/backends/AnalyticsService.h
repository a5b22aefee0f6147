#pragma once

#include "observability/Telemetry.h"
#include "observability/backends/AnalyticsClient.h"

#include <functional>
#include <memory>

namespace tolvane {

// The analytics backend: forwards events, errors and identity to the analytics client. Contexts
// and attachments stay on the machine.
class AnalyticsService final : public TelemetryBackend {
 public:
  // Builds the client's configuration (project key, host); may register super-properties on it.
  using ConfigBlock = std::function<AnalyticsConfiguration(AnalyticsClient& client)>;

  static inline const std::vector<std::string> kInAppModules{"TolvaneHelper"};

  explicit AnalyticsService(std::shared_ptr<AnalyticsClient> client);

  // Sets the client up with the block's configuration and opts it in or out by `enabled`.
  void configure(bool enabled, const ConfigBlock& configBlock);

  void identify(const std::string& distinctId, const OptionalProperties& properties) override;
  void trackEvent(const std::string& name, const OptionalProperties& properties, const OptionalContexts& contexts,
                  const OptionalAttachment& attachment) override;
  void trackError(const std::exception& error, const OptionalProperties& properties,
                  const OptionalContexts& contexts, const OptionalAttachment& attachment) override;
  void stop();
  void restart();
  void flush();

  [[nodiscard]] const std::shared_ptr<AnalyticsClient>& client() const { return client_; }

 private:
  std::shared_ptr<AnalyticsClient> client_;
};

}  // namespace tolvane
