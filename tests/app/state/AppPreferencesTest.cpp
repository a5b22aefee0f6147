/*
 * Checks that the app's preferences, their JSON file, the autostart entry and the telemetry
 * clients stay in step. The fixture puts real defaults, login item and consent objects over a
 * temporary home and recording clients, so the effect of a setter can be followed to the file, the
 * entry or the clients' call lists. The cases go from the starting values of each launch mode
 * through effects and notifications to a second process on the same file and a write that fails.
 */
#include "app/state/AppPreferences.h"

#include "core/persistence/SharedPreferences.h"
#include "support/FileText.h"
#include "support/ParkedChild.h"
#include "support/RecordingLogger.h"
#include "support/RecordingTelemetryClients.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using frontend::PreferencesFile;
using nlohmann::json;

// Replaces the whole environment lookup: two names answer and the others read as unset, so the
// settings of the user running the tests stay out of reach. The home path is copied into the
// lambda, which may therefore outlive the argument.
ProcessContext contextIn(const std::filesystem::path& home) {
  ProcessContext context = ProcessContext::current();
  context.environment = [home](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_CONFIG_HOME") return (home / "config").string();
    if (name == "HOME") return home.string();
    return std::nullopt;
  };
  return context;
}

// The preferences file and the autostart folder in a temporary config home, the real telemetry
// services over recording clients.
class AppPreferencesTest : public ::testing::Test {
 protected:
  // Both services start enabled, in line with the true given to the consent switch. These calls
  // leave "setup" and "optIn" with the analytics client and "start" with the crash-report client,
  // which the call-list helpers below cut off.
  AppPreferencesTest() {
    analytics_->configure(true, {});
    crashReports_->configure(true, "test", "", {});
  }

  // Dereferenced without a check, because the context answers both variables from which a
  // configuration folder can be found.
  [[nodiscard]] std::filesystem::path preferencesFile() const { return *SharedPreferences::defaultPath(context_); }
  void store(const json& object) { test::writeFile(preferencesFile(), object.dump()); }
  // Opens the file anew on each call, so it shows what is on disk and not what defaults_ may hold.
  [[nodiscard]] json stored() const { return SharedPreferences(preferencesFile()).load(); }

  // The defaults and the consent switch are shared by all callers, while the login item controller
  // is made anew over the same context.
  AppPreferences::Services services() {
    return {defaults_, LoginItemController::standard(context_), consentSwitch_};
  }
  // What the clients were asked after their start-up configuration.
  [[nodiscard]] std::vector<std::string> analyticsCalls() const {
    // Works on a copy, so the recorder keeps its full list. Erasing two entries needs at least two
    // to be there, which the fixture's constructor guarantees.
    auto calls = analyticsClient_->operations();
    calls.erase(calls.begin(), calls.begin() + 2);  // setup, optIn
    return calls;
  }
  [[nodiscard]] std::vector<std::string> crashCalls() const {
    auto calls = crashClient_->operations();
    calls.erase(calls.begin());  // start
    return calls;
  }

  // The order of these members matters: the context needs the home, the defaults need the context,
  // the services need the clients, and the switch needs both services. Moving one up would use a
  // member that is not built yet.
  test::TempDir home_{"settings-preferences"};
  ProcessContext context_ = contextIn(home_.path());
  std::shared_ptr<AppDefaults> defaults_ = std::make_shared<AppDefaults>(frontend::PreferencesFile::standard(context_));
  std::shared_ptr<RecordingAnalyticsClient> analyticsClient_ = std::make_shared<RecordingAnalyticsClient>();
  std::shared_ptr<RecordingCrashReportClient> crashClient_ = std::make_shared<RecordingCrashReportClient>();
  std::shared_ptr<AnalyticsService> analytics_ = std::make_shared<AnalyticsService>(analyticsClient_);
  std::shared_ptr<CrashReportService> crashReports_ = std::make_shared<CrashReportService>(crashClient_, "dsn");
  std::shared_ptr<AnalyticsConsentSwitch> consentSwitch_ =
      std::make_shared<AnalyticsConsentSwitch>(analytics_, crashReports_, true);
};

// The field order is a contract: valuesOf and the rows of the case table fill this struct by
// position, and since all fields are Booleans the compiler would not notice a swap.
struct Values {
  bool openAtLogin = false;
  bool analyticsConsent = false;
  bool syncHelpLinkClicked = false;
  bool syncHelpLinkHidden = false;
  bool busyIgnoreWarningSuppressed = false;
  bool analyticsConsentPrompted = false;

