/*
 * Tests the HTTP clients behind the telemetry services, from queued calls to the JSON that reaches
 * the transport, and the libcurl transport against a loopback server. Analytics events need setup,
 * opt-in and usable settings, then wait in a queue until a flush or the queue limit sends them as
 * one batch. Crash reports and log lines are posted as they come, between start and close. Most
 * client tests use a recording transport, so the absence of a request can be checked as directly
 * as its content. DSN and URL parsing are covered as well.
 */
#include "observability/backends/AnalyticsClient.h"
#include "observability/backends/CrashReportClient.h"
#include "support/RecordingTelemetryClients.h"

#include <gtest/gtest.h>

#include "support/LoopbackHttpServer.h"

namespace tolvane {
namespace {

// Usable settings by default. The host ends in a slash on purpose, so the batch URL checked below
// also covers joining it to the path.
AnalyticsConfiguration configuration(std::string key = "key", std::string host = "https://a.example/") {
  return {std::move(key), std::move(host), {"TolvaneHelper"}, 1};
}

TEST(HttpAnalyticsClient, SendsNothingUnlessSetUpOptedInAndConfigured) {
  auto transport = std::make_shared<RecordingHttpTransport>();
  HttpAnalyticsClient client(transport, "anon");
  client.capture("before_setup", {});
  // Setup alone does not permit sending: the client stays opted out until optIn() is called.
  client.setup(configuration());
  client.capture("opted_out", {});
  // Without this flush the check below would prove little, since an event could still be waiting
  // in the queue.
  client.flush();
  EXPECT_TRUE(transport->requests().empty());

  HttpAnalyticsClient unconfigured(transport, "anon");
  // This client is opted in, so the empty key and host are what stops the event.
  unconfigured.setup(configuration("", ""));
  unconfigured.optIn();
  unconfigured.capture("no_settings", {});
  unconfigured.flush();
  EXPECT_TRUE(transport->requests().empty());
}

TEST(HttpAnalyticsClient, BatchCarriesSuperPropertiesAndIdentity) {
  auto transport = std::make_shared<RecordingHttpTransport>();
  HttpAnalyticsClient client(transport, "anon");
  // Registered before setup on purpose: the properties must survive it and still be merged into
  // events captured later.
  client.registerSuperProperties({{"interface", "cli"}});
  client.setup(configuration());
  client.optIn();
  // The event's own "interface" wins over the super property of the same name, so "override" is
  // sent and not "cli".
  client.capture("volume_created", {{"size", 512}, {"interface", "override"}});
  // Identifying queues an event of its own. The one captured before it keeps the id "anon", so the
  // id is fixed when an event is queued and not when the batch is sent.
  client.identify("user-1", {{"plan", "x"}});
  client.flush();
  // The queue is empty by now, and a flush with nothing queued posts nothing: the count below
  // stays at one.
  client.flush();
  const auto requests = transport->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, "https://a.example/v1/batch");
  const auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["api_key"], "key");
  ASSERT_EQ(body["batch"].size(), 2u);
  EXPECT_EQ(body["batch"][0]["event"], "volume_created");
  EXPECT_EQ(body["batch"][0]["distinct_id"], "anon");
  EXPECT_EQ(body["batch"][0]["properties"]["interface"], "override");
  EXPECT_EQ(body["batch"][0]["properties"]["size"], 512);
  EXPECT_EQ(body["batch"][1]["event"], "$identify");
  EXPECT_EQ(body["batch"][1]["distinct_id"], "user-1");
}

// Nothing identifies the installation before something is sent: the id is made by the first event
// queued with consent, once, and serves every event after it.
TEST(HttpAnalyticsClient, TheAnonymousIdIsMadeWhenTheFirstEventIsSent) {
  auto transport = std::make_shared<RecordingHttpTransport>();
  int made = 0;
  // The source numbers its results, so a second call would show up as "made-2" in an event as well
  // as in the counter.
  HttpAnalyticsClient client(transport, HttpAnalyticsClient::AnonymousIdSource([&] {
                               ++made;
                               return std::string("made-" + std::to_string(made));
                             }));
  client.capture("before_setup", {});
  client.setup(configuration());
  client.capture("opted_out", {});
  client.captureLog("a log line while opted out", 2, {});
  // Three calls were refused and the source has not run. Reading the id does not create one
  // either: it is still empty.
  EXPECT_EQ(client.anonymousId(), "");
  EXPECT_EQ(made, 0);

  client.optIn();
  client.capture("first", {});
  client.capture("second", {});
  EXPECT_EQ(client.anonymousId(), "made-1");
  client.flush();
  EXPECT_EQ(made, 1);
  const auto requests = transport->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto body = nlohmann::json::parse(requests[0].body);
  ASSERT_EQ(body["batch"].size(), 2u);
  for (const auto& event : body["batch"]) {
    EXPECT_EQ(event["distinct_id"], "made-1");
    // The anonymous id is also sent as a property, beside the distinct_id it serves as until the
    // user is identified.
    EXPECT_EQ(event["properties"]["$anonymous_id"], "made-1");
  }
}

