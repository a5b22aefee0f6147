/*
 * Checks which telemetry clients and log sinks a launch gets and in what order reports reach them.
 * The fixture builds the start inputs from a launch mode, a runtime name and a consent value, over
 * clients that record their calls. Starting installs the telemetry service of the whole process,
 * so the cases then report through the global helpers and read the result from the recorders.
 */
#include "app/state/AppTelemetry.h"

#include "app/state/AnalyticsConsentSwitch.h"
#include "observability/Log.h"
#include "support/FileText.h"
#include "support/RecordingLogger.h"
#include "support/RecordingTelemetryClients.h"
#include "support/TempDir.h"
#include "util/Uuid.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;

// The analytics client the app would get, noting how many calls the crash-report client had when
// each event reached it: that is the order the telemetry service hands a report on.
class OrderWitness final : public AnalyticsClient {
 public:
  OrderWitness(std::shared_ptr<RecordingAnalyticsClient> inner, std::shared_ptr<RecordingCrashReportClient> crash)
      : inner_(std::move(inner)), crash_(std::move(crash)) {}

  void setup(AnalyticsConfiguration configuration) override { inner_->setup(std::move(configuration)); }
  void optIn() override { inner_->optIn(); }
  void optOut() override { inner_->optOut(); }
  void registerSuperProperties(const nlohmann::json& properties) override {
    inner_->registerSuperProperties(properties);
  }
  void identify(const std::string& id, const nlohmann::json& properties) override { inner_->identify(id, properties); }
  // The count is taken before the event is passed on, so it tells what the crash-report client had
  // received by then.
  void capture(const std::string& event, const nlohmann::json& properties) override {
    crashCallsAtCapture.push_back(crash_->operations().size());
    inner_->capture(event, properties);
  }
  void captureException(const std::exception& error, const nlohmann::json& properties) override {
    crashCallsAtCapture.push_back(crash_->operations().size());
    inner_->captureException(error, properties);
  }
  // Log lines are passed on without a count, so the list holds entries for events and exceptions
  // only.
  void captureLog(const std::string& body, int level, const nlohmann::json& attributes) override {
    inner_->captureLog(body, level, attributes);
  }
  [[nodiscard]] std::string anonymousId() const override { return inner_->anonymousId(); }
  void flush() override { inner_->flush(); }

  std::vector<std::size_t> crashCallsAtCapture;

 private:
  std::shared_ptr<RecordingAnalyticsClient> inner_;
  std::shared_ptr<RecordingCrashReportClient> crash_;
};

// Scratch preferences and data directory, recording clients, and the process's telemetry service
// and logger put back afterwards.
class AppTelemetryTest : public ::testing::Test {
 protected:
  ~AppTelemetryTest() override { TelemetryService::setShared(previousTelemetry_); }

  // Each call replaces the fixture's consent switch and preferences, so these members belong to
  // the inputs made last. The recorders stay the same and keep collecting across calls.
  AppTelemetry::Inputs inputs(LaunchMode mode, std::string runtime, bool consent) {
    ProcessContext context = ProcessContext::current();
    context.environment = [home = home_.path()](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_CONFIG_HOME") return (home / "config").string();
      if (name == "HOME") return home.string();
      return std::nullopt;
    };
    AppTelemetry::Inputs made;
    made.processLaunchMode = mode;
    made.runtimeEnvironment = std::move(runtime);
    // This subfolder is not created here. Making it, with the right mode, is left to the code
    // under test.
    made.dataDirectory = data_ / "Tolvane";
    made.clients = {witness_, crash_, "project-key", "https://analytics.example.org", "https://k@crash.example.org/1",
                    nullptr};
    made.backends = frontend::TelemetryBackends::over(made.clients);
    // The switch has to act on the very services in the backends, or a consent change would not
    // reach the clients that were started. It is built before the preferences, which take it as
    // one of their services.
    consentSwitch_ =
        std::make_shared<AnalyticsConsentSwitch>(made.backends.analytics, made.backends.crashReport, consent);
    preferences_ =
        AppPreferences::preset(consent, false,
                               {std::make_shared<AppDefaults>(frontend::PreferencesFile::standard(context)),
                                LoginItemController::standard(context), consentSwitch_});
    made.preferences = preferences_;
    made.consentGate = consentSwitch_->consentFunction();
    return made;
  }

