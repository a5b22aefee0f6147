/*
 * Stands in for the HTTP transport, the analytics client and the crash report client, so that a
 * test can check what telemetry code sent without a network. The transport keeps its own lists and
 * answers from values the test sets beforehand. The two clients turn a reporting call into a
 * RecordedCall and hand it to record() of their shared base, where calls() and operations() read
 * it back in order. Queries such as anonymousId() and isStarted() leave no record.
 */
#pragma once

#include "observability/backends/AnalyticsClient.h"
#include "observability/backends/CrashReportClient.h"
#include "observability/backends/ErrorType.h"
#include "observability/backends/HttpTransport.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane {

// Fakes for tests: each keeps every call it was given, in order, as one line of JSON-ish record.

class RecordingHttpTransport final : public HttpTransport {
 public:
  struct Request {
    std::string url;
    std::vector<std::string> headers;
    std::string body;
  };

  bool postJson(const std::string& url, const std::vector<std::string>& headers, const std::string& body) override {
    std::lock_guard guard(mutex_);
    // Listed whatever the answer is: with `answer` false the caller sees a failed post, and the
    // test still finds the request here.
    requests_.push_back({url, headers, body});
    return answer;
  }
  // Fetches answer from `documents` by URL (a missing URL fails); each URL is recorded in `fetched`.
  HttpDocument get(const std::string& url) override {
    std::lock_guard guard(mutex_);
    fetched_.push_back(url);
    // An entry with an empty text still counts as found; failure is a missing key, told by an
    // empty optional and a message that names the URL.
    if (const auto found = documents.find(url); found != documents.end()) return HttpDocument{found->second, {}};
    return HttpDocument{std::nullopt, "no document for " + url};
  }
  [[nodiscard]] std::vector<Request> requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
  }
  [[nodiscard]] std::vector<std::string> fetched() const {
    std::lock_guard guard(mutex_);
    return fetched_;
  }

  // Set these two before other threads use the fake: the mutex covers the reads made inside the
  // calls, not a test's own writes.
  bool answer = true;
  std::map<std::string, std::string> documents;

 private:
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<std::string> fetched_;
};

// One call a recording fake was given: the operation, its main text, and the rest as JSON.
struct RecordedCall {
  std::string operation;
  std::string name;
  nlohmann::json data;
};

// The calls a recording fake keeps, in order; safe to record from any thread.
class RecordedCalls {
 public:
  [[nodiscard]] std::vector<RecordedCall> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  [[nodiscard]] std::vector<std::string> operations() const {
    std::vector<std::string> names;
    // calls() takes the lock and returns a copy, so this method must not hold mutex_ itself: a
    // std::mutex cannot be locked twice by one thread.
    for (const auto& call : calls()) names.push_back(call.operation);
    return names;
  }

 protected:
  void record(RecordedCall call) {
    std::lock_guard guard(mutex_);
    calls_.push_back(std::move(call));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedCall> calls_;
};

// Operations: setup, optIn, optOut, register, identify, capture, exception, log, flush.
class RecordingAnalyticsClient final : public AnalyticsClient, public RecordedCalls {
 public:
  using Call = RecordedCall;

  void setup(AnalyticsConfiguration configuration) override {
    record({"setup", configuration.projectKey,
            {{"host", configuration.host},
             {"modules", configuration.errorTrackingInAppModules},
             {"personProfiles", configuration.personProfiles}}});
  }
  void optIn() override { record({"optIn", {}, {}}); }
  void optOut() override { record({"optOut", {}, {}}); }
  // Only recorded, not merged into later events: a capture record holds just the properties passed
  // to that capture.
  void registerSuperProperties(const nlohmann::json& properties) override { record({"register", {}, properties}); }
  void identify(const std::string& distinctId, const nlohmann::json& properties) override {
    record({"identify", distinctId, properties});
  }
  void capture(const std::string& event, const nlohmann::json& properties) override {
    record({"capture", event, properties});
  }
  void captureException(const std::exception& error, const nlohmann::json& properties) override {
    // The main text is the error's type, not its what(); the crash report fake below keeps what()
    // instead.
    record({"exception", telemetryErrorType(error), properties});
  }
  void captureLog(const std::string& body, int level, const nlohmann::json& attributes) override {
    record({"log", body, {{"level", level}, {"attributes", attributes}}});
  }
  [[nodiscard]] std::string anonymousId() const override { return deviceId; }
  void flush() override { record({"flush", {}, {}}); }

  std::string deviceId = "device-1";
};

// Operations: start, close, discard, user, breadcrumb, error, log.
class RecordingCrashReportClient final : public CrashReportClient, public RecordedCalls {
 public:
  using Call = RecordedCall;

  void start(CrashReportOptions options) override {
    CrashReportScope scope;
    // Run on a local scope before the lock is taken, so a callback that asks this client
    // isStarted() does not deadlock. The tags and contexts it sets end up in the start record.
    if (options.initialScope) options.initialScope(scope);
    {
      std::lock_guard guard(mutex_);
      // Copied rather than moved, because the record below still reads options.
      options_ = options;
      started_ = true;
    }
    record({"start", options.environment,
            {{"dsn", options.dsn}, {"tags", scope.tags}, {"contexts", scope.contexts}}});
  }
  void close() override {
    {
      std::lock_guard guard(mutex_);
      // options_ stays as it was, so options() still returns those of the last start after a
      // close.
      started_ = false;
    }
    record({"close", {}, {}});
  }
  void discardPendingRecords() override { record({"discard", {}, {}}); }
  [[nodiscard]] bool isStarted() const override {
    std::lock_guard guard(mutex_);
    return started_;
  }
  void setUser(const std::string& email) override { record({"user", email, {}}); }
  void addBreadcrumb(CrashReportBreadcrumb breadcrumb) override {
    record({"breadcrumb", breadcrumb.message,
            {{"category", breadcrumb.category}, {"level", rawValue(breadcrumb.level)}, {"data", breadcrumb.data}}});
  }
  void captureError(const std::exception& error, const std::function<void(CrashReportScope&)>& configureScope) override {
    CrashReportScope scope;
    if (configureScope) configureScope(scope);
    // Starts as an explicit array so that an error without attachments records [] and not null.
    // Only file names are kept, so a test cannot check an attachment's content here.
    nlohmann::json attachments = nlohmann::json::array();
    for (const auto& attachment : scope.attachments) attachments.push_back(attachment.filename);
    record({"error", error.what(), {{"tags", scope.tags}, {"contexts", scope.contexts}, {"attachments", attachments}}});
  }
  void log(CrashReportSeverity level, const std::string& message, const nlohmann::json& attributes) override {
    record({"log", message, {{"level", rawValue(level)}, {"attributes", attributes}}});
  }

  [[nodiscard]] CrashReportOptions options() const {
    std::lock_guard guard(mutex_);
    return options_;
  }

 private:
  // Guards options_ and started_ only; the recorded calls have the base's own mutex. The methods
  // above leave their locked block before they call record(), so the two are not held together.
  mutable std::mutex mutex_;
  CrashReportOptions options_;
  bool started_ = false;
};

}  // namespace tolvane
