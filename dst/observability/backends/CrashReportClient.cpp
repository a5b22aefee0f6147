/*
 * Collects errors, breadcrumbs and log lines and posts them as JSON through an `HttpTransport`.
 * `start` parses the DSN into an endpoint, which doubles as the started flag: without it the
 * recording calls return early. The state they share is guarded by one mutex. An error is posted
 * at once, as an event built from a copy of that state, while log lines wait in memory until
 * `close` sends them as one batch. Posts are made after the mutex is released, so a slow server
 * does not hold up other threads.
 */
#include "observability/backends/CrashReportClient.h"

#include "core/util/DateTime.h"
#include "observability/backends/ErrorType.h"

namespace tolvane {

std::string_view rawValue(CrashReportSeverity level) {
  switch (level) {
    case CrashReportSeverity::debug: return "debug";
    case CrashReportSeverity::info: return "info";
    case CrashReportSeverity::warn: return "warn";
    case CrashReportSeverity::error: return "error";
    case CrashReportSeverity::fatal: return "fatal";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "error";
}

nlohmann::json CrashReportEvent::toJson() const {
  nlohmann::json breadcrumbList = nlohmann::json::array();
  for (const auto& crumb : breadcrumbs) {
    breadcrumbList.push_back({{"message", crumb.message},
                              {"category", crumb.category},
                              {"type", crumb.type},
                              {"level", rawValue(crumb.level)},
                              {"data", crumb.data}});
  }
  nlohmann::json attachments = nlohmann::json::array();
  for (const auto& attachment : scope.attachments) {
    attachments.push_back(
        {{"filename", attachment.filename}, {"content_type", attachment.contentType}, {"body", attachment.body}});
  }
  // `timestamp` is read here, when the event is serialised, and so after any scope callback or
  // filter has run.
  nlohmann::json document = {{"error_type", errorType},
                             {"message", message},
                             {"level", rawValue(level)},
                             {"environment", environment},
                             {"timestamp", iso8601String(nowTimestamp())},
                             {"tags", scope.tags},
                             {"contexts", scope.contexts},
                             {"attachments", std::move(attachments)},
                             {"breadcrumbs", std::move(breadcrumbList)}};
  // An absent email or URL leaves its key out altogether instead of sending null.
  if (userEmail) document["user"] = {{"email", *userEmail}};
  if (requestURL) document["request"] = {{"url", *requestURL}};
  return document;
}

// Splits scheme, key, host with optional path, and project number. With an https scheme,
// `key@host/sub/42` gives the key `key` and the base `host/sub/api/42`, to which `/events` and
// `/logs` are added.
std::optional<CrashReportEndpoint> CrashReportEndpoint::fromDSN(std::string_view dsn) {
  const auto schemeEnd = dsn.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  const std::string_view scheme = dsn.substr(0, schemeEnd);
  if (scheme != "https" && scheme != "http") return std::nullopt;
  std::string_view rest = dsn.substr(schemeEnd + 3);
  const auto at = rest.find('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view key = rest.substr(0, at);
  rest = rest.substr(at + 1);
  const auto slash = rest.rfind('/');
  // The last slash separates the project, so a path may come before it; an empty host or a
  // trailing slash is refused.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size()) return std::nullopt;
  const std::string_view hostAndPath = rest.substr(0, slash);
  const std::string_view project = rest.substr(slash + 1);
  for (char c : project) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::string base = std::string(scheme) + "://" + std::string(hostAndPath) + "/api/" + std::string(project);
  return CrashReportEndpoint{base + "/events", base + "/logs", std::string(key)};
}

HttpCrashReportClient::HttpCrashReportClient(std::shared_ptr<HttpTransport> transport)
    : transport_(std::move(transport)) {}

void HttpCrashReportClient::start(CrashReportOptions options) {
  std::lock_guard guard(mutex_);
  endpoint_ = CrashReportEndpoint::fromDSN(options.dsn);
  // A DSN that does not parse leaves the client not started, even if it was running before, and
  // keeps the previous options.
  if (!endpoint_) return;
  options_ = std::move(options);
  // Emptied first, so a second `start` does not build on the scope of the first.
  scope_ = {};
  if (options_.initialScope) options_.initialScope(scope_);
}

bool HttpCrashReportClient::isStarted() const {
  std::lock_guard guard(mutex_);
  return endpoint_.has_value();
}

void HttpCrashReportClient::close() {
  // Batch and key are taken out under the lock, because the endpoint is reset there and the post
  // happens after it.
  std::optional<std::pair<std::string, std::string>> batch;
  std::string key;
  {
    std::lock_guard guard(mutex_);
    if (!endpoint_) return;
    if (!logs_.empty()) {
      batch = std::make_pair(endpoint_->logsURL, nlohmann::json{{"logs", std::move(logs_)}}.dump());
      logs_.clear();
    }
    key = endpoint_->publicKey;
    // From here on, calls from other threads see a closed client and add nothing to the emptied
    // queues.
    endpoint_.reset();
    breadcrumbs_.clear();
  }
  if (batch && transport_) (void)transport_->postJson(batch->first, {"X-Tolvane-Key: " + key}, batch->second);
}

void HttpCrashReportClient::setUser(const std::string& email) {
  std::lock_guard guard(mutex_);
  if (!endpoint_) return;
  userEmail_ = email;
}

void HttpCrashReportClient::addBreadcrumb(CrashReportBreadcrumb breadcrumb) {
  std::lock_guard guard(mutex_);
  if (!endpoint_) return;
  // Added first and trimmed afterwards, so the newest crumbs stay and the oldest go.
  breadcrumbs_.push_back(std::move(breadcrumb));
  while (breadcrumbs_.size() > kBreadcrumbLimit) breadcrumbs_.pop_front();
}

void HttpCrashReportClient::captureError(const std::exception& error,
                                         const std::function<void(CrashReportScope&)>& configureScope) {
  CrashReportEvent event;
  std::function<std::optional<CrashReportEvent>(CrashReportEvent)> beforeSend;
  std::string url;
  std::string key;
  {
    std::lock_guard guard(mutex_);
    if (!endpoint_) return;
    event.errorType = telemetryErrorType(error);
    event.message = error.what();
    event.environment = options_.environment;
    // Without this option the event carries no email, and `toJson` then writes no `user` entry.
    if (options_.sendDefaultPii) event.userEmail = userEmail_;
    event.scope = scope_;
    event.breadcrumbs.assign(breadcrumbs_.begin(), breadcrumbs_.end());
    // Copied so that the filter can run unlocked, whatever another thread does to the options
    // meanwhile.
    beforeSend = options_.beforeSend;
    url = endpoint_->eventsURL;
    key = endpoint_->publicKey;
  }
  // Changes the event's own copy of the scope, so what is added here applies to this one error.
  if (configureScope) configureScope(event.scope);
  // The filter sees the event last, scope changes included, and can alter it or drop it by
  // returning nothing.
  std::optional<CrashReportEvent> filtered = beforeSend ? beforeSend(std::move(event)) : std::optional(std::move(event));
  if (!filtered || !transport_) return;
  (void)transport_->postJson(url, {"X-Tolvane-Key: " + key}, filtered->toJson().dump());
}

void HttpCrashReportClient::log(CrashReportSeverity level, const std::string& message, const nlohmann::json& attributes) {
  std::lock_guard guard(mutex_);
  if (!endpoint_ || !options_.enableLogs) return;
  // A full buffer refuses the new line and keeps the earlier ones, the reverse of the breadcrumbs.
  if (logs_.size() >= kLogLimit) return;
  // The time is taken now because the line may wait long before `close` sends it; attributes that
  // are not an object become an empty one.
  logs_.push_back({{"level", rawValue(level)},
                   {"message", message},
                   {"attributes", attributes.is_object() ? attributes : nlohmann::json::object()},
                   {"timestamp", iso8601String(nowTimestamp())}});
}

}  // namespace tolvane