  test::TempDir home_{"tolvane-telemetry-home"};
  test::TempDir data_{"tolvane-telemetry-data"};
  std::shared_ptr<RecordingAnalyticsClient> analytics_ = std::make_shared<RecordingAnalyticsClient>();
  std::shared_ptr<RecordingCrashReportClient> crash_ = std::make_shared<RecordingCrashReportClient>();
  // Built over both recorders, so it has to be declared after them.
  std::shared_ptr<OrderWitness> witness_ = std::make_shared<OrderWitness>(analytics_, crash_);
  std::shared_ptr<AnalyticsConsentSwitch> consentSwitch_;
  std::shared_ptr<AppPreferences> preferences_;
  // Taken while the fixture is built, before a case can install a service of its own.
  std::shared_ptr<TelemetryService> previousTelemetry_ = TelemetryService::shared();
};

TEST_F(AppTelemetryTest, AProductionReleaseRunWithConsentStartsCrashReportsThenAnalyticsTaggedGui) {
  AppTelemetry::start(inputs(LaunchMode::production, "RELEASE", true));

  ASSERT_EQ(crash_->operations(), std::vector<std::string>{"start"});
  EXPECT_EQ(crash_->calls()[0].name, "production");
  EXPECT_EQ(crash_->calls()[0].data["tags"]["interface"], "gui");
  // The shared properties are registered before setup, and opting in comes last.
  ASSERT_EQ(analytics_->operations(), (std::vector<std::string>{"register", "setup", "optIn"}));
  EXPECT_EQ(analytics_->calls()[0].data, (nlohmann::json{{"interface", "gui"}, {"env", "RELEASE"}}));
  EXPECT_EQ(analytics_->calls()[1].name, "project-key");

  // When the event reaches analytics, the crash-report client has "start" and "breadcrumb", which
  // makes 2. The error adds a third call before analytics sees it, hence 3. The other way round
  // the counts would be 1 and 2.
  telemetry::trackEvent("volume_created");
  telemetry::trackError(std::runtime_error("boom"));
  EXPECT_EQ(crash_->operations(), (std::vector<std::string>{"start", "breadcrumb", "error"}));
  EXPECT_EQ(analytics_->operations().back(), "exception");
  // Each report reached the crash-report client before the analytics client.
  EXPECT_EQ(witness_->crashCallsAtCapture, (std::vector<std::size_t>{2, 3}));
}

TEST_F(AppTelemetryTest, WithoutConsentNeitherClientReceivesAnything) {
  AppTelemetry::start(inputs(LaunchMode::production, "RELEASE", false));
  // Never started: only what an earlier run left is deleted.
  EXPECT_EQ(crash_->operations(), std::vector<std::string>{"discard"});
  // Analytics is set up even without consent and then told to opt out.
  EXPECT_EQ(analytics_->operations(), (std::vector<std::string>{"register", "setup", "optOut"}));

  telemetry::trackEvent("volume_created");
  telemetry::trackError(std::runtime_error("boom"));
  EXPECT_EQ(crash_->operations(), std::vector<std::string>{"discard"});
  // Still the three start-up calls, so neither report got through.
  EXPECT_EQ(analytics_->operations().size(), 3u);
}

