/*
 * Drives the analytics and crash-report services against recording clients and checks which client
 * operations result, in which order and with what data. Consent decides the path at configuration:
 * analytics is set up either way and then opted in or out, while crash reporting starts with
 * consent and otherwise discards what is stored. After that, errors, events and identities are
 * translated into each client's own form. The last test covers the filter that keeps telemetry's
 * own requests out of crash reports.
 */
#include "observability/TolvaneError.h"
#include "observability/backends/AnalyticsService.h"
#include "observability/backends/CrashReportService.h"
#include "support/RecordingTelemetryClients.h"

#include <gtest/gtest.h>

#include <system_error>

namespace tolvane {
namespace {

// The type name and the case name differ on purpose here: an expected "volumeBusy" can come from
// caseName() but not from typeName(), which says "MountError".
class VolumeBusy : public TolvaneError {
 public:
  VolumeBusy() { setWhat("busy"); }
  [[nodiscard]] std::optional<std::string> errorDescription() const override { return "busy"; }
  [[nodiscard]] std::string_view typeName() const override { return "MountError"; }
  [[nodiscard]] std::string_view caseName() const override { return "volumeBusy"; }
};

// An error outside the TolvaneError hierarchy, so it has no case name and its class name has to
// serve instead.
struct PlainError : std::runtime_error {
  PlainError() : std::runtime_error("plain") {}
};

TEST(AnalyticsService, ConfigureSetsModulesProfilesAndConsent) {
  auto client = std::make_shared<RecordingAnalyticsClient>();
  AnalyticsService service(client);
  // The callback leaves the modules empty and the profile setting at 0. The recorded setup has
  // "TolvaneHelper" and 1, so the service fills in both after the callback returns.
  service.configure(false, [](AnalyticsClient&) { return AnalyticsConfiguration{"key", "https://h", {}, 0}; });
  service.configure(true, [](AnalyticsClient&) { return AnalyticsConfiguration{"key", "https://h", {}, 0}; });
  // Setup comes before the consent switch in both runs, and a refusal still sets the client up,
  // followed by an explicit opt-out.
  EXPECT_EQ(client->operations(), (std::vector<std::string>{"setup", "optOut", "setup", "optIn"}));
  EXPECT_EQ(client->calls()[0].data["modules"], nlohmann::json::array({"TolvaneHelper"}));
  EXPECT_EQ(client->calls()[0].data["personProfiles"], 1);

  service.trackEvent("volume_created", TelemetryProperties{{"n", std::int64_t{2}}, {"none", std::monostate{}}},
                     std::vector<ErrorContext>{ErrorContext::useCase("create")}, ErrorAttachment{"a", "b", "c"});
  // A monostate property is sent as a JSON null instead of being left out. The context and the
  // attachment passed above leave no trace in the event data.
  EXPECT_EQ(client->calls().back().data, (nlohmann::json{{"n", 2}, {"none", nullptr}}));
  service.trackError(VolumeBusy(), std::nullopt, std::nullopt, std::nullopt);
  // Analytics has no separate error operation here: the error is recorded under its case name.
  EXPECT_EQ(client->calls().back().name, "volumeBusy");
  service.stop();
  service.restart();
  // Restarting after a stop ends with the client opted in again, without another configure call.
  EXPECT_EQ(client->operations().back(), "optIn");
}

TEST(CrashReportService, NotStartedWithoutConsent) {
  auto client = std::make_shared<RecordingCrashReportClient>();
  CrashReportService service(client, "https://k@h/1");
  // Without consent the client is not started, and what an earlier run left is deleted unsent.
  service.configure(false, "production", "https://a.example", {});
  EXPECT_EQ(client->operations(), (std::vector<std::string>{"discard"}));
  service.configure(true, "production", "https://a.example", [](CrashReportScope& scope) { scope.setTag("interface", "cli"); });
  // The second configure adds "start" and no further "discard", so reports left by an earlier run
  // are not deleted once consent is given.
  EXPECT_EQ(client->operations(), (std::vector<std::string>{"discard", "start"}));
  EXPECT_EQ(client->calls()[1].data["dsn"], "https://k@h/1");
  // The scope callback handed to configure has been applied to the recorded start, which is how a
  // program tags its reports from the beginning.
  EXPECT_EQ(client->calls()[1].data["tags"]["interface"], "cli");
  const CrashReportOptions options = client->options();
  EXPECT_TRUE(options.enableLogs);
  EXPECT_TRUE(options.sendDefaultPii);
  EXPECT_TRUE(options.reportUncaughtExceptions);
  EXPECT_EQ(options.environment, "production");
}

TEST(CrashReportService, ErrorTagsContextsAndAttachment) {
  auto client = std::make_shared<RecordingCrashReportClient>();
  // An empty DSN is enough here because the recording client notes calls without being started.
  CrashReportService service(client, "");
  service.trackError(VolumeBusy(),
                     TelemetryProperties{{"volume_id", std::string("ABC")}, {"silent", false}, {"code", std::int64_t{3}}},
                     std::vector<ErrorContext>{ErrorContext::useCase("mount", {{"k", std::string("v")}})},
                     ErrorAttachment{"log.txt", "text/plain", "tail"});
  const auto call = client->calls().back();
  // Tags are strings, so false becomes "false" and 3 becomes "3". The error's case name is added
  // as error_type beside the caller's properties.
  EXPECT_EQ(call.data["tags"], (nlohmann::json{{"error_type", "volumeBusy"}, {"volume_id", "ABC"}, {"silent", "false"}, {"code", "3"}}));
  // A context is filed under its own name, with its properties as the content.
  EXPECT_EQ(call.data["contexts"]["useCase"], (nlohmann::json{{"name", "mount"}, {"k", "v"}}));
  EXPECT_EQ(call.data["attachments"], nlohmann::json::array({"log.txt"}));
  // A property named error_type replaces the computed tag.
  service.trackError(VolumeBusy(), TelemetryProperties{{"error_type", std::string("mine")}}, std::nullopt, std::nullopt);
  EXPECT_EQ(client->calls().back().data["tags"]["error_type"], "mine");
}

TEST(CrashReportService, EventsBecomeBreadcrumbsAndIdentitySetsTheUser) {
  auto client = std::make_shared<RecordingCrashReportClient>();
  CrashReportService service(client, "");
  service.trackEvent("volume_created", TelemetryProperties{{"useCase", std::string("prop")}, {"a", true}},
                     std::vector<ErrorContext>{ErrorContext::useCase("create")}, std::nullopt);
  const auto crumb = client->calls().back();
  EXPECT_EQ(crumb.name, "volume_created");
  EXPECT_EQ(crumb.data["category"], CrashReportService::kBreadcrumbCategory);
  EXPECT_EQ(crumb.data["level"], "info");
  // Properties and contexts share one object in a breadcrumb. Both use the key "useCase" here, and
  // the context replaces the property value "prop".
  EXPECT_EQ(crumb.data["data"], (nlohmann::json{{"a", true}, {"useCase", {{"name", "create"}}}}));
  service.identify("abc", TelemetryProperties{{"x", true}});
  EXPECT_EQ(client->calls().back().operation, "user");
  EXPECT_EQ(client->calls().back().name, "abc");
  service.stop();
  EXPECT_EQ(client->operations().back(), "close");
}

TEST(CrashReportService, ErrorTypeNames) {
  EXPECT_EQ(CrashReportService::errorType(VolumeBusy()), "volumeBusy");
  // For other errors the result is the bare class name: PlainError sits in an unnamed namespace
  // inside tolvane and system_error in std, yet neither qualifier appears.
  EXPECT_EQ(CrashReportService::errorType(PlainError()), "PlainError");
  EXPECT_EQ(CrashReportService::errorType(std::system_error(EIO, std::generic_category())), "system_error");
}

// Sets the three fields the filter test varies and leaves the rest of the breadcrumb at its
// defaults.
CrashReportBreadcrumb crumb(std::string message, std::string type, nlohmann::json data) {
  CrashReportBreadcrumb made;
  made.message = std::move(message);
  made.type = std::move(type);
  made.data = std::move(data);
  return made;
}

TEST(CrashReportService, BeforeSendDropsTheTelemetrysOwnTraffic) {
  const std::optional<std::string> host = "analytics.example.org";
  CrashReportEvent event;
  // An event whose own request went to the analytics host is dropped whole, whatever its
  // breadcrumbs hold.
  event.requestURL = "https://analytics.example.org/v1/batch";
  EXPECT_FALSE(CrashReportService::beforeSend(event, host));
  event.requestURL = "https://other.example.org/x";
  // Removal takes both the type "http" and a URL on the analytics host, so "a" and "g" go; for "g"
  // neither the port 8080 nor the plain http scheme matters. "b" has another host, "c" another
  // type, "d" a URL that is no string, "e" one without a host, and "f" no URL at all. Those five
  // stay, in their order.
  event.breadcrumbs = {crumb("a", "http", {{"url", "https://analytics.example.org/v1/batch"}}),
                       crumb("b", "http", {{"url", "https://other.example.org/"}}),
                       crumb("c", "navigation", {{"url", "https://analytics.example.org/"}}),
                       crumb("d", "http", {{"url", 5}}),
                       crumb("e", "http", {{"url", "not a url"}}),
                       crumb("f", "", nlohmann::json::object()),
                       crumb("g", "http", {{"url", "http://analytics.example.org:8080/"}})};
  const auto kept = CrashReportService::beforeSend(event, host);
  ASSERT_TRUE(kept);
  std::vector<std::string> messages;
  for (const auto& c : kept->breadcrumbs) messages.push_back(c.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"b", "c", "d", "e", "f"}));
  // No analytics host (the setting did not parse): nothing is filtered.
  event.requestURL = "https://analytics.example.org/v1/batch";
  // This event would have been dropped with a host given. The count of seven also shows that the
  // call above filtered its result and left the breadcrumbs of the event passed in untouched.
  EXPECT_EQ(CrashReportService::beforeSend(event, std::nullopt)->breadcrumbs.size(), 7u);
  EXPECT_EQ(urlHost("::not a url"), std::nullopt);
}

}  // namespace
}  // namespace tolvane
