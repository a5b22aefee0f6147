/*
 * Collects analytics events in memory and posts them as JSON batches once consent and a complete
 * configuration are present. The capture methods and identify shape an event and pass it to
 * enqueue, which adds ids, time and shared properties and takes a batch when the queue reaches its
 * limit; flush takes one earlier. State is guarded by mutex_, while the id source and the
 * transport are called without it. Where both locks are needed, makingMutex_ is taken before
 * mutex_.
 */
#include "observability/backends/AnalyticsClient.h"

#include "util/DateTime.h"
#include "observability/backends/ErrorType.h"

namespace tolvane {

// Leaves the id source empty, so ensureAnonymousId never replaces the id given here.
HttpAnalyticsClient::HttpAnalyticsClient(std::shared_ptr<HttpTransport> transport, std::string anonymousId)
    : transport_(std::move(transport)), anonymousId_(std::move(anonymousId)) {}

HttpAnalyticsClient::HttpAnalyticsClient(std::shared_ptr<HttpTransport> transport, AnonymousIdSource makeAnonymousId)
    : transport_(std::move(transport)), makeAnonymousId_(std::move(makeAnonymousId)) {}

// makingMutex_ lets one thread make the id while others wait; they then find it set and return.
// The source runs without mutex_, so an event captured from inside it can still be queued.
void HttpAnalyticsClient::ensureAnonymousId() const {
  // A line logged while the id is being made comes back on the same thread: it goes without one.
  thread_local bool making = false;
  // Must precede the lock: the same thread already holds makingMutex_ here and would block on
  // itself.
  if (making) return;
  std::lock_guard makingGuard(makingMutex_);
  {
    std::lock_guard guard(mutex_);
    if (!anonymousId_.empty() || !makeAnonymousId_ || !acceptingLocked()) return;
  }
  making = true;
  // Clears the flag even when the source throws; otherwise this thread would never try to make an
  // id again.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{making};
  std::string made = makeAnonymousId_();
  std::lock_guard guard(mutex_);
  anonymousId_ = std::move(made);
}

void HttpAnalyticsClient::setup(AnalyticsConfiguration configuration) {
  std::lock_guard guard(mutex_);
  configuration_ = std::move(configuration);
}

void HttpAnalyticsClient::optIn() {
  std::lock_guard guard(mutex_);
  optedIn_ = true;
}

void HttpAnalyticsClient::optOut() {
  std::lock_guard guard(mutex_);
  optedIn_ = false;
  // What was queued under consent is not sent after it was withdrawn.
  queue_.clear();
}

bool HttpAnalyticsClient::isOptedIn() const {
  std::lock_guard guard(mutex_);
  return optedIn_;
}

std::optional<AnalyticsConfiguration> HttpAnalyticsClient::configuration() const {
  std::lock_guard guard(mutex_);
  return configuration_;
}

void HttpAnalyticsClient::registerSuperProperties(const nlohmann::json& properties) {
  if (!properties.is_object()) return;
  std::lock_guard guard(mutex_);
  // Merges key by key: a repeated key takes the new value and the others stay.
  for (const auto& [key, value] : properties.items()) superProperties_[key] = value;
}

std::string HttpAnalyticsClient::anonymousId() const {
  ensureAnonymousId();
  std::lock_guard guard(mutex_);
  return anonymousId_;
}

// The caller must hold mutex_, as the name says.
bool HttpAnalyticsClient::acceptingLocked() const {
  return optedIn_ && configuration_ && !configuration_->projectKey.empty() && !configuration_->host.empty();
}

void HttpAnalyticsClient::enqueue(nlohmann::json event) {
  ensureAnonymousId();
  std::optional<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard guard(mutex_);
    if (!acceptingLocked()) return;
    // Events go under the anonymous id until identify has stored another one.
    event["distinct_id"] = distinctId_.empty() ? anonymousId_ : distinctId_;
    event["timestamp"] = iso8601String(nowTimestamp());
    // Shared properties go in first so that the event's own win: a shared "plan" of 1 and a given
    // "plan" of 2 send 2. The keys set afterwards override both.
    nlohmann::json properties = superProperties_;
    if (auto given = event.find("properties"); given != event.end() && given->is_object()) {
      for (const auto& [key, value] : given->items()) properties[key] = value;
    }
    properties["$anonymous_id"] = anonymousId_;
    if (configuration_->personProfiles == 0) properties["$process_person_profile"] = false;
    event["properties"] = std::move(properties);
    queue_.push_back(std::move(event));
    // The event that brings the queue to kQueueLimit, the 50th, takes the whole batch with it.
    if (queue_.size() >= kQueueLimit) batch = takeBatchLocked();
  }
  post(batch);
}

void HttpAnalyticsClient::identify(const std::string& distinctId, const nlohmann::json& properties) {
  {
    std::lock_guard guard(mutex_);
    if (!acceptingLocked()) return;
    // Stored before the event is queued, so that the $identify event already carries the new id.
    // The lock is released first because enqueue takes it again.
    distinctId_ = distinctId;
  }
  enqueue({{"event", "$identify"}, {"properties", {{"$set", properties.is_object() ? properties : nlohmann::json::object()}}}});
}

void HttpAnalyticsClient::capture(const std::string& event, const nlohmann::json& properties) {
  enqueue({{"event", event}, {"properties", properties.is_object() ? properties : nlohmann::json::object()}});
}

void HttpAnalyticsClient::captureException(const std::exception& error, const nlohmann::json& properties) {
  nlohmann::json merged = properties.is_object() ? properties : nlohmann::json::object();
  // Set after the caller's properties, so these keys replace any of the same name.
  merged["$exception_type"] = telemetryErrorType(error);
  merged["$exception_message"] = error.what();
  {
    std::lock_guard guard(mutex_);
    if (configuration_) merged["$exception_in_app_modules"] = configuration_->errorTrackingInAppModules;
  }
  enqueue({{"event", "$exception"}, {"properties", std::move(merged)}});
}

void HttpAnalyticsClient::captureLog(const std::string& body, int level, const nlohmann::json& attributes) {
  enqueue({{"event", "$log"},
           {"properties",
            {{"body", body}, {"level", level}, {"attributes", attributes.is_object() ? attributes : nlohmann::json::object()}}}});
}

std::optional<std::pair<std::string, std::string>> HttpAnalyticsClient::takeBatchLocked() {
  if (queue_.empty() || !configuration_) return std::nullopt;
  nlohmann::json document = {{"api_key", configuration_->projectKey}, {"batch", std::move(queue_)}};
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  queue_.clear();
  // Trailing slashes are dropped so that the path is joined with exactly one.
  std::string url = configuration_->host;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return std::make_pair(url + "/v1/batch", document.dump());
}

void HttpAnalyticsClient::post(const std::optional<std::pair<std::string, std::string>>& batch) {
  if (!batch || !transport_) return;
  // A failed post is dropped: analytics is best effort and must never hold up a command.
  (void)transport_->postJson(batch->first, {}, batch->second);
}

void HttpAnalyticsClient::flush() {
  std::optional<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard guard(mutex_);
    if (!acceptingLocked()) return;
    batch = takeBatchLocked();
  }
  post(batch);
}

}  // namespace tolvane