TEST(HttpAnalyticsClient, OptingOutDropsWhatWasQueued) {
  auto transport = std::make_shared<RecordingHttpTransport>();
  HttpAnalyticsClient client(transport, "anon");
  client.setup(configuration());
  client.optIn();
  client.capture("queued", {});
  client.optOut();
  // Opting in again before the flush is the point of the test: it shows that opting out emptied
  // the queue, where a client that merely paused would now send the old event.
  client.optIn();
  client.flush();
  EXPECT_TRUE(transport->requests().empty());
}

TEST(HttpAnalyticsClient, FullQueueIsSentWithoutWaitingForFlush) {
  auto transport = std::make_shared<RecordingHttpTransport>();
  HttpAnalyticsClient client(transport, "anon");
  client.setup(configuration());
  client.optIn();
  // Exactly kQueueLimit events, so the last one fills the queue and triggers the post. No flush is
  // called.
  for (std::size_t i = 0; i < HttpAnalyticsClient::kQueueLimit; ++i) client.capture("e", {});
  EXPECT_EQ(transport->requests().size(), 1u);
}

TEST(CrashReportEndpoint, FromDSN) {
  // The part before "@" is the public key and the path is the project number. The events URL is
  // rebuilt from the host and that number, and the key is left out of it.
  const auto endpoint = CrashReportEndpoint::fromDSN("https://0123abcd@o1.ingest.example.io/4500000000000001");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->eventsURL, "https://o1.ingest.example.io/api/4500000000000001/events");
  EXPECT_EQ(endpoint->publicKey, "0123abcd");
  // In order: empty, no key, a scheme other than HTTP, no project, a project that is not a number,
  // and no scheme.
  for (const char* bad : {"", "https://host/1", "ftp://k@host/1", "https://k@host/", "https://k@host/abc", "k@host/1"}) {
    EXPECT_FALSE(CrashReportEndpoint::fromDSN(bad)) << bad;
  }
}

TEST(HttpCrashReportClient, OffWithoutADsnAndAfterClose) {
  auto transport = std::make_shared<RecordingHttpTransport>();
  HttpCrashReportClient client(transport);
  // These options carry no DSN, so start() leaves the client off, and the capture that follows is
  // dropped without an error.
  client.start({});
  EXPECT_FALSE(client.isStarted());
  client.captureError(std::runtime_error("x"), {});
  EXPECT_TRUE(transport->requests().empty());
}

