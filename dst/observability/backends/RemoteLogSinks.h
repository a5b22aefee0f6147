#pragma once

#include "observability/backends/AnalyticsClient.h"
#include "observability/backends/CrashReportClient.h"
#include "observability/backends/RemoteLogSink.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tolvane {

// A log attribute map as JSON, numbers staying numbers.
[[nodiscard]] nlohmann::json logAttributesJson(const LogAttributes& attributes);

// The analytics client's log level: its numeric code, debug 1 to fatal 5.
using AnalyticsLogLevel = int;

struct AnalyticsLoggerSink {
  using Sink = RemoteLogSink<AnalyticsLogLevel>;

  // The sink over `sendToVendor`, or over `defaultSendToVendor(client)` when none is given.
  [[nodiscard]] static std::shared_ptr<Sink> make(std::shared_ptr<AnalyticsClient> client,
                                                  std::optional<std::string> tag = std::nullopt,
                                                  Sink::Send sendToVendor = {});
  // The severity's raw value + 1.
  [[nodiscard]] static AnalyticsLogLevel map(LogSeverity severity);
  // {"device_id", "env": "RELEASE", "message"}, sorted keys, pretty printed.
  [[nodiscard]] static std::string encodeBody(const std::string& message, const std::string& deviceID);
  [[nodiscard]] static Sink::Send defaultSendToVendor(std::shared_ptr<AnalyticsClient> client);
};

struct CrashReportLoggerSink {
  using Sink = RemoteLogSink<CrashReportSeverity>;

  [[nodiscard]] static std::shared_ptr<Sink> make(std::shared_ptr<CrashReportClient> client,
                                                  std::optional<std::string> tag = std::nullopt,
                                                  Sink::Send sendToVendor = {});
  [[nodiscard]] static CrashReportSeverity map(LogSeverity severity);
  [[nodiscard]] static Sink::Send defaultSendToVendor(std::shared_ptr<CrashReportClient> client);
};

}  // namespace tolvane