  bool operator==(const Values&) const = default;
};

Values valuesOf(const AppPreferences& preferences) {
  return {preferences.openAtLogin(),         preferences.analyticsConsent(),
          preferences.syncHelpLinkClicked(), preferences.syncHelpLinkHidden(),
          preferences.busyIgnoreWarningSuppressed(), preferences.analyticsConsentPrompted()};
}

// Turns the values into text so that a failed comparison names each flag. The Booleans print as 0
// or 1.
std::string describe(const Values& v) {
  return "openAtLogin=" + std::to_string(v.openAtLogin) + " consent=" + std::to_string(v.analyticsConsent) +
         " clicked=" + std::to_string(v.syncHelpLinkClicked) + " hidden=" + std::to_string(v.syncHelpLinkHidden) +
         " busy=" + std::to_string(v.busyIgnoreWarningSuppressed) +
         " prompted=" + std::to_string(v.analyticsConsentPrompted);
}

TEST_F(AppPreferencesTest, InitialisersReadTheFileByLaunchModeAndRunNoEffect) {
  // Holds the five keys kept in the file. The login setting is missing on purpose, as it is read
  // from the autostart entry.
  const json allTrue = {{"analyticsConsent", true},          {"analyticsConsentPrompted", true},
                        {"syncHelpLinkClicked", true},       {"syncHelpLinkHidden", true},
                        {"busyIgnoreWarningSuppressed", true}};
  const std::string enabledEntry = "[Desktop Entry]\nType=Application\nName=Tolvane\nExec=Tolvane\n";
  // An entry with Hidden=true counts as absent in the desktop autostart convention, so its row
  // expects openAtLogin to be false.
  const std::string hiddenEntry = enabledEntry + "Hidden=true\n";
  struct Case {
    const char* what;
    LaunchMode mode;
    std::optional<std::string> file;
    std::optional<std::string> autostartEntry;
    Values expected;
  };
  // In production a missing consent key means consent true and not yet prompted, while a stored
  // key of whatever type counts as prompted, even beside a stored "prompted" of false. In the
  // other modes only the last two flags are taken from the file. The last row shows that there a
  // stored consent does not imply prompted: its result is false in all six fields.
  const Case cases[] = {
      {"first launch", LaunchMode::production, std::nullopt, std::nullopt, {false, true, false, false, false, false}},
      {"stored consent false without prompted", LaunchMode::production, R"({"analyticsConsent":false})",
       std::nullopt, {false, false, false, false, false, true}},
      {"stored consent true without prompted", LaunchMode::production, R"({"analyticsConsent":true})", std::nullopt,
       {false, true, false, false, false, true}},
      {"consent that is not a Boolean: no consent, but asked", LaunchMode::production,
       R"({"analyticsConsent":"yes"})", std::nullopt, {false, false, false, false, false, true}},
      {"prompted false but consent stored", LaunchMode::production,
       R"({"analyticsConsent":true,"analyticsConsentPrompted":false})", std::nullopt,
       {false, true, false, false, false, true}},
      {"every flag stored true, autostart entry", LaunchMode::production, allTrue.dump(), enabledEntry,
       {true, true, true, true, true, true}},
      {"hidden autostart entry", LaunchMode::production, std::nullopt, hiddenEntry,
       {false, true, false, false, false, false}},
      {"flags of another type count as false", LaunchMode::production,
       R"({"syncHelpLinkClicked":1,"busyIgnoreWarningSuppressed":"true"})", std::nullopt,
       {false, true, false, false, false, false}},
      {"corrupt file: first launch", LaunchMode::production, "{not json", std::nullopt,
       {false, true, false, false, false, false}},
      {"preview", LaunchMode::preview, allTrue.dump(), enabledEntry, {false, false, false, false, true, true}},
      {"UI test", LaunchMode::uiTest, allTrue.dump(), enabledEntry, {false, false, false, false, true, true}},
      {"unit test", LaunchMode::unitTest, allTrue.dump(), enabledEntry, {false, false, false, false, true, true}},
      {"unit test, consent stored without prompted", LaunchMode::unitTest, R"({"analyticsConsent":true})",
       std::nullopt, {false, false, false, false, false, false}},
  };
  const auto entry = home_ / "config" / "autostart" / "Tolvane.desktop";
  for (const auto& c : cases) {
    // Both files go before each row, since a leftover from the row before would change the
    // starting values. Removing a file that does not exist is no error.
    std::filesystem::remove(preferencesFile());
    std::filesystem::remove(entry);
    if (c.file) test::writeFile(preferencesFile(), *c.file);
    if (c.autostartEntry) test::writeFile(entry, *c.autostartEntry);

    const auto preferences = AppPreferences::forLaunchMode(c.mode, services());
    EXPECT_EQ(describe(valuesOf(*preferences)), describe(c.expected)) << c.what;
    // No effect: the file and the entry are as they were, the clients untouched.
    EXPECT_EQ(std::filesystem::exists(preferencesFile()), c.file.has_value()) << c.what;
    if (c.file) {
      // Compares the raw text, so even a rewrite with equal JSON content would show, and the
      // corrupt file has to stay as it was.
      EXPECT_EQ(test::readFile(preferencesFile()), *c.file) << c.what;
    }
    // A missing entry reads as empty text, which is what rows without an entry compare with.
    EXPECT_EQ(test::readFile(entry), c.autostartEntry.value_or("")) << c.what;
  }
  // One check after the loop covers every row, because the recorders collect calls across all of
  // them.
  EXPECT_TRUE(analyticsCalls().empty());
  EXPECT_TRUE(crashCalls().empty());
}

