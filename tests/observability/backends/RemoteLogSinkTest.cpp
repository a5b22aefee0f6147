/*
 * Checks the logger sinks that forward log lines to the analytics and crash-report clients. A sink
 * drops private lines, maps the severity to the service's own level, corrects the reserved
 * attributes and passes the payload to a sender. That sender is a callback supplied by the test
 * or, by default, one that calls the client's log operation.
 */
#include "support/RecordingTelemetryClients.h"
#include "observability/backends/RemoteLogSinks.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(RemoteLogSink, PrivateLinesStayAndAttributesAreFixedUp) {
  std::vector<RemoteLogPayload<int>> sent;
  // The client may be null here because the supplied sender takes the payloads in its place.
  auto sink = AnalyticsLoggerSink::make(nullptr, std::nullopt, [&](const auto& payload) { sent.push_back(payload); });
  // Dropped for its privacy and not its severity: the debug line after it ranks lower and is still
  // sent.
  sink->warning("hidden", LogPrivacy::private_);
  sink->debug("shown", LogPrivacy::public_, {{"environment", "x"}, {"tag", "y"}, {"n", 3}});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message, "shown");
  EXPECT_EQ(sent[0].level, 1);
  // A caller cannot set the reserved attributes. "environment" is overwritten with the sink's
  // value, and "tag" is removed because this sink has none; "n" passes unchanged.
  EXPECT_EQ(sent[0].attributes, (LogAttributes{{"environment", "RELEASE"}, {"n", 3}}));

  // The tagged sink still reports to the same sender, and its own tag "Z" replaces the caller's
  // "y".
  sink->tagged("Z")->error("tagged", LogPrivacy::public_, {{"environment", "x"}, {"tag", "y"}});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].level, 4);
  EXPECT_EQ(sent[1].attributes, (LogAttributes{{"environment", "RELEASE"}, {"tag", "Z"}}));
}

TEST(RemoteLogSink, LevelMaps) {
  EXPECT_EQ(AnalyticsLoggerSink::map(LogSeverity::debug), 1);
  EXPECT_EQ(AnalyticsLoggerSink::map(LogSeverity::info), 2);
  EXPECT_EQ(AnalyticsLoggerSink::map(LogSeverity::warning), 3);
  EXPECT_EQ(AnalyticsLoggerSink::map(LogSeverity::error), 4);
  EXPECT_EQ(AnalyticsLoggerSink::map(LogSeverity::fatal), 5);
  EXPECT_EQ(CrashReportLoggerSink::map(LogSeverity::debug), CrashReportSeverity::debug);
  EXPECT_EQ(CrashReportLoggerSink::map(LogSeverity::info), CrashReportSeverity::info);
  EXPECT_EQ(CrashReportLoggerSink::map(LogSeverity::warning), CrashReportSeverity::warn);
  EXPECT_EQ(CrashReportLoggerSink::map(LogSeverity::error), CrashReportSeverity::error);
  EXPECT_EQ(CrashReportLoggerSink::map(LogSeverity::fatal), CrashReportSeverity::fatal);
}

TEST(AnalyticsLoggerSink, BodyKeysInOrderAndDefaultSender) {
  // Pins the exact text: keys in alphabetical order, two-space indentation and escaped quotes.
  EXPECT_EQ(AnalyticsLoggerSink::encodeBody("m \"q\"", "dev"),
            "{\n  \"device_id\": \"dev\",\n  \"env\": \"RELEASE\",\n  \"message\": \"m \\\"q\\\"\"\n}");
  auto client = std::make_shared<RecordingAnalyticsClient>();
  client->deviceId = "abc";
  AnalyticsLoggerSink::make(client, "Tag")->info("hello", LogPrivacy::public_, {{"count", 2}});
  const auto calls = client->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, "log");
  // The default sender takes the device id from the client, so the body has "abc" in it. Severity
  // and attributes travel beside the body, not inside it.
  EXPECT_EQ(calls[0].name, AnalyticsLoggerSink::encodeBody("hello", "abc"));
  EXPECT_EQ(calls[0].data["level"], 2);
  EXPECT_EQ(calls[0].data["attributes"], (nlohmann::json{{"count", 2}, {"environment", "RELEASE"}, {"tag", "Tag"}}));
}

TEST(CrashReportLoggerSink, DefaultSenderUsesTheClientLogger) {
  auto client = std::make_shared<RecordingCrashReportClient>();
  CrashReportLoggerSink::make(client)->warning("w");
  CrashReportLoggerSink::make(client)->warning("p", LogPrivacy::private_);
  const auto calls = client->calls();
  // Two lines were logged through the same client, but the private one never reached it.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "w");
  EXPECT_EQ(calls[0].data["level"], "warn");
  EXPECT_EQ(calls[0].data["attributes"], (nlohmann::json{{"environment", "RELEASE"}}));
}

}  // namespace
}  // namespace tolvane
