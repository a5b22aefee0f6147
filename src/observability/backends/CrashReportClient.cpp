/*
 * Reports errors, log lines and crash records left by earlier runs to a crash-report service. A
 * valid DSN given to start yields the endpoint, and its presence marks the client as started:
 * setUser, addBreadcrumb, captureError and log do nothing without it. Those methods read or change
 * shared state under mutex_, then post from local copies after releasing it. On start, recorded
 * crashes are turned into events and posted before the recorder is armed for the current process.
 * Both recorded crashes and captured errors pass through beforeSend, which can change or drop
 * them; log lines do not.
 */
#include "observability/backends/CrashReportClient.h"

#include "util/DateTime.h"
#include "observability/backends/ErrorType.h"

#include <filesystem>
#include <fstream>

namespace tolvane {

std::string_view rawValue(CrashReportSeverity level) {
  switch (level) {
    case CrashReportSeverity::debug: return "debug";
    case CrashReportSeverity::info: return "info";
    case CrashReportSeverity::warn: return "warn";
    case CrashReportSeverity::error: return "error";
    case CrashReportSeverity::fatal: return "fatal";
  }
  // Reached only by a value outside the enumeration.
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
  // The timestamp is taken when the event is serialized, not when the error happened. For a crash
  // from an earlier run the recorded time is therefore carried separately, in the "crash" context.
  nlohmann::json document = {{"error_type", errorType},
                             {"message", message},
                             {"level", rawValue(level)},
                             {"environment", environment},
                             {"timestamp", iso8601String(nowTimestamp())},
                             {"tags", scope.tags},
                             {"contexts", scope.contexts},
                             {"attachments", std::move(attachments)},
                             {"breadcrumbs", std::move(breadcrumbList)}};
  // The user and request keys are left out entirely when unset, rather than sent as null.
  if (userEmail) document["user"] = {{"email", *userEmail}};
  if (requestURL) document["request"] = {{"url", *requestURL}};
  return document;
}

// Splits the text into scheme, key, host with optional path, and project number, and returns
// nothing if one of them is missing or malformed. With scheme https, key "abc", host part "h/sub"
// and project "42", the base continues after the scheme as h/sub/api/42, and the two URLs add
// /events and /logs to it.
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
  // The last slash separates the project, so the host part may itself contain a path.
  const auto slash = rest.rfind('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size()) return std::nullopt;
  const std::string_view hostAndPath = rest.substr(0, slash);
  const std::string_view project = rest.substr(slash + 1);
  // The project may hold digits only; an empty one was already refused above.
  for (char c : project) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::string base = std::string(scheme) + "://" + std::string(hostAndPath) + "/api/" + std::string(project);
  return CrashReportEndpoint{base + "/events", base + "/logs", std::string(key)};
}

HttpCrashReportClient::HttpCrashReportClient(std::shared_ptr<HttpTransport> transport,
                                             std::optional<CrashRecorderSettings> crashRecords)
    : transport_(std::move(transport)), crashRecords_(std::move(crashRecords)) {}

// Everything needed later is copied under the lock, and the pending records are handled after it
// is released. beforeSend is the program's own function and may call back into this client, which
// would block on mutex_ if it were still held.
void HttpCrashReportClient::start(CrashReportOptions options) {
  CrashReportEndpoint endpoint;
  CrashReportScope scope;
  bool armRecorder = false;
  {
    std::lock_guard guard(mutex_);
    // Assigned before the check, so a DSN that cannot be parsed leaves the client not started,
    // even if it was started before.
    endpoint_ = CrashReportEndpoint::fromDSN(options.dsn);
    if (!endpoint_) return;
    options_ = std::move(options);
    scope_ = {};
    // Runs while mutex_ is held, so this function must not call back into the client. It fills a
    // fresh scope on each start, and nothing from an earlier start remains.
    if (options_.initialScope) options_.initialScope(scope_);
    endpoint = *endpoint_;
    scope = scope_;
    // The argument was moved from above, so it is filled again to serve as the copy used outside
    // the lock.
    options = options_;
    armRecorder = options_.reportUncaughtExceptions;
  }
  // Without recorder settings there is neither a directory to read nor a recorder to arm.
  if (!crashRecords_) return;
  sendPendingCrashRecords(endpoint, options, scope);
  if (armRecorder) (void)CrashRecorder::arm(*crashRecords_);
}

namespace {

// Reads at most `limit` bytes, so a huge file cannot fill the memory. A file that cannot be opened
// gives no value, while an empty one gives an empty text.
std::optional<std::string> readRecordFile(const std::filesystem::path& file, std::size_t limit) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  std::string text(limit, '\0');
  stream.read(text.data(), static_cast<std::streamsize>(limit));
  // Cuts the buffer to what was really read: a file of 300 bytes under a larger limit yields 300
  // characters, without trailing zeros.
  text.resize(static_cast<std::size_t>(stream.gcount()));
  return text;
}

}  // namespace