TEST_F(AppTelemetryTest, ConsentEndsWithThePreferences) {
  AppTelemetry::start(inputs(LaunchMode::production, "RELEASE", true));
  const auto consent = AppTelemetry::consentProvider(preferences_, consentSwitch_->consentFunction());
  EXPECT_TRUE(consent());
  // The consent switch is still alive and still on, so the gate alone would go on saying yes. The
  // answer turns false because the preferences are gone, which also shows that the provider does
  // not keep them alive.
  preferences_.reset();
  EXPECT_FALSE(consent());
  // The start has already left calls with the client, so the case compares counts and does not
  // expect an empty list.
  const std::size_t before = crash_->operations().size();
  telemetry::trackEvent("after the preferences went");
  EXPECT_EQ(crash_->operations().size(), before);
  // Without a gate the preferences themselves are asked.
  auto preferences =
      AppPreferences::preset(true, false,
                             {std::make_shared<AppDefaults>(frontend::PreferencesFile(home_ / "other.json")),
                              LoginItemController::standard(ProcessContext::current()), nullptr});
  // Held in a named variable through the call, because the provider answers false once the
  // preferences no longer exist.
  std::shared_ptr<const AppPreferences> shared = std::move(preferences);
  EXPECT_TRUE(AppTelemetry::consentProvider(shared, nullptr)());
}

TEST_F(AppTelemetryTest, ADebugRunOrAnotherLaunchModeStartsNoClientAndLogsOnlyToTheFile) {
  struct Row {
    LaunchMode mode;
    std::string runtime;
  };
  // Each row breaks one condition: the first has the right launch mode but a debug runtime, the
  // other two a release runtime in another mode. Consent is true throughout, so it cannot be why
  // nothing starts.
  for (const auto& row : {Row{LaunchMode::production, "DEBUG"}, Row{LaunchMode::uiTest, "RELEASE"},
                          Row{LaunchMode::preview, "RELEASE"}}) {
    const auto given = inputs(row.mode, row.runtime, true);
    AppTelemetry::start(given);
    EXPECT_TRUE(crash_->operations().empty()) << row.runtime;
    EXPECT_TRUE(analytics_->operations().empty()) << row.runtime;
    EXPECT_EQ(AppTelemetry::logSinks(given).size(), 1u) << row.runtime;
  }
  // The service is installed all the same: reports reach the backends, which were never started.
  EXPECT_TRUE(TelemetryService::shared()->analyticsConsent());
}

TEST_F(AppTelemetryTest, AProductionReleaseRunLogsToApplicationLogAndTheTwoRemoteSinks) {
  const auto given = inputs(LaunchMode::production, "RELEASE", true);
  const auto sinks = AppTelemetry::logSinks(given);
  ASSERT_EQ(sinks.size(), 3u);
  // Installing the stack changes the shared logger, and the swap limits that to this block. The
  // flush runs inside it, before the file is read. The clients are never started here, so the log
  // line is the crash-report client's only call.
  Log::withSwappedSharedLog(std::make_shared<RecordingLogger>(), [&] {
    AppTelemetry::installObservabilityStack(given);
    Log::shared()->warning("written to the file");
    ObservabilityStack::flush();
  });
  const fs::path logFile = given.dataDirectory / "application.log";
  EXPECT_NE(test::readFile(logFile).find("written to the file"), std::string::npos);
  struct stat status {};
  ASSERT_EQ(::stat(given.dataDirectory.c_str(), &status), 0);
  // The folder did not exist before, so this mode was set by the code that created it.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // The remote sinks come after the file: the crash-report client got the line as a log.
  EXPECT_EQ(crash_->operations(), std::vector<std::string>{"log"});
}

TEST_F(AppTelemetryTest, TheAnalyticsIdIsKeptAcrossLaunches) {
  const fs::path folder = data_ / "Tolvane";
  // The first call finds neither folder nor file and has to create both. The second must read the
  // same id back.
  const std::string first = AppTelemetry::persistedAnalyticsId(folder);
  EXPECT_TRUE(Uuid::parse(first).has_value());
  EXPECT_EQ(AppTelemetry::persistedAnalyticsId(folder), first);
  struct stat status {};
  ASSERT_EQ(::stat((folder / "analytics-id").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // Text that does not parse as an id is replaced by a new one. The last check shows that the
  // replacement was saved and not just returned.
  test::writeFile(folder / "analytics-id", "not an id");
  const std::string replaced = AppTelemetry::persistedAnalyticsId(folder);
  EXPECT_NE(replaced, first);
  EXPECT_EQ(AppTelemetry::persistedAnalyticsId(folder), replaced);
}

}  // namespace
}  // namespace tolvane::app