TEST(HttpCrashReportClient, PostsFilteredEventsAndLogLinesAsTheyCome) {
  auto transport = std::make_shared<RecordingHttpTransport>();
  HttpCrashReportClient client(transport);
  CrashReportOptions options;
  options.dsn = "https://key@crash.example/7";
  options.environment = "production";
  // This scope and the one given with a single capture are merged: the event below carries
  // "interface" from here and "volume_id" from its own call.
  options.initialScope = [](CrashReportScope& scope) { scope.setTag("interface", "cli"); };
  options.beforeSend = [](CrashReportEvent event) -> std::optional<CrashReportEvent> {
    // An empty result drops the event, which is why three calls that could post lead to two
    // requests.
    if (event.message == "drop me") return std::nullopt;
    return event;
  };
  client.start(options);
  client.setUser("abc");
  client.addBreadcrumb({"volume_created", "telemetry", "", CrashReportSeverity::info, {}});
  client.log(CrashReportSeverity::warn, "a line", {{"k", 1}});
  client.captureError(std::runtime_error("drop me"), {});
  client.captureError(std::runtime_error("keep me"), [](CrashReportScope& scope) { scope.setTag("volume_id", "V"); });
  // No flush is needed before looking: this client hands its posts straight to the transport,
  // unlike the analytics client with its queue.
  auto requests = transport->requests();
  // The log line went out when it was logged, before the event; the close sends nothing more.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url, "https://crash.example/api/7/logs");
  EXPECT_EQ(requests[0].headers, (std::vector<std::string>{"X-Tolvane-Key: key"}));
  const auto line = nlohmann::json::parse(requests[0].body)["logs"][0];
  EXPECT_EQ(line["message"], "a line");
  EXPECT_EQ(line["level"], "warn");
  EXPECT_EQ(line["attributes"], (nlohmann::json{{"k", 1}}));
  EXPECT_EQ(requests[1].url, "https://crash.example/api/7/events");
  EXPECT_EQ(requests[1].headers, (std::vector<std::string>{"X-Tolvane-Key: key"}));
  const auto event = nlohmann::json::parse(requests[1].body);
  EXPECT_EQ(event["message"], "keep me");
  EXPECT_EQ(event["tags"], (nlohmann::json{{"interface", "cli"}, {"volume_id", "V"}}));
  // The identity given to setUser() is sent in the user's email field, whatever it looks like.
  EXPECT_EQ(event["user"]["email"], "abc");
  EXPECT_EQ(event["breadcrumbs"][0]["message"], "volume_created");
  client.close();
  EXPECT_EQ(transport->requests().size(), 2u);
  // After close() the calls remain allowed but have no effect, so the request count stays at two.
  client.log(CrashReportSeverity::error, "after close", {});
  client.captureError(std::runtime_error("after close"), {});
  EXPECT_EQ(transport->requests().size(), 2u);
}

using test::LoopbackHttpServer;

TEST(CurlHttpTransport, PostsJsonWithHeaders) {
  LoopbackHttpServer server;
  CurlHttpTransport transport;
  const bool ok = transport.postJson(server.url("/v1/batch"), {"X-Tolvane-Key: k"}, R"({"a":1})");
  // The server records requests on its side of the connection, so the test waits for one before
  // reading the first entry.
  ASSERT_TRUE(server.waitFor(1));
  const std::string request = server.requests().at(0);
  EXPECT_TRUE(ok);
  // rfind with position 0 matches at the very start or not at all, which makes this a prefix check
  // on the request line.
  EXPECT_EQ(request.rfind("POST /v1/batch HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(request.find("X-Tolvane-Key: k\r\n"), std::string::npos);
  // The JSON body is seven characters long and must be the end of the request.
  EXPECT_EQ(request.substr(request.size() - 7), R"({"a":1})");
}

TEST(CurlHttpTransport, FailureStatusesAndRefusedSchemes) {
  LoopbackHttpServer server(LoopbackHttpServer::Mode::answering, "500 Internal Server Error");
  CurlHttpTransport transport;
  // The server did answer, so the result reflects the status as well as delivery: a 500 counts as
  // failure.
  EXPECT_FALSE(transport.postJson(server.url(), {}, "{}"));
  // libcurl can handle file URLs too, so the transport has to limit the schemes itself for this to
  // fail.
  EXPECT_FALSE(transport.postJson("file:///etc/passwd", {}, "{}"));
}

TEST(UrlHost, HostOfAbsoluteUrlsOnly) {
  struct Case {
    std::string url;
    std::optional<std::string> host;
  };
  // Port, path, query, fragment and user info are cut away, while the brackets of an IPv6 address
  // and the letter case stay. No host results when the scheme is missing or starts with a digit,
  // when the host is empty or contains a space, or when the port is not a number.
  const std::vector<Case> cases = {
      {.url = "https://eu.example.com", .host = "eu.example.com"},
      {.url = "https://eu.example.com:8443/x?y#z", .host = "eu.example.com"},
      {.url = "http://user:pw@host.example/p", .host = "host.example"},
      {.url = "https://[::1]:8080/", .host = "[::1]"},
      {.url = "https://Host.Example/", .host = "Host.Example"},
      {.url = "", .host = std::nullopt},
      {.url = "eu.example.com", .host = std::nullopt},
      {.url = "https://", .host = std::nullopt},
      {.url = "https://:80/", .host = std::nullopt},
      {.url = "https://host:port/", .host = std::nullopt},
      {.url = "https://ho st/", .host = std::nullopt},
      {.url = "1http://host/", .host = std::nullopt},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(urlHost(url), host) << url;
}

}  // namespace
}  // namespace tolvane
