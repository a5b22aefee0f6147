/*
 * Checks how command-line telemetry starts, reports and shuts down, with recording clients
 * standing in for the analytics and crash backends. Starting it may replace the process-wide
 * telemetry service, so a rig remembers the earlier service and puts it back when it goes out of
 * scope. The tests compare the recorded operations in order for runs with consent, without consent
 * and under test settings. Further tests look at the log sinks and at an exit flush whose network
 * call is blocked until the test lets it go.
 */
#include "cli/CliTelemetry.h"
#include "cli/CommandLine.h"
#include "observability/Telemetry.h"
#include "support/RecordingTelemetryClients.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

namespace tolvane::cli {
namespace {

// Builds an environment from the map alone: a name that is not in it reads as unset, whatever the
// real process has. The lambda keeps its own copy of the map, so lookups work after this function
// returns.
RunEnvironment environmentOf(std::map<std::string, std::string> values) {
  return RunEnvironment(
      [values](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
      },
      [] { return false; });
}

// Create the rig before starting telemetry: previous is read at construction, and the destructor
// reinstalls it so that the next test does not inherit this one's service.
struct TelemetryRig {
  std::shared_ptr<RecordingAnalyticsClient> analytics = std::make_shared<RecordingAnalyticsClient>();
  std::shared_ptr<RecordingCrashReportClient> crash = std::make_shared<RecordingCrashReportClient>();
  std::shared_ptr<TelemetryService> previous = TelemetryService::shared();

  ~TelemetryRig() { TelemetryService::setShared(previous); }