TEST_F(AppPreferencesTest, AnEqualAssignmentRunsItsEffectButNotifiesNobody) {
  const auto preferences = AppPreferences::full(services());
  int notified = 0;
  std::vector<async::Connection> connections;
  // One counter serves all six observers, so the expected number is the total of changes to any
  // preference so far.
  const auto count = [&](const bool&) { ++notified; };
  connections.push_back(preferences->observeOpenAtLogin(count));
  connections.push_back(preferences->observeAnalyticsConsent(count));
  connections.push_back(preferences->observeSyncHelpLinkClicked(count));
  connections.push_back(preferences->observeSyncHelpLinkHidden(count));
  connections.push_back(preferences->observeBusyIgnoreWarningSuppressed(count));
  connections.push_back(preferences->observeAnalyticsConsentPrompted(count));

  // Every value assigned as it already is: each key is written all the same.
  preferences->setAnalyticsConsent(true);
  preferences->setSyncHelpLinkClicked(false);
  preferences->setSyncHelpLinkHidden(false);
  preferences->setBusyIgnoreWarningSuppressed(false);
  preferences->setAnalyticsConsentPrompted(false);
  EXPECT_EQ(notified, 0);
  // Comparing the whole object also proves that no further key was written, the login setting
  // included.
  EXPECT_EQ(stored(), (json{{"analyticsConsent", true},
                            {"analyticsConsentPrompted", false},
                            {"busyIgnoreWarningSuppressed", false},
                            {"syncHelpLinkClicked", false},
                            {"syncHelpLinkHidden", false}}));
  // Consent was true already, yet the client is asked to opt in again.
  EXPECT_EQ(analyticsCalls(), std::vector<std::string>{"optIn"});

  const auto entry = home_ / "config" / "autostart" / "Tolvane.desktop";
  // The value goes from false to true here, so this is the first assignment that notifies.
  preferences->setOpenAtLogin(true);
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(std::filesystem::exists(entry));
  // Removed behind the app's back: assigning true again registers again, silently.
  std::filesystem::remove(entry);
  preferences->setOpenAtLogin(true);
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(std::filesystem::exists(entry));
  // The login setting lives in the autostart entry alone, so the file must not carry a second copy
  // that could disagree with it.
  EXPECT_FALSE(stored().contains("openAtLogin"));

  preferences->setOpenAtLogin(false);
  EXPECT_EQ(notified, 2);
  EXPECT_FALSE(std::filesystem::exists(entry));

  // The first call changes the value and takes the counter from 2 to 3. The second is equal and
  // leaves it there.
  preferences->setBusyIgnoreWarningSuppressed(true);
  preferences->setBusyIgnoreWarningSuppressed(true);
  EXPECT_EQ(notified, 3);
  EXPECT_TRUE(preferences->busyIgnoreWarningSuppressed());
  EXPECT_EQ(stored().at("busyIgnoreWarningSuppressed"), true);
}