void HttpCrashReportClient::sendPendingCrashRecords(const CrashReportEndpoint& endpoint,
                                                    const CrashReportOptions& options,
                                                    const CrashReportScope& scope) {
  std::vector<std::filesystem::path> records = CrashRecorder::pendingRecords(crashRecords_->directory);
  std::error_code ignored;
  // Keeps the last kPendingRecordLimit entries of the list and deletes the files before them: two
  // records over the limit means the first two go.
  while (records.size() > kPendingRecordLimit) {
    std::filesystem::remove(records.front(), ignored);
    records.erase(records.begin());
  }
  for (const auto& file : records) {
    const std::optional<std::string> text = readRecordFile(file, kRecordSizeLimit);
    const std::optional<CrashRecord> record = text ? CrashRecord::parse(*text) : std::nullopt;
    if (!record) {
      // Cut short while the process died, or not ours: nothing to send.
      std::filesystem::remove(file, ignored);
      continue;
    }
    // The event combines the recorded crash with the environment and scope of the current start.
    // It carries no breadcrumbs or user email, since those in memory belong to this process and
    // not to the one that died.
    CrashReportEvent event;
    event.errorType = record->type;
    event.message = record->message;
    event.level = CrashReportSeverity::fatal;
    event.environment = options.environment;
    event.scope = scope;
    // Set on the event's own copy of the scope, so the tag of one record does not reach the next.
    event.scope.setTag("error_type", record->type);
    event.scope.setContext("crash", {{"program", record->program},
                                     {"version", record->version},
                                     {"pid", record->pid},
                                     {"time", record->time},
                                     {"kind", record->kind},
                                     {"backtrace", record->backtrace}});
    std::optional<CrashReportEvent> filtered =
        options.beforeSend ? options.beforeSend(std::move(event)) : std::optional(std::move(event));
    // A record that was filtered out, or that has no transport to carry it, is deleted; otherwise
    // it would come up again at every start.
    if (!filtered || !transport_) {
      std::filesystem::remove(file, ignored);
      continue;
    }
    // Removed once the service has it; a failed post leaves it for the next start.
    transport_->postJsonThen(endpoint.eventsURL, {"X-Tolvane-Key: " + endpoint.publicKey}, filtered->toJson().dump(),
                             [file](bool delivered) {
                               // The callback owns a copy of the path and uses nothing of the
                               // client, so it does not depend on this loop or the client still
                               // being there.
                               std::error_code error;
                               if (delivered) std::filesystem::remove(file, error);
                             });
  }
}

// Deletes the waiting records without sending them. It works whether or not the client is started,
// and a file that cannot be removed is passed over.
void HttpCrashReportClient::discardPendingRecords() {
  if (!crashRecords_) return;
  std::error_code ignored;
  for (const auto& file : CrashRecorder::pendingRecords(crashRecords_->directory)) std::filesystem::remove(file, ignored);
}

bool HttpCrashReportClient::isStarted() const {
  std::lock_guard guard(mutex_);
  return endpoint_.has_value();
}

void HttpCrashReportClient::close() {
  {
    std::lock_guard guard(mutex_);
    // A second close, or one without a successful start, ends here and does not touch the
    // recorder.
    if (!endpoint_) return;
    endpoint_.reset();
    breadcrumbs_.clear();
  }
  if (crashRecords_) CrashRecorder::disarm();
}

void HttpCrashReportClient::setUser(const std::string& email) {
  std::lock_guard guard(mutex_);
  if (!endpoint_) return;
  // Kept in memory only; captureError adds it to an event just when sendDefaultPii is set.
  userEmail_ = email;
}

void HttpCrashReportClient::addBreadcrumb(CrashReportBreadcrumb breadcrumb) {
  std::lock_guard guard(mutex_);
  if (!endpoint_) return;
  // The oldest entries leave from the front once the limit is passed, so an event shows the latest
  // steps before the error.
  breadcrumbs_.push_back(std::move(breadcrumb));
  while (breadcrumbs_.size() > kBreadcrumbLimit) breadcrumbs_.pop_front();
}

// Builds the event from a snapshot taken under the lock, then runs both callbacks and the post
// without it, so that they may use this client themselves.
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
    if (options_.sendDefaultPii) event.userEmail = userEmail_;
    event.scope = scope_;
    event.breadcrumbs.assign(breadcrumbs_.begin(), breadcrumbs_.end());
    beforeSend = options_.beforeSend;
    url = endpoint_->eventsURL;
    key = endpoint_->publicKey;
  }
  // Works on the event's copy, so what is added here applies to this error alone. It runs before
  // beforeSend, which thus sees the event in its final form.
  if (configureScope) configureScope(event.scope);
  std::optional<CrashReportEvent> filtered = beforeSend ? beforeSend(std::move(event)) : std::optional(std::move(event));
  if (!filtered || !transport_) return;
  (void)transport_->postJson(url, {"X-Tolvane-Key: " + key}, filtered->toJson().dump());
}

void HttpCrashReportClient::log(CrashReportSeverity level, const std::string& message, const nlohmann::json& attributes) {
  std::string url;
  std::string key;
  {
    std::lock_guard guard(mutex_);
    // Log lines need enableLogs as well as a started client.
    if (!endpoint_ || !options_.enableLogs) return;
    url = endpoint_->logsURL;
    key = endpoint_->publicKey;
  }
  // Unlike an error, a line carries no scope, breadcrumbs or user, only its own attributes.
  if (!transport_) return;
  // Sent as it comes (the sender queues it): a line must not wait for a close that a crash skips.
  const nlohmann::json line = {{"level", rawValue(level)},
                               {"message", message},
                               {"attributes", attributes.is_object() ? attributes : nlohmann::json::object()},
                               {"timestamp", iso8601String(nowTimestamp())}};
  (void)transport_->postJson(url, {"X-Tolvane-Key: " + key}, nlohmann::json{{"logs", {line}}}.dump());
}

}  // namespace tolvane
