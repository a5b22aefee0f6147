#pragma once

#include "observability/CrashRecorder.h"
#include "observability/ErrorAttachment.h"
#include "observability/backends/HttpTransport.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

enum class CrashReportSeverity { debug, info, warn, error, fatal };

[[nodiscard]] std::string_view rawValue(CrashReportSeverity level);

// Tags, contexts and attachments that go with every event captured while they are set.
struct CrashReportScope {
  std::map<std::string, std::string> tags;
  std::map<std::string, nlohmann::json> contexts;
  std::vector<ErrorAttachment> attachments;

  void setTag(const std::string& key, std::string value) { tags[key] = std::move(value); }
  void setContext(const std::string& key, nlohmann::json value) { contexts[key] = std::move(value); }
  void addAttachment(ErrorAttachment attachment) { attachments.push_back(std::move(attachment)); }
};

struct CrashReportBreadcrumb {
  std::string message;
  std::string category;
  // "http" for a network request; empty when not known.
  std::string type;
  CrashReportSeverity level = CrashReportSeverity::info;
  nlohmann::json data = nlohmann::json::object();
};

// One report about to be sent.
struct CrashReportEvent {
  std::string errorType;
  std::string message;
  CrashReportSeverity level = CrashReportSeverity::error;
  std::string environment;
  std::optional<std::string> userEmail;
  // The URL of the request the event is about, when it is about one.
  std::optional<std::string> requestURL;
  CrashReportScope scope;
  std::vector<CrashReportBreadcrumb> breadcrumbs;

  [[nodiscard]] nlohmann::json toJson() const;
};

struct CrashReportOptions {
  std::string dsn;
  bool enableLogs = true;
  bool sendDefaultPii = true;
  bool reportUncaughtExceptions = true;
  std::string environment;
  std::function<void(CrashReportScope&)> initialScope;
  // Returns the event to send, or none to drop it.
  std::function<std::optional<CrashReportEvent>(CrashReportEvent)> beforeSend;
};

// The crash and error reporting client the program calls. Safe from any thread. Every call on a
// client that is not started (or closed) does nothing.
class CrashReportClient {
 public:
  virtual ~CrashReportClient() = default;

  virtual void start(CrashReportOptions options) = 0;
  virtual void close() = 0;
  // Deletes what an earlier run left to be sent (consent was withdrawn since); started or not.
  virtual void discardPendingRecords() = 0;
  [[nodiscard]] virtual bool isStarted() const = 0;
  virtual void setUser(const std::string& email) = 0;
  virtual void addBreadcrumb(CrashReportBreadcrumb breadcrumb) = 0;
  virtual void captureError(const std::exception& error, const std::function<void(CrashReportScope&)>& configureScope) = 0;
  virtual void log(CrashReportSeverity level, const std::string& message, const nlohmann::json& attributes) = 0;

 protected:
  CrashReportClient() = default;
  CrashReportClient(const CrashReportClient&) = default;
  CrashReportClient& operator=(const CrashReportClient&) = default;
};

// Where a DSN "<scheme>://<public key>@<host>[:port]/<project>" sends: events to
// "<scheme>://<host>[:port]/api/<project>/events" with the key in the "X-Tolvane-Key" header.
struct CrashReportEndpoint {
  std::string eventsURL;
  std::string logsURL;
  std::string publicKey;

  // None for an empty or malformed DSN: the client then stays off.
  [[nodiscard]] static std::optional<CrashReportEndpoint> fromDSN(std::string_view dsn);
};

// Our own thin client over HTTP. Events and log lines are posted as they come, each through the
// transport (in the programs, the background sender). Started without a usable DSN it stays off.
// With crash-record settings, starting it also sends the records a crashed earlier run left (each
// removed once the service took it) and, when uncaught exceptions are to be reported, arms the
// crash recorder until `close`.
class HttpCrashReportClient final : public CrashReportClient {
 public:
  static constexpr std::size_t kBreadcrumbLimit = 100;
  // At most this many records are sent per start (the newest); older ones are removed unsent.
  static constexpr std::size_t kPendingRecordLimit = 10;
  static constexpr std::size_t kRecordSizeLimit = 64 * 1024;

  explicit HttpCrashReportClient(std::shared_ptr<HttpTransport> transport,
                                 std::optional<CrashRecorderSettings> crashRecords = std::nullopt);

  void start(CrashReportOptions options) override;
  void close() override;
  void discardPendingRecords() override;
  [[nodiscard]] bool isStarted() const override;
  void setUser(const std::string& email) override;
  void addBreadcrumb(CrashReportBreadcrumb breadcrumb) override;
  void captureError(const std::exception& error, const std::function<void(CrashReportScope&)>& configureScope) override;
  void log(CrashReportSeverity level, const std::string& message, const nlohmann::json& attributes) override;

 private:
  void sendPendingCrashRecords(const CrashReportEndpoint& endpoint, const CrashReportOptions& options,
                               const CrashReportScope& scope);

  std::shared_ptr<HttpTransport> transport_;
  std::optional<CrashRecorderSettings> crashRecords_;
  mutable std::mutex mutex_;
  std::optional<CrashReportEndpoint> endpoint_;
  CrashReportOptions options_;
  CrashReportScope scope_;
  std::optional<std::string> userEmail_;
  std::deque<CrashReportBreadcrumb> breadcrumbs_;
};

}  // namespace tolvane