  // The clients are shared with the rig, so what the started service sends to them can be read
  // back from the rig.
  [[nodiscard]] CliTelemetryClients clients() const {
    return {analytics, crash, "project-key", "https://analytics.example.org", "https://k@crash.example.org/42", nullptr};
  }
};

// Takes the argument list from the real parser instead of writing it by hand, so the redaction
// test covers parser and telemetry together.
std::vector<std::string> argumentsOf(std::vector<std::string> commandLine) {
  CommandLine parser("1");
  std::ostringstream out;
  std::ostringstream err;
  auto outcome = parser.parse(commandLine, out, err);
  EXPECT_TRUE(outcome.command) << err.str();
  return outcome.command->telemetryArguments;
}

// Its class name is what the crash report is expected to carry as the error_type tag.
class SecretError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

TEST(StartCLITelemetry, WithConsentBothBackendsStartTaggedAndRedacted) {
  TelemetryRig rig;
  // The path, the provider and both key values must be gone from the result; the option names
  // stay, in a different order from the one typed here.
  const auto arguments = argumentsOf({"remote", "setup", "/home/u/private", "aws-s3", "--secret-access-key",
                                      "S3CR3T-VALUE", "--access-key-id", "AKIAEXAMPLE"});
  (void)startCLITelemetry(environmentOf({}), true, arguments, rig.clients(), false);

  const auto crashCalls = rig.crash->calls();
  ASSERT_EQ(rig.crash->operations(), (std::vector<std::string>{"start"}));
  EXPECT_EQ(crashCalls[0].name, "production");
  EXPECT_EQ(crashCalls[0].data["tags"]["interface"], "cli");
  const nlohmann::json expectedArgs = {"tolvane", "remote", "setup", "--access-key-id", "--secret-access-key"};
  EXPECT_EQ(crashCalls[0].data["contexts"]["cli-context"]["args"], expectedArgs);

  // The order matters for the checks below: index 0 is the register call and index 1 the setup
  // call.
  ASSERT_EQ(rig.analytics->operations(), (std::vector<std::string>{"register", "setup", "optIn"}));
  const auto analyticsCalls = rig.analytics->calls();
  EXPECT_EQ(analyticsCalls[0].data["interface"], "cli");
  // Both levels are spelled as json::array on purpose: nlohmann would turn a plain brace list of
  // string-and-value pairs into an object, and the expected value is an array holding one pair.
  EXPECT_EQ(analyticsCalls[0].data["runtime_context"], nlohmann::json::array({nlohmann::json::array({"args", expectedArgs})}));
  EXPECT_EQ(analyticsCalls[1].name, "project-key");
  EXPECT_EQ(analyticsCalls[1].data["host"], "https://analytics.example.org");
  EXPECT_EQ(analyticsCalls[1].data["modules"], nlohmann::json::array({"TolvaneHelper"}));
  EXPECT_EQ(analyticsCalls[1].data["personProfiles"], 1);

  // Nothing the clients received carries a value from the command line.
  for (const auto& call : crashCalls) EXPECT_EQ(call.data.dump().find("S3CR3T"), std::string::npos);
  for (const auto& call : analyticsCalls) {
    EXPECT_EQ(call.data.dump().find("S3CR3T"), std::string::npos);
    EXPECT_EQ(call.data.dump().find("AKIA"), std::string::npos);
    EXPECT_EQ(call.data.dump().find("private"), std::string::npos);
  }

  // Reports go through the installed service: crash reports first, analytics second.
  telemetry::trackError(SecretError("boom"), TelemetryProperties{{"volume_id", std::string("ABC")}},
                        {ErrorContext::useCase("mount")});
  EXPECT_EQ(rig.crash->operations().back(), "error");
  EXPECT_EQ(rig.crash->calls().back().data["tags"]["volume_id"], "ABC");
  EXPECT_EQ(rig.crash->calls().back().data["tags"]["error_type"], "SecretError");
  EXPECT_EQ(rig.analytics->operations().back(), "exception");

  // Shutdown must reach both clients: the crash client ends with close, the analytics client with
  // flush.
  shutdownCLITelemetry();
  EXPECT_EQ(rig.crash->operations().back(), "close");
  EXPECT_EQ(rig.analytics->operations().back(), "flush");
}

TEST(StartCLITelemetry, WithoutConsentNothingStartsAndNothingIsSent) {
  TelemetryRig rig;
  (void)startCLITelemetry(environmentOf({}), false, {"tolvane", "list"}, rig.clients(), false);
  EXPECT_EQ(rig.crash->operations(), std::vector<std::string>{"discard"});
  // Analytics is still set up without consent, but ends opted out; the crash client gets a single
  // discard and no start.
  EXPECT_EQ(rig.analytics->operations(), (std::vector<std::string>{"register", "setup", "optOut"}));
  telemetry::trackError(SecretError("boom"));
  telemetry::trackEvent("volume_created");
  EXPECT_EQ(rig.crash->operations(), std::vector<std::string>{"discard"});
  // Still the three calls from startup, so neither the error nor the event was passed on.
  EXPECT_EQ(rig.analytics->operations().size(), 3u);
  EXPECT_FALSE(TelemetryService::shared()->analyticsConsent());
}

TEST(StartCLITelemetry, TestRunsStartNoBackend) {
  {
    // The inner scopes matter: this rig restores the earlier service before the second block reads
    // it.
    TelemetryRig rig;
    // A UI-test run: the service is installed, the backends are not started.
    (void)startCLITelemetry(environmentOf({{"TOLVANE_UI_TESTING", "1"}}), true, {"tolvane"}, rig.clients(), false);
    EXPECT_TRUE(rig.crash->operations().empty());
    EXPECT_TRUE(rig.analytics->operations().empty());
    // The installed service keeps the consent it was given, even though no backend was started.
    EXPECT_TRUE(TelemetryService::shared()->analyticsConsent());
  }
  {
    TelemetryRig rig;
    auto before = TelemetryService::shared();
    // A unit-test run: nothing at all.
    (void)startCLITelemetry(environmentOf({{"XCTestConfigurationFilePath", "x"}}), true, {"tolvane"}, rig.clients(),
                            false);
    // The same pointer as before the call: the shared service was not replaced.
    EXPECT_EQ(TelemetryService::shared(), before);
  }
}

TEST(MakeLogSinks, RemoteSinksOnlyOnANormalRun) {
  TelemetryRig rig;
  // A writable array, because mkdtemp puts the real folder name in place of the X characters.
  char pattern[] = "/tmp/tolvane-sinks-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  ::setenv("TOLVANE_APP_SUPPORT_DIR", pattern, 1);
  // 4 sinks on the normal run against 2 under UI testing: the difference is the remote ones.
  EXPECT_EQ(makeLogSinks(false, environmentOf({}), rig.clients()).size(), 4u);
  EXPECT_EQ(makeLogSinks(true, environmentOf({{"TOLVANE_UI_TESTING", "1"}}), rig.clients()).size(), 2u);
  auto sinks = makeLogSinks(false, environmentOf({}), rig.clients());
  // A private line never reaches the clients; a public one does.
  sinks[3]->warning("secret path /home/u", LogPrivacy::private_);
  sinks[3]->warning("public");
  // Two warnings went in and one log call came out, so the private line was held back.
  EXPECT_EQ(rig.crash->operations(), (std::vector<std::string>{"log"}));
  for (auto& sink : sinks) sink->flush();
  ::unsetenv("TOLVANE_APP_SUPPORT_DIR");
  std::filesystem::remove_all(pattern);
}

// A network that never answers (until the test ends), as a stalled telemetry endpoint.
class StalledTransport final : public HttpTransport {
 public:
  // The condition is checked before waiting, so a post that arrives after release returns at once
  // instead of hanging.
  bool postJson(const std::string&, const std::vector<std::string>&, const std::string&) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return released_; });
    return false;
  }
  void release() {
    {
      std::lock_guard guard(mutex_);
      // Set under the mutex, so a waiter cannot test the flag, miss the notification and then
      // sleep on.
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

TEST(ShutdownCLITelemetry, ExitFlushGivesUpOnAStalledEndpoint) {
  TelemetryRig rig;
  auto stalled = std::make_shared<StalledTransport>();
  auto clients = rig.clients();
  clients.sender = std::make_shared<TelemetrySender>(stalled);
  (void)startCLITelemetry(environmentOf({}), true, {"tolvane", "list"}, clients, false);
  (void)clients.sender->postJson("http://127.0.0.1:9/", {}, "{}");
  (void)clients.sender->postJson("http://127.0.0.1:9/", {}, "{}");
  // Without the bound this would wait for the endpoint for ever.
  shutdownCLITelemetry();
  EXPECT_EQ(rig.crash->operations().back(), "close");
  // Has to come before the flush below: with the transport still blocked, the queued posts could
  // not finish within the ten seconds.
  stalled->release();
  EXPECT_TRUE(clients.sender->flush(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace tolvane::cli