TEST_F(AppPreferencesTest, ConsentSwitchesTheTelemetryClientsAndTheGate) {
  const auto preferences = AppPreferences::full(services());
  // Uses the same switch and services that the preferences act on, so a consent change made
  // through the preferences is felt by this telemetry service at once.
  TelemetryService telemetry(consentSwitch_->consentFunction(),
                             TelemetryHandler::forwardingTo({crashReports_, analytics_}));

  telemetry.trackEventArray("before", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(analyticsCalls(), std::vector<std::string>{"capture"});

  preferences->setAnalyticsConsent(false);
  EXPECT_FALSE(preferences->analyticsConsent());
  EXPECT_EQ(stored().at("analyticsConsent"), false);
  EXPECT_EQ(analyticsCalls(), (std::vector<std::string>{"capture", "optOut"}));
  // The earlier event shows here as a breadcrumb. Withdrawing consent then closes the client first
  // and discards what it stored afterwards.
  EXPECT_EQ(crashCalls(), (std::vector<std::string>{"breadcrumb", "close", "discard"}));
  // The gate is asked on every report: nothing reaches a client now.
  telemetry.trackEventArray("while out", std::nullopt, std::nullopt, std::nullopt);
  telemetry.trackErrorArray(std::runtime_error("x"), std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(analyticsCalls(), (std::vector<std::string>{"capture", "optOut"}));
  EXPECT_EQ(crashCalls(), (std::vector<std::string>{"breadcrumb", "close", "discard"}));

  // Back in: analytics opts in again; the crash-report client stays closed until the next launch.
  preferences->setAnalyticsConsent(true);
  EXPECT_EQ(stored().at("analyticsConsent"), true);
  EXPECT_EQ(analyticsCalls(), (std::vector<std::string>{"capture", "optOut", "optIn"}));
  EXPECT_EQ(crashCalls(), (std::vector<std::string>{"breadcrumb", "close", "discard"}));
  telemetry.trackEventArray("after", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(analyticsCalls(), (std::vector<std::string>{"capture", "optOut", "optIn", "capture"}));

  // An equal assignment switches again.
  preferences->setAnalyticsConsent(true);
  EXPECT_EQ(analyticsCalls().back(), "optIn");
}

TEST_F(AppPreferencesTest, TheToolReadsTheAppsConsentInASecondProcess) {
  const auto preferences = AppPreferences::full(services());
  preferences->setAnalyticsConsent(false);

  // The paths are worked out before the child starts, so the child needs only these two values to
  // find the preferences and leave its answer.
  const auto answer = home_ / "answer";
  const auto file = preferencesFile();
  {
    // The child answers through a file, because a change in its own memory would not be seen here.
    // It writes a text either way, so a missing answer cannot pass for a refusal. The block ends
    // the child object's life before the answer is read.
    test::ParkedChild tool([&] {
      const bool consent = frontend::analyticsConsent(file);
      test::writeFile(answer, consent ? "consent" : "no consent");
    });
  }
  EXPECT_EQ(test::readFile(answer), "no consent");
}

TEST_F(AppPreferencesTest, ASecondProcessWritingMeanwhileLosesNothing) {
  const auto preferences = AppPreferences::full(services());
  constexpr int kWrites = 40;
  const auto file = preferencesFile();
  // Both start writing when the pipe opens.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  const pid_t tool = ::fork();
  // The child closes its copy of the write end first, since its read returns only when no write
  // end is left open. No byte is ever sent: the parent's close gives end of file, and that starts
  // both sides.
  if (tool == 0) {
    ::close(start[1]);
    char byte = 0;
    (void)!::read(start[0], &byte, 1);
    // No exception may escape into the child's copy of the test runner. Leaving through _exit
    // skips destructors and exit handlers, so the child does not delete the temporary home the
    // parent still uses.
    try {
      SharedPreferences shared(file);
      // The two sides use different key prefixes and never write the same key. A missing key can
      // therefore only mean that one side saved the file over the other's change.
      for (int i = 0; i < kWrites; ++i) shared.setValue("tool." + std::to_string(i), i);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (int i = 0; i < kWrites; ++i) {
    // Each round makes two writes, one through the preferences and one through the defaults.
    // Consent alternates, and the last round has i = 39, which is odd, so false has to be the
    // final value.
    preferences->setAnalyticsConsent(i % 2 == 0);
    ASSERT_TRUE(defaults_->setValue("app." + std::to_string(i), i));
  }
  int status = -1;
  // Waiting for the child makes sure that all its writes are done before the file is read. The
  // exit status reports an exception on its side.
  ASSERT_EQ(::waitpid(tool, &status, 0), tool);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const json object = stored();
  for (int i = 0; i < kWrites; ++i) {
    // The fallback of -1 lies outside the written values 0 to 39, so a lost key cannot look like a
    // stored one.
    EXPECT_EQ(object.value("tool." + std::to_string(i), -1), i);
    EXPECT_EQ(object.value("app." + std::to_string(i), -1), i);
  }
  EXPECT_EQ(object.at("analyticsConsent"), false);
}

TEST_F(AppPreferencesTest, DefaultsSignalTheAppsOwnChangesPerKey) {
  std::vector<std::optional<json>> menuBar;
  int toolbar = 0;
  auto menuBarConnection = defaults_->changed(DefaultsKey::menuBarMode).connect(
      [&](const std::optional<json>& value) { menuBar.push_back(value); });
  auto toolbarConnection =
      defaults_->changed(DefaultsKey::toolbarLabelStyle).connect([&](const std::optional<json>&) { ++toolbar; });

  // Five calls give three signals: the first value, the value of another type, and the removal,
  // which arrives as nullopt. Repeating a value or removing an absent key succeeds without a
  // signal.
  EXPECT_TRUE(defaults_->setValue(DefaultsKey::menuBarMode, "menuBarOnly"));
  EXPECT_TRUE(defaults_->setValue(DefaultsKey::menuBarMode, "menuBarOnly"));
  EXPECT_TRUE(defaults_->setValue(DefaultsKey::menuBarMode, true));
  EXPECT_TRUE(defaults_->removeValue(DefaultsKey::menuBarMode));
  EXPECT_TRUE(defaults_->removeValue(DefaultsKey::menuBarMode));
  EXPECT_EQ(menuBar, (std::vector<std::optional<json>>{json("menuBarOnly"), json(true), std::nullopt}));
  EXPECT_EQ(toolbar, 0);

  // Another program's write raises no signal; the next read sees it.
  SharedPreferences(preferencesFile()).setValue("toolbarLabelStyle", "iconOnly");
  EXPECT_EQ(toolbar, 0);
  EXPECT_EQ(defaults_->stringValue(DefaultsKey::toolbarLabelStyle), "iconOnly");
  // The stored value is a string, so reading it as a number gives nullopt and no conversion.
  EXPECT_EQ(defaults_->numberValue(DefaultsKey::toolbarLabelStyle), std::nullopt);
  // Writing what the other program wrote changes nothing.
  EXPECT_TRUE(defaults_->setValue(DefaultsKey::toolbarLabelStyle, "iconOnly"));
  EXPECT_EQ(toolbar, 0);
  // 212.5 has an exact binary form, so the value read back can be compared for equality.
  EXPECT_TRUE(defaults_->setValue(DefaultsKey::sidebarColumnWidth, 212.5));
  EXPECT_EQ(defaults_->numberValue(DefaultsKey::sidebarColumnWidth), 212.5);
}

TEST_F(AppPreferencesTest, AFailedWriteIsLoggedAndTheValueStandsForThisRun) {
  // The preferences are built while the folder can still be created, so only the later write runs
  // into the obstacle.
  const auto preferences = AppPreferences::full(services());
  // A file stands where the preferences folder should be.
  test::writeFile(home_ / "config" / "Tolvane", "not a folder");
  int signalled = 0;
  auto connection = defaults_->changed("analyticsConsent").connect([&](const std::optional<json>&) { ++signalled; });

  auto logger = std::make_shared<RecordingLogger>();
  // The logger is swapped for the setter call alone, so the single line expected below can only
  // come from that write.
  Log::withSwappedSharedLog(logger, [&] { preferences->setAnalyticsConsent(false); });
  EXPECT_FALSE(preferences->analyticsConsent());
  // A signal stands for a stored change, so a failed write raises none, although the value in
  // memory has changed.
  EXPECT_EQ(signalled, 0);
  EXPECT_EQ(analyticsCalls(), std::vector<std::string>{"optOut"}) << "the effect runs all the same";
  ASSERT_EQ(logger->lines().size(), 1u);
  EXPECT_EQ(logger->lines()[0].severity, LogSeverity::error);
  // Only the start of the message is compared, because the temporary path behind it differs from
  // run to run.
  EXPECT_TRUE(logger->lines()[0].message.starts_with("Cannot write the preference \"analyticsConsent\" to "))
      << logger->lines()[0].message;
}

}  // namespace
}  // namespace tolvane::app
