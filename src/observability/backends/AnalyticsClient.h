#pragma once

#include "observability/backends/HttpTransport.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// How the analytics client is set up: the project it reports to and where it sends.
struct AnalyticsConfiguration {
  std::string projectKey;
  std::string host;
  // Module names whose frames count as the program's own in exception reports.
  std::vector<std::string> errorTrackingInAppModules;
  // 0 keeps no person profile, 1 keeps one for every user.
  int personProfiles = 0;
};

// The product-analytics client the program calls. Safe from any thread.
class AnalyticsClient {
 public:
  virtual ~AnalyticsClient() = default;

  virtual void setup(AnalyticsConfiguration configuration) = 0;
  virtual void optIn() = 0;
  virtual void optOut() = 0;
  // Properties added to every later event.
  virtual void registerSuperProperties(const nlohmann::json& properties) = 0;
  virtual void identify(const std::string& distinctId, const nlohmann::json& properties) = 0;
  virtual void capture(const std::string& event, const nlohmann::json& properties) = 0;
  virtual void captureException(const std::exception& error, const nlohmann::json& properties) = 0;
  // `level` is the client's code: debug 1, info 2, warning 3, error 4, fatal 5.
  virtual void captureLog(const std::string& body, int level, const nlohmann::json& attributes) = 0;
  [[nodiscard]] virtual std::string anonymousId() const = 0;
  // Hands what is queued to the transport (in the programs, the background sender, which the
  // exit handler flushes within a bound).
  virtual void flush() = 0;

 protected:
  AnalyticsClient() = default;
  AnalyticsClient(const AnalyticsClient&) = default;
  AnalyticsClient& operator=(const AnalyticsClient&) = default;
};

// Our own thin client: queues events and posts them as one JSON batch to
// "<host>/v1/batch" ({"api_key", "batch": [...]}) on `flush` or when the queue is full. Nothing is
// queued before `setup`, while opted out (the default), or when the project key or the host is
// empty, so a build without analytics settings never touches the network.
class HttpAnalyticsClient final : public AnalyticsClient {
 public:
  static constexpr std::size_t kQueueLimit = 50;
  // Makes (or reads back) the installation's anonymous id. Asked once, when the first event is
  // queued with consent: nothing identifies the installation before anything is sent.
  using AnonymousIdSource = std::function<std::string()>;

  HttpAnalyticsClient(std::shared_ptr<HttpTransport> transport, std::string anonymousId);
  HttpAnalyticsClient(std::shared_ptr<HttpTransport> transport, AnonymousIdSource makeAnonymousId);

  void setup(AnalyticsConfiguration configuration) override;
  void optIn() override;
  void optOut() override;
  void registerSuperProperties(const nlohmann::json& properties) override;
  void identify(const std::string& distinctId, const nlohmann::json& properties) override;
  void capture(const std::string& event, const nlohmann::json& properties) override;
  void captureException(const std::exception& error, const nlohmann::json& properties) override;
  void captureLog(const std::string& body, int level, const nlohmann::json& attributes) override;
  // Empty while nothing may be sent and no id was made yet.
  [[nodiscard]] std::string anonymousId() const override;
  void flush() override;

  [[nodiscard]] bool isOptedIn() const;
  [[nodiscard]] std::optional<AnalyticsConfiguration> configuration() const;

 private:
  void enqueue(nlohmann::json event);
  [[nodiscard]] bool acceptingLocked() const;
  // Makes the anonymous id when something may be sent and none was made yet; outside `mutex_`,
  // since making it may log, and a log line comes back here.
  void ensureAnonymousId() const;
  // Takes the queue under the lock; the caller posts it without the lock.
  [[nodiscard]] std::optional<std::pair<std::string, std::string>> takeBatchLocked();
  void post(const std::optional<std::pair<std::string, std::string>>& batch);

  std::shared_ptr<HttpTransport> transport_;
  mutable std::mutex mutex_;
  AnonymousIdSource makeAnonymousId_;
  mutable std::mutex makingMutex_;
  mutable std::string anonymousId_;
  std::string distinctId_;
  std::optional<AnalyticsConfiguration> configuration_;
  bool optedIn_ = false;
  nlohmann::json superProperties_ = nlohmann::json::object();
  std::vector<nlohmann::json> queue_;
};

}  // namespace tolvane
