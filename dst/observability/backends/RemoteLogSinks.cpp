/*
 * Builds the sinks that carry log lines to the analytics and crash-report clients. Each `make`
 * pairs a severity mapping with a send function, and `RemoteLogSink` calls both for a line that is
 * not private. The default send functions turn the attributes into JSON and pass the line to a
 * client whose ownership they share, or drop it when that client is null.
 */
#include "observability/backends/RemoteLogSinks.h"

#include <variant>

namespace tolvane {

nlohmann::json logAttributesJson(const LogAttributes& attributes) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : attributes) {
    // Assigning inside the visit lets the type of the stored alternative decide its JSON form.
    std::visit([&, &key = key](const auto& stored) { object[key] = stored; }, value.value());
  }
  return object;
}

std::shared_ptr<AnalyticsLoggerSink::Sink> AnalyticsLoggerSink::make(std::shared_ptr<AnalyticsClient> client,
                                                                     std::optional<std::string> tag,
                                                                     Sink::Send sendToVendor) {
  // A send function from the caller wins, and `client` is then not used at all.
  if (!sendToVendor) sendToVendor = defaultSendToVendor(std::move(client));
  return std::make_shared<Sink>(std::move(tag), &AnalyticsLoggerSink::map, std::move(sendToVendor));
}

// Depends on the numeric values of `LogSeverity`: 0 becomes 1, and renumbering the enumerators
// would shift the levels sent.
AnalyticsLogLevel AnalyticsLoggerSink::map(LogSeverity severity) { return static_cast<int>(severity) + 1; }

std::string AnalyticsLoggerSink::encodeBody(const std::string& message, const std::string& deviceID) {
  const nlohmann::json body = {{"device_id", deviceID}, {"env", "RELEASE"}, {"message", message}};
  return body.dump(2);
}

AnalyticsLoggerSink::Sink::Send AnalyticsLoggerSink::defaultSendToVendor(std::shared_ptr<AnalyticsClient> client) {
  return [client = std::move(client)](const Sink::Payload& payload) {
    if (!client) return;
    // The anonymous id is asked for again on each line, not remembered from when the sink was
    // made.
    client->captureLog(encodeBody(payload.message, client->anonymousId()), payload.level,
                       logAttributesJson(payload.attributes));
  };
}

std::shared_ptr<CrashReportLoggerSink::Sink> CrashReportLoggerSink::make(std::shared_ptr<CrashReportClient> client,
                                                                         std::optional<std::string> tag,
                                                                         Sink::Send sendToVendor) {
  if (!sendToVendor) sendToVendor = defaultSendToVendor(std::move(client));
  return std::make_shared<Sink>(std::move(tag), &CrashReportLoggerSink::map, std::move(sendToVendor));
}

CrashReportSeverity CrashReportLoggerSink::map(LogSeverity severity) {
  switch (severity) {
    case LogSeverity::debug: return CrashReportSeverity::debug;
    case LogSeverity::info: return CrashReportSeverity::info;
    case LogSeverity::warning: return CrashReportSeverity::warn;
    case LogSeverity::error: return CrashReportSeverity::error;
    case LogSeverity::fatal: return CrashReportSeverity::fatal;
  }
  // A value outside the enumerators is passed on as an error, not dropped.
  return CrashReportSeverity::error;
}

CrashReportLoggerSink::Sink::Send CrashReportLoggerSink::defaultSendToVendor(std::shared_ptr<CrashReportClient> client) {
  return [client = std::move(client)](const Sink::Payload& payload) {
    if (!client) return;
    client->log(payload.level, payload.message, logAttributesJson(payload.attributes));
  };
}

}  // namespace tolvane
