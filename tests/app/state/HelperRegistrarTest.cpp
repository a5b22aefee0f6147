/*
 * Drives the startup check of a helper service against fakes, on virtual time. A check reads the
 * service's status, compares the stored fingerprint of the helper program with the file on disk,
 * restarts the service when the running process is older than the program, and pings it up to
 * three times. Failures go to a recording reporter, and some also raise an alert. The fakes read
 * the executor's clock, so tests compare which calls came and when. Preferences last for a whole
 * test, so several launches can follow one another.
 */
#include "app/state/HelperRegistrar.h"
#include "async/Cancelled.h"
#include "async/ManualExecutor.h"
#include "core/persistence/SharedPreferences.h"
#include "helper_protocol/HelperIdentity.h"
#include "support/RecordingLogger.h"
#include "support/RecordingProcessRunner.h"
#include "support/TempDir.h"
#include "support/doubles/RecordingErrorReporter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tolvane::app {
namespace {

using Kind = HelperServiceStatus::Kind;
using namespace std::chrono_literals;
using Severity = LogSeverity;

// Unix seconds at the start of 2001 in UTC. Fingerprints count from there, so this is added to
// turn their seconds into file times.
constexpr std::int64_t kReferenceDate = 978307200;

// Answers statuses from a script (the last one repeats), records every call with its virtual
// time, and throws where told. Called on worker threads while the executor waits for them.
class ScriptedServiceController final : public HelperServiceController {
 public:
  // The executor serves only as a clock here and has to outlive the controller.
  explicit ScriptedServiceController(async::ManualExecutor& executor) : executor_(executor) {}

  // Each call takes the front entry while more than one is left, and the last entry stays. The
  // queue must hold at least one, since front() needs an element.
  HelperServiceStatus status() override {
    std::lock_guard guard(mutex);
    record("status");
    if (statuses.size() > 1) {
      auto next = statuses.front();
      statuses.pop_front();
      return next;
    }
    return statuses.front();
  }
  void register_() override {
    std::lock_guard guard(mutex);
    // Recorded before the throw, so a refused call is still listed; restart() keeps the same
    // order.
    record("register");
    if (registerThrows) throw HelperServiceError("systemctl enable", 126, "Not authorized");
  }
  void restart() override {
    // Runs before the mutex is taken, so the hook can touch this controller without a deadlock.
    // The call is recorded only after the hook has returned.
    if (onRestart) onRestart();
    std::lock_guard guard(mutex);
    record("restart");
    // pkexec's answer when the prompt is dismissed.
    if (restartThrows) throw HelperServiceError("systemctl restart", 126, "Request dismissed");
  }
  // Leaves no entry in calls, so a test that expects an empty list can still have this asked.
  bool systemdRuns() const override { return systemd; }
  // Empty unless a test sets startedAt. The registrar then has no proof that the helper runs the
  // new program, and restarts it.
  std::optional<std::chrono::system_clock::time_point> runningSince() override {
    std::lock_guard guard(mutex);
    record("runningSince");
    return startedAt;
  }

  // Drops what is left of the earlier script. It takes no lock, so call it between checks, and
  // with at least one kind.
  void script(std::initializer_list<Kind> kinds) {
    statuses.clear();
    for (Kind kind : kinds) statuses.push_back(HelperServiceStatus::of(kind));
  }

  // The defaulted comparison covers name and virtual time together, so whole call lists can be
  // compared in one go.
  struct Call {
    std::string name;
    std::chrono::milliseconds at;
    bool operator==(const Call&) const = default;
  };

  std::mutex mutex;
  std::deque<HelperServiceStatus> statuses{HelperServiceStatus::of(Kind::enabled)};
  bool registerThrows = false;
  bool restartThrows = false;
  bool systemd = true;
  std::optional<std::chrono::system_clock::time_point> startedAt;
  std::vector<Call> calls;
  // Runs on the worker while the restart's prompt would be up.
  std::function<void()> onRestart;

 private:
  // Expects the caller to hold the mutex. The time is the executor's, counted from its epoch:
  // 250ms means that the virtual clock was moved that far, not that anyone waited.
  void record(std::string name) {
    calls.push_back(Call{std::move(name),
                         std::chrono::duration_cast<std::chrono::milliseconds>(executor_.now().time_since_epoch())});
  }
  async::ManualExecutor& executor_;
};

// Fails the first `failures` pings, recording when each came.
struct CountingProbe {
  std::mutex mutex;
  int failures = 0;
  std::vector<std::chrono::milliseconds> times;
};

// Records what the registrar tells the user outside its alert.
struct RecordingNotifier final : NotificationBroadcasting {
  // Joins title and body with a colon and a space, so one expected string covers both.
  void post(const std::string& title, const std::string& body) override { posted.push_back(title + ": " + body); }
  std::vector<std::string> posted;
};

// Wires registrars to shared fakes. A second make() in one test behaves like a later start of the
// app: a new registrar over the same preferences, service and helper file.
class HelperRegistrarTest : public ::testing::Test {
 protected:
  HelperRegistrarTest() {
    // These 10 bytes are the 10 in fingerprints such as "10-725846400.0". The stream is closed
    // before setTime runs, because a later write would move the modification time again.
    std::ofstream(helper_) << "#!/bin/sh\n";
    setTime(725846400, 0);
  }

  // Takes seconds since 2001, which may be negative. Only the second entry, the modification time,
  // is set; UTIME_OMIT leaves the access time as it is.
  void setTime(std::int64_t sinceReference, long nanoseconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sinceReference + kReferenceDate), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, helper_.c_str(), times, 0), 0);
  }

  std::shared_ptr<HelperRegistrar> make() {
    HelperRegistrar::Services services{
        reporter_,
        service_,
        frontend::HelperPing([probe = probe_, this](std::chrono::duration<double> timeout) -> std::optional<HelperError> {
          // Checked on each ping, so a changed timeout shows up in every test that pings.
          EXPECT_EQ(timeout, 5s);
          std::lock_guard guard(probe->mutex);
          probe->times.push_back(
              std::chrono::duration_cast<std::chrono::milliseconds>(executor_.now().time_since_epoch()));
          // The count goes down on successful pings too and may drop below zero; only a value
          // above zero fails. With 2, the first two pings fail and the third answers.
          if (probe->failures-- > 0) return HelperError::transportFailure("Helper tool not responding");
          return std::nullopt;
        }),
        runner_,
        defaults_,
        helper_,
        notifier_,
    };
    return HelperRegistrar::make(executor_, std::move(services));
  }

  // Runs one whole check on virtual time; the logged lines of the registrar.
  std::vector<RecordingLogger::Line> check(HelperRegistrar& registrar) {
    return run([&registrar] { return registrar.checkAtLaunch(); });
  }
  std::vector<RecordingLogger::Line> confirm(HelperRegistrar& registrar) {
    return run([&registrar] { return registrar.confirmRegistration(); });
  }

  // Brings a task to its end without real waiting. Queued work runs until idle, then the clock
  // jumps to the next timer, and so on. If the task is not ready and no timer is left, nothing can
  // move it any more, so the loop ends and the expectation reports it.
  std::vector<RecordingLogger::Line> run(const std::function<async::Task<void>()>& work) {
    auto logger = std::make_shared<RecordingLogger>();
    Log::withSwappedSharedLog(logger, [&] {
      // Started and finished inside the swap, so that the lines of the whole check reach the
      // recorder.
      auto task = async::start(executor_, work);
      for (;;) {
        executor_.runUntilIdle();
        if (task.isReady()) break;
        if (!executor_.advanceToNextTimer()) break;
      }
      EXPECT_TRUE(task.isReady());
    });
    std::vector<RecordingLogger::Line> lines;
    // Keeps one tag only, so tests can compare the complete list without lines from other
    // components getting in.
    for (const auto& line : logger->lines()) {
      if (line.tag == "HelperRegistrar") lines.push_back(line);
    }
    return lines;
  }

  static std::vector<std::string> messages(const std::vector<RecordingLogger::Line>& lines) {
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(line.message);
    return texts;
  }

  // Reads calls without the mutex, so use it only while no check is running.
  std::vector<std::string> callNames() {
    std::vector<std::string> names;
    for (const auto& call : service_->calls) names.push_back(call.name);
    return names;
  }

  std::optional<std::string> storedFingerprint() {
    return defaults_->stringValue(DefaultsKey::helperBinaryFingerprint);
  }

  // First of the members, so it is destroyed last: the service fake holds a reference to it, and
  // the registrars are built on it.
  async::ManualExecutor executor_;
  // Has to come before helper_ and defaults_, whose initialisers build their paths from it.
  test::TempDir dir_{"tolvane-registrar"};
  std::filesystem::path helper_ = dir_ / "TolvaneHelper";
  std::shared_ptr<AppDefaults> defaults_ = std::make_shared<AppDefaults>(frontend::PreferencesFile(dir_ / "preferences.json"));
  std::shared_ptr<test::RecordingErrorReporter> reporter_ = std::make_shared<test::RecordingErrorReporter>();
  std::shared_ptr<ScriptedServiceController> service_ = std::make_shared<ScriptedServiceController>(executor_);
  std::shared_ptr<CountingProbe> probe_ = std::make_shared<CountingProbe>();
  std::shared_ptr<RecordingProcessRunner> runner_ = std::make_shared<RecordingProcessRunner>();
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
};

// One full stop stands before the closing sentence, whether or not the underlying text brought its
// own. "polkit refused" gains one, while "does not exist." keeps its own and loses the line break
// that may follow it.
TEST(HelperRegistrationErrorTest, TheRegisterFailureTextEndsTheUnderlyingSentenceOnce) {
  const std::string tail = " Tolvane operations will not work until the helper is installed.";
  const std::pair<std::string, std::string> cases[] = {
      {"Unit com.marbleth.tolvane.helper.service does not exist.", "does not exist."},
      {"Unit com.marbleth.tolvane.helper.service does not exist.\n", "does not exist."},
      {"polkit refused", "polkit refused."},
  };
  for (const auto& [underlying, ending] : cases) {
    const std::string text = HelperRegistrationError::registerFailedText(underlying);
    EXPECT_NE(text.find(ending + tail), std::string::npos) << text;
    // Two stops in a row would mean that one was added to a sentence that had already ended.
    EXPECT_EQ(text.find(".."), std::string::npos) << text;
  }
}

// The prompt comes where the user sees why: the setup window, not the launch.
TEST_F(HelperRegistrarTest, AUnitNotEnabledYetIsLeftToTheSetupWindowWithoutAPromptAtLaunch) {
  for (const Kind kind : {Kind::notRegistered, Kind::notFound}) {
    SCOPED_TRACE(std::string(describe(kind)));
    // The fake outlives each pass's registrar, so the calls of the pass before have to go first.
    service_->calls.clear();
    service_->script({kind});
    auto registrar = make();
    const auto lines = check(*registrar);
    // One status read and no "register": the launch does not try to enable the unit itself.
    EXPECT_EQ(callNames(), (std::vector<std::string>{"status"}));
    EXPECT_EQ(messages(lines), (std::vector<std::string>{"Helper status at launch: " + std::string(describe(kind)),
                                                         "Helper service not enabled yet; the setup window offers to "
                                                         "enable it"}));
    EXPECT_TRUE(probe_->times.empty());
    EXPECT_FALSE(registrar->showingAlert.get());
  }
  EXPECT_TRUE(reporter_->reports.empty());
}

// The quarter second comes before the status is read. The ping follows at the same virtual moment,
// as nothing in between moves the clock, which is also why elapsedMs is 0.
TEST_F(HelperRegistrarTest, AfterTheSetupWindowEnabledItAQuarterSecondThenOneProbe) {
  service_->script({Kind::enabled});
  auto registrar = make();
  const auto lines = confirm(*registrar);
  using Call = ScriptedServiceController::Call;
  EXPECT_EQ(service_->calls, (std::vector<Call>{{"status", 250ms}}));
  EXPECT_EQ(probe_->times, (std::vector<std::chrono::milliseconds>{250ms}));
  EXPECT_EQ(messages(lines), (std::vector<std::string>{"Helper status after register: enabled",
                                                       "Helper liveness probe 1/3: alive=true elapsedMs=0"}));
  EXPECT_FALSE(registrar->showingAlert.get());
  EXPECT_FALSE(storedFingerprint()) << "written only by a launch that finds the unit enabled";
}

// With nothing stored there is nothing to compare, so the running helper is taken as current: its
// fingerprint is stored, and neither the start time nor a restart is asked for.
TEST_F(HelperRegistrarTest, FirstLaunchWithAnEnabledUnitStoresTheFingerprintAndOnlyProbes) {
  auto registrar = make();
  const auto lines = check(*registrar);
  EXPECT_EQ(callNames(), (std::vector<std::string>{"status"}));
  EXPECT_EQ(storedFingerprint(), "10-725846400.0");
  EXPECT_EQ(probe_->times.size(), 1U);
}

// The stored text equals the file's, so the check goes from the status straight to the ping,
// without a notification.
TEST_F(HelperRegistrarTest, SecondLaunchWithTheSameHelperOnlyProbes) {
  defaults_->setValue(DefaultsKey::helperBinaryFingerprint, "10-725846400.0");
  auto registrar = make();
  const auto lines = check(*registrar);

  EXPECT_EQ(callNames(), (std::vector<std::string>{"status"}));
  EXPECT_EQ(probe_->times.size(), 1U);
  EXPECT_EQ(messages(lines), (std::vector<std::string>{"Helper status at launch: enabled",
                                                       "Helper liveness probe 1/3: alive=true elapsedMs=0"}));
  EXPECT_EQ(storedFingerprint(), "10-725846400.0");
  EXPECT_FALSE(registrar->showingAlert.get());
  EXPECT_TRUE(notifier_->posted.empty());
}

// One restart behind one prompt, said beforehand; the new fingerprint is kept only once it worked.
TEST_F(HelperRegistrarTest, AnUpdatedHelperIsRestartedOnceAndItsFingerprintKeptAfterwards) {
  // Same size but an older time: the seconds alone mark the program as changed.
  defaults_->setValue(DefaultsKey::helperBinaryFingerprint, "10-700000000.0");
  auto registrar = make();
  const auto lines = check(*registrar);

  using Call = ScriptedServiceController::Call;
  // runningSince comes before restart, because its answer decides whether a restart is needed at
  // all. It is empty here, so the restart goes ahead.
  EXPECT_EQ(service_->calls, (std::vector<Call>{{"status", 0ms}, {"runningSince", 0ms}, {"restart", 0ms}}));
  // The ping waits a quarter of a second after the restart, to give the new process time to come
  // up. Without a restart the first ping comes at 0ms.
  EXPECT_EQ(probe_->times, (std::vector<std::chrono::milliseconds>{250ms}));
  EXPECT_EQ(messages(lines), (std::vector<std::string>{
                                 "Helper status at launch: enabled",
                                 "The installed helper program changed; restarting the helper service",
                                 "Helper service restarted", "Helper liveness probe 1/3: alive=true elapsedMs=0"}));
  EXPECT_EQ(notifier_->posted, (std::vector<std::string>{"Tolvane was updated: Its helper service restarts to run the new "
                                                         "version: enter your administrator password when asked."}));
  EXPECT_EQ(storedFingerprint(), "10-725846400.0");
  EXPECT_TRUE(reporter_->reports.empty());
}

// Dismissing the prompt keeps the old helper serving, and the next start asks again.
TEST_F(HelperRegistrarTest, ARefusedRestartKeepsTheOldFingerprintSoTheNextStartAsksAgain) {
  defaults_->setValue(DefaultsKey::helperBinaryFingerprint, "10-700000000.0");
  service_->restartThrows = true;
  auto registrar = make();
  const auto lines = check(*registrar);

  EXPECT_EQ(callNames(), (std::vector<std::string>{"status", "runningSince", "restart"}));
  EXPECT_EQ(storedFingerprint(), "10-700000000.0");
  // Fatal because the third line is read next: the status, then the notice of the change, then the
  // warning.
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines[2].severity, Severity::warning);
  EXPECT_EQ(lines[2].message,
            "Restarting the updated helper failed (systemctl restart failed with status 126: Request dismissed); the "
            "running helper serves until the next start asks again");
  EXPECT_EQ(probe_->times.size(), 1U) << "the old helper still answers";
  EXPECT_FALSE(registrar->showingAlert.get()) << "the old helper still serves: nothing to alert";
  ASSERT_EQ(reporter_->reports.size(), 1U);
  EXPECT_TRUE(reporter_->reports[0].silent);
  EXPECT_EQ(reporter_->reports[0].context, ErrorContext::useCase("Restarting helper"));
  EXPECT_EQ(reporter_->message(0),
            "Failed to restart the updated helper tool: systemctl restart failed with status 126: Request dismissed");
  // These tags describe the cause: the type name of the service's error and the status 126 it was
  // thrown with.
  EXPECT_EQ(reporter_->reports[0].properties, (TelemetryProperties{{"underlying_error_domain", std::string("HelperServiceError")},
                                                                   {"underlying_error_code", std::int64_t{126}}}));

  // Two more starts follow. The first still finds the old fingerprint and asks again; the restart
  // now works and the new value is stored, so the second one stops at the status.
  service_->calls.clear();
  service_->restartThrows = false;
  (void)check(*make());
  EXPECT_EQ(callNames(), (std::vector<std::string>{"status", "runningSince", "restart"})) << "asked again";
  EXPECT_EQ(storedFingerprint(), "10-725846400.0");
  service_->calls.clear();
  (void)check(*make());
  EXPECT_EQ(callNames(), (std::vector<std::string>{"status"}));
}

// The installer restarted the helper after replacing its program: nothing to ask.
TEST_F(HelperRegistrarTest, AHelperStartedAfterItsProgramChangedIsNotRestartedAgain) {
  defaults_->setValue(DefaultsKey::helperBinaryFingerprint, "10-700000000.0");
  // The modification time that the fixture gave the file, as a point on the system clock. A helper
  // started at exactly this moment already counts as running the new program.
  const auto programTime = std::chrono::system_clock::time_point(std::chrono::seconds(725846400 + kReferenceDate));
  service_->startedAt = programTime;
  auto registrar = make();
  const auto lines = check(*registrar);
  EXPECT_EQ(callNames(), (std::vector<std::string>{"status", "runningSince"}));
  EXPECT_EQ(lines[1].message, "The installed helper program changed; the helper already runs it");
  // Stored although nothing was restarted, so the next start sees no change and does not ask for
  // the start time again.
  EXPECT_EQ(storedFingerprint(), "10-725846400.0");
  EXPECT_TRUE(notifier_->posted.empty());
  EXPECT_EQ(probe_->times.size(), 1U);

  // Started before the program changed: restarted.
  defaults_->setValue(DefaultsKey::helperBinaryFingerprint, "10-700000000.0");
  service_->calls.clear();
  // A whole second is the smallest difference that counts, because the comparison drops fractions.
  service_->startedAt = programTime - std::chrono::seconds(1);
  (void)check(*make());
  EXPECT_EQ(callNames(), (std::vector<std::string>{"status", "runningSince", "restart"}));
}

// The change time is cut to whole seconds before the comparison: 1000.7 becomes 1000, so a start
// at 1000 or 1001 passes and 999 does not. Without the cut, a helper restarted in the same second
// as its program was replaced would be restarted once more.
TEST(HelperRegistrarParsing, AHelperRunsTheProgramItStartedAfterToTheSecond) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  const system_clock::time_point changed = system_clock::time_point(seconds(1000)) + std::chrono::milliseconds(700);
  EXPECT_TRUE(HelperRegistrar::runsProgramOf(system_clock::time_point(seconds(1001)), changed));
  EXPECT_TRUE(HelperRegistrar::runsProgramOf(system_clock::time_point(seconds(1000)), changed))
      << "systemd's start time has whole seconds: the same second counts";
  EXPECT_FALSE(HelperRegistrar::runsProgramOf(system_clock::time_point(seconds(999)), changed));
}

// The question whether systemd runs ends the check before the status is read. The user gets no
// alert from it, only a log line.
TEST_F(HelperRegistrarTest, WithoutSystemdNothingIsReadNorStarted) {
  service_->systemd = false;
  auto registrar = make();
  const auto lines = check(*registrar);
  EXPECT_TRUE(service_->calls.empty());
  EXPECT_EQ(messages(lines), (std::vector<std::string>{"systemd does not run here: the helper has to be started by hand"}));
  EXPECT_TRUE(probe_->times.empty()) << "the setup window's probe tells whether it answers";
  EXPECT_FALSE(registrar->showingAlert.get());
}

// A masked unit and an unknown state both end the check after the status: one line with the
// status, one warning, then no restart, ping or report. The unknown state keeps systemd's own
// word, here "static", in brackets.
TEST_F(HelperRegistrarTest, StatusesThatStopAtOnceOnlyLogAWarning) {
  struct Row {
    HelperServiceStatus status;
    std::string warning;
  };
  const std::vector<Row> rows{
      {HelperServiceStatus::of(Kind::requiresApproval),
       "Helper service is masked: `sudo systemctl unmask com.marbleth.tolvane.helper` allows it again"},
      {HelperServiceStatus{Kind::unknown, "static"}, "Helper status unknown: unknown(static)"},
  };
  for (const auto& row : rows) {
    service_->calls.clear();
    // The list is set directly because script() takes kinds only and could not carry the text
    // "static".
    service_->statuses = {row.status};
    auto registrar = make();
    const auto lines = check(*registrar);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1].severity, Severity::warning);
    EXPECT_EQ(lines[1].message, row.warning);
    EXPECT_EQ(callNames(), (std::vector<std::string>{"status"}));
  }
  EXPECT_TRUE(probe_->times.empty());
  EXPECT_TRUE(reporter_->reports.empty());
}

// The setup window shows what a failed enabling means; the registrar only reports it.
TEST_F(HelperRegistrarTest, AFailedEnablingFromTheSetupWindowIsReportedSilently) {
  // No check runs in this test. The status handed over is the one from before the attempt, and it
  // comes back as helper_status_before.
  auto registrar = make();
  const auto failure = std::make_exception_ptr(HelperServiceError("systemctl enable", 126, "Not authorized"));
  registrar->reportRegistrationFailure(failure, HelperServiceStatus::of(Kind::notFound));
  ASSERT_EQ(reporter_->reports.size(), 1U);
  const auto& report = reporter_->reports[0];
  EXPECT_TRUE(report.silent);
  EXPECT_EQ(report.context, ErrorContext::useCase("Registering helper"));
  EXPECT_EQ(report.properties, (TelemetryProperties{{"underlying_error_domain", std::string("HelperServiceError")},
                                                    {"underlying_error_code", std::int64_t{126}}}));
  // "Not authorized" has no full stop, so one is put in before the closing sentence.
  EXPECT_EQ(reporter_->message(0),
            "Failed to register the helper tool: systemctl enable failed with status 126: Not authorized. Tolvane "
            "operations will not work until the helper is installed.");
  try {
    // The content of an exception pointer can be reached only by rethrowing it. Another error type
    // would pass this handler by and fail the test.
    std::rethrow_exception(report.error);
  } catch (const HelperRegistrationError& error) {
    // Two sets of tags travel together: the report's properties describe the underlying failure,
    // the error's own name the phase and the earlier status.
    EXPECT_EQ(error.telemetryProperties(), (TelemetryProperties{{"helper_phase", std::string("register")},
                                                                {"helper_status_before", std::string("notFound")}}));
  }
  EXPECT_FALSE(registrar->showingAlert.get());
}

// Once the unit has been enabled, a status of not registered or not found contradicts that, so it
// is reported and raises the alert. A masked or unknown unit only logs. None of the four rows gets
// as far as a ping.
TEST_F(HelperRegistrarTest, StatusAfterRegisterDecides) {
  struct Row {
    Kind after;
    bool alert;
    std::string lastLine;
  };
  const std::vector<Row> rows{
      {Kind::notRegistered, true, "Helper status after register: notRegistered"},
      {Kind::notFound, true, "Helper status after register: notFound"},
      {Kind::requiresApproval, false,
       "Helper service is masked: `sudo systemctl unmask com.marbleth.tolvane.helper` allows it again"},
      {Kind::unknown, false, "Helper status after register: unknown()"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(describe(row.after)));
    // The reporter is shared by the rows, so the count of one below holds only after clearing.
    reporter_->reports.clear();
    service_->script({row.after});
    auto registrar = make();
    const auto lines = confirm(*registrar);
    EXPECT_EQ(lines.back().message, row.lastLine);
    EXPECT_EQ(registrar->showingAlert.get(), row.alert);
    if (!row.alert) {
      EXPECT_TRUE(reporter_->reports.empty());
      continue;
    }
    ASSERT_EQ(reporter_->reports.size(), 1U);
    EXPECT_EQ(reporter_->reports[0].context, ErrorContext::useCase("Verifying helper registration"));
    // No exception lies behind this report, only a status, so there is no underlying domain or
    // code to attach.
    EXPECT_FALSE(reporter_->reports[0].properties);
    EXPECT_EQ(
        registrar->alertMessage.get(),
        "The helper tool registered but did not start. Try: `systemctl status com.marbleth.tolvane.helper` to see "
        "why. If that fails, run `sudo systemctl restart com.marbleth.tolvane.helper` in a terminal and relaunch "
        "the app.");
  }
  EXPECT_TRUE(probe_->times.empty());
}

TEST_F(HelperRegistrarTest, AHelperThatAnswersOnTheThirdPingRaisesNothing) {
  // Storing the file's present fingerprint keeps the restart out of the way, so the first ping
  // comes at 0ms instead of 250ms.
  defaults_->setValue(DefaultsKey::helperBinaryFingerprint, "10-725846400.0");
  probe_->failures = 2;
  auto registrar = make();
  const auto lines = check(*registrar);
  // Two seconds lie between pings. The third one answers at 4000ms and ends the round, so the
  // diagnostics command is not run.
  EXPECT_EQ(probe_->times, (std::vector<std::chrono::milliseconds>{0ms, 2000ms, 4000ms}));
  EXPECT_EQ(lines.back().message, "Helper liveness probe 3/3: alive=true elapsedMs=0");
  EXPECT_TRUE(runner_->calls().empty());
  EXPECT_FALSE(registrar->showingAlert.get());
}

// The third failure closes the round. systemctl is then asked once about the unit, its answer goes
// into the log and the report's tags, and the alert is raised with the fixed text.
TEST_F(HelperRegistrarTest, ThreeFailedPingsRunTheDiagnosticsReportAndAlert) {
  defaults_->setValue(DefaultsKey::helperBinaryFingerprint, "10-725846400.0");
  probe_->failures = 3;
  // Result has a value, so it is the one shown, and ExecMainStatus=1 appears in neither the log
  // nor the tags.
  runner_->enqueue(ProcessResult{1, "", "", "NRestarts=4\nResult=exit-code\nExecMainStatus=1\n", ""});
  auto registrar = make();
  const auto lines = check(*registrar);

  EXPECT_EQ(probe_->times, (std::vector<std::chrono::milliseconds>{0ms, 2000ms, 4000ms}));
  EXPECT_EQ(
      messages(lines),
      (std::vector<std::string>{
          "Helper status at launch: enabled", "Helper liveness probe 1/3: alive=false elapsedMs=0",
          "Helper liveness probe 2/3: alive=false elapsedMs=0", "Helper liveness probe 3/3: alive=false elapsedMs=0",
          "Helper unresponsive: NRestarts=4 Result=exit-code"}));
  EXPECT_EQ(lines.back().severity, Severity::warning);
  EXPECT_EQ(runner_->calls(),
            (std::vector<RecordingProcessRunner::Call>{{"/usr/bin/systemctl",
                                                        {"show", "com.marbleth.tolvane.helper.service", "-p",
                                                         "NRestarts", "-p", "Result", "-p", "ExecMainStatus"},
                                                        std::nullopt}}));
  ASSERT_EQ(reporter_->reports.size(), 1U);
  const auto& report = reporter_->reports[0];
  EXPECT_TRUE(report.silent);
  EXPECT_EQ(report.context, ErrorContext::useCase("Verifying helper is alive"));
  // launchd_runs and launchd_last_exit carry systemd's NRestarts and Result. Both stay text as
  // read from the output, while elapsed time and attempts are sent as numbers.
  EXPECT_EQ(report.properties, (TelemetryProperties{{"launchd_runs", std::string("4")},
                                                    {"launchd_last_exit", std::string("exit-code")},
                                                    {"probe_error", std::string("Helper tool not responding")},
                                                    {"probe_elapsed_ms", std::int64_t{0}},
                                                    {"probe_attempts", std::int64_t{3}}}));
  try {
    std::rethrow_exception(report.error);
  } catch (const HelperRegistrationError& error) {
    // The 5 is the timeout in seconds that each ping was given.
    EXPECT_EQ(error.telemetryProperties(), (TelemetryProperties{{"helper_phase", std::string("liveness")},
                                                                {"liveness_timeout_seconds", std::int64_t{5}}}));
  }
  // Checked against the function first and then word for word, so both a different text and a
  // reworded one are noticed.
  EXPECT_EQ(registrar->alertMessage.get(), HelperRegistrationError::unreachableText());
  EXPECT_EQ(registrar->alertMessage.get(),
            "Tolvane can't reach its helper yet. This can happen right after setup, and is quick to fix:\n\n"
            "1. Run `sudo systemctl enable --now com.marbleth.tolvane.helper` in a terminal.\n"
            "2. Check `journalctl -u com.marbleth.tolvane.helper` for errors.\n"
            "3. Quit Tolvane and open it again.");
  EXPECT_TRUE(registrar->showingAlert.get());
}

TEST_F(HelperRegistrarTest, WithoutSystemctlTheDiagnosticsAreUnknown) {
  defaults_->setValue(DefaultsKey::helperBinaryFingerprint, "10-725846400.0");
  probe_->failures = 3;
  // The runner throws as if the program did not exist. The check has to catch this and still
  // report and alert, or the user would hear nothing about a dead helper.
  runner_->enqueueError(std::system_error(ENOENT, std::generic_category(), "posix_spawn"));
  auto registrar = make();
  const auto lines = check(*registrar);

  // A missing value reads "?" in the log but "unknown" in the tags.
  EXPECT_EQ(lines.back().message, "Helper unresponsive: NRestarts=? Result=?");
  ASSERT_EQ(reporter_->reports.size(), 1U);
  const auto& tags = *reporter_->reports[0].properties;
  EXPECT_EQ(tags.at("launchd_runs"), TelemetryValue(std::string("unknown")));
  EXPECT_EQ(tags.at("launchd_last_exit"), TelemetryValue(std::string("unknown")));
  EXPECT_TRUE(registrar->showingAlert.get());
}

// Each of the two checks uses up three of the six failures. Both are reported, but the second
// finds the alert showing and leaves flag and text alone, so each observer is called once.
TEST_F(HelperRegistrarTest, AnAlertAlreadyShowingIsNotPresentedAgain) {
  defaults_->setValue(DefaultsKey::helperBinaryFingerprint, "10-725846400.0");
  auto registrar = make();
  int shown = 0;
  int texts = 0;
  auto showing = registrar->showingAlert.observe([&](const bool&) { ++shown; });
  auto message = registrar->alertMessage.observe([&](const std::string&) { ++texts; });
  probe_->failures = 6;
  (void)check(*registrar);
  (void)check(*registrar);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(texts, 1);
  EXPECT_EQ(reporter_->reports.size(), 2U);
}

// A check does not keep its registrar alive. The last reference is dropped during two different
// waits, and each time the task has to end as cancelled instead of carrying on with an object that
// is gone.
TEST_F(HelperRegistrarTest, ARegistrarThatGoesWhileItsCheckWaitsIsNotResumed) {
  for (const bool duringRestart : {true, false}) {
    SCOPED_TRACE(duringRestart ? "gone while the restart's prompt is up" : "gone between two pings");
    auto registrar = make();
    if (duringRestart) {
      // An updated helper: the last reference goes on the worker that waits for the prompt.
      defaults_->setValue(DefaultsKey::helperBinaryFingerprint, "1-0.0");
      // Called on the worker inside restart(), while the test's own thread is busy in runUntilIdle
      // and does not touch the pointer.
      service_->onRestart = [&registrar] { registrar.reset(); };
    } else {
      defaults_->setValue(DefaultsKey::helperBinaryFingerprint, "10-725846400.0");
      probe_->failures = 3;
    }
    auto logger = std::make_shared<RecordingLogger>();
    Log::withSwappedSharedLog(logger, [&] {
      // Captures the pointer by reference, so that starting the check adds no owner. A copy in the
      // lambda could keep the registrar alive and hide the case being tested.
      auto task = async::start(executor_, [&registrar] { return registrar->checkAtLaunch(); });
      executor_.runUntilIdle();
      if (!duringRestart) {
        // Makes sure that the check has reached the wait after its first failed ping before the
        // registrar goes.
        ASSERT_EQ(probe_->times.size(), 1U);
        registrar.reset();
      }
      // Far longer than the two seconds between pings, so a check that was still alive would have
      // gone on by now.
      executor_.advance(1min);
      ASSERT_EQ(registrar, nullptr);
      ASSERT_TRUE(task.isReady());
      // Being ready is not enough, as a check that simply returned would be ready too; the
      // exception shows that it was cut short.
      EXPECT_THROW(task.result(), async::Cancelled);
    });
    // Nothing after the wait ran: no further ping, no diagnostics, no report, nothing stored.
    EXPECT_EQ(probe_->times.size(), duringRestart ? 0U : 1U);
    EXPECT_TRUE(runner_->calls().empty());
    EXPECT_TRUE(reporter_->reports.empty());
    EXPECT_EQ(storedFingerprint(), duringRestart ? "1-0.0" : "10-725846400.0");
    // A timer left over would mean that the abandoned wait is still scheduled.
    EXPECT_EQ(executor_.pendingTimerCount(), 0U);
    // The hook refers to this pass's registrar, which is about to go out of scope, while the
    // service fake is used again in the next pass.
    service_->onRestart = nullptr;
    probe_->times.clear();
  }
}

// The text is the size, a hyphen and the modification time in seconds since 2001. Whole seconds
// keep ".0". 123456789 ns becomes .1234568, because a double of this size moves in steps of about
// 0.00000012. A time before 2001 is negative, hence the two hyphens in "10--1.0".
TEST_F(HelperRegistrarTest, FingerprintIsSizeAndSecondsSince2001) {
  struct Row {
    std::int64_t seconds;
    long nanoseconds;
    std::string expected;
  };
  const std::vector<Row> rows{
      {725846400, 0, "10-725846400.0"},
      {725846400, 500000000, "10-725846400.5"},
      {725846400, 123456789, "10-725846400.1234568"},
      {0, 0, "10-0.0"},
      {-1, 0, "10--1.0"},
  };
  for (const auto& row : rows) {
    setTime(row.seconds, row.nanoseconds);
    EXPECT_EQ(HelperRegistrar::fingerprint(helper_), row.expected);
  }
  // A missing file gives no fingerprint, not an exception.
  EXPECT_FALSE(HelperRegistrar::fingerprint(dir_ / "missing"));
}

// The call stores a value only when none is there yet. A changed one is just returned, and the
// caller stores it after the restart; storing it earlier would make a refused restart look done,
// and the next start would not ask again.
TEST_F(HelperRegistrarTest, AChangedFingerprintIsAnsweredNotStoredAndAFirstOneIsStored) {
  auto registrar = make();
  EXPECT_EQ(registrar->changedHelperFingerprint(), std::nullopt) << "nothing stored: a first launch";
  EXPECT_EQ(storedFingerprint(), "10-725846400.0");
  EXPECT_EQ(registrar->changedHelperFingerprint(), std::nullopt);
  setTime(725846401, 250000000);
  EXPECT_EQ(registrar->changedHelperFingerprint(), "10-725846401.25");
  EXPECT_EQ(storedFingerprint(), "10-725846400.0") << "stored once the helper was restarted";
  // Asking again gives the same answer, as the call before stored nothing.
  EXPECT_EQ(registrar->changedHelperFingerprint(), "10-725846401.25");

  // An unreadable program counts as unchanged and leaves the stored value alone.
  std::filesystem::remove(helper_);
  EXPECT_EQ(registrar->changedHelperFingerprint(), std::nullopt);
  EXPECT_EQ(storedFingerprint(), "10-725846400.0");
}

// A build tree is recognised by CMakeCache.txt two levels above the app's own directory. Only then
// is the helper taken from src/helper of that tree.
TEST(HelperRegistrarPaths, TheHelperBesideABuiltAppElseTheInstalledOne) {
  test::TempDir build("tolvane-build");
  std::filesystem::create_directories(build / "src/app");
  std::filesystem::create_directories(build / "src/helper");
  // Created before the first expectation, which thereby shows that a helper beside the app is not
  // enough without the cache file.
  std::ofstream(build / "src/helper/TolvaneHelper") << "";
  const auto installed = std::filesystem::path(HelperIdentity::installedHelperPath());
  EXPECT_EQ(HelperRegistrar::helperExecutableFor(build / "src/app/Tolvane"), installed);
  std::ofstream(build / "CMakeCache.txt") << "";
  EXPECT_EQ(HelperRegistrar::helperExecutableFor(build / "src/app/Tolvane"), build / "src/helper/TolvaneHelper");
  EXPECT_EQ(HelperRegistrar::helperExecutableFor("/usr/local/bin/Tolvane"), installed);
}

// Only the unknown kind adds systemd's own word in brackets. With no word the brackets stay empty,
// as in the "unknown()" expected further up.
TEST(HelperRegistrarParsing, StatusDescriptions) {
  EXPECT_EQ(HelperRegistrar::statusDescription(HelperServiceStatus::of(Kind::notRegistered)), "notRegistered");
  EXPECT_EQ(HelperRegistrar::statusDescription(HelperServiceStatus::of(Kind::enabled)), "enabled");
  EXPECT_EQ(HelperRegistrar::statusDescription(HelperServiceStatus::of(Kind::requiresApproval)), "requiresApproval");
  EXPECT_EQ(HelperRegistrar::statusDescription(HelperServiceStatus::of(Kind::notFound)), "notFound");
  EXPECT_EQ(HelperRegistrar::statusDescription(HelperServiceStatus{Kind::unknown, "linked"}), "unknown(linked)");
}

// The key has to start the line, apart from blanks, and be followed at once by "=": neither
// "ResultX=1" nor "Result = success" counts for Result. The first match wins, so 203 comes before
// 1. An empty value is returned as an empty string, which differs from no value, the answer for a
// missing key.
TEST(HelperRegistrarParsing, SystemctlValues) {
  struct Row {
    std::string key;
    std::string output;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows{
      {"NRestarts", "NRestarts=3\nResult=success", "3"},
      {"Result", "NRestarts=3\nResult=success", "success"},
      {"Result", "\n\n  \tResult=exit-code  \n", "exit-code"},
      {"Result", "Result=", ""},
      {"Result", "ResultX=1\nResult=signal", "signal"},
      {"Result", "NRestarts=0", std::nullopt},
      {"Result", "", std::nullopt},
      {"ExecMainStatus", "ExecMainStatus=203\nExecMainStatus=1", "203"},
      {"Result", "Result = success", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(HelperRegistrar::systemctlValue(row.key, row.output), row.expected) << row.key << " in " << row.output;
  }
}

// An empty Result is treated like a missing one: "Result=" with ExecMainStatus=0 gives "0". Empty
// output and no output at all both leave the two fields unset.
TEST(HelperRegistrarParsing, DiagnosticsTakeResultElseExecMainStatus) {
  struct Row {
    std::optional<std::string> output;
    HelperDiagnostics expected;
  };
  const std::vector<Row> rows{
      {"NRestarts=2\nResult=exit-code\nExecMainStatus=1", {"2", "exit-code"}},
      {"NRestarts=0\nResult=\nExecMainStatus=0", {"0", "0"}},
      {"NRestarts=5\nExecMainStatus=203", {"5", "203"}},
      {"", {std::nullopt, std::nullopt}},
      {std::nullopt, {std::nullopt, std::nullopt}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(HelperRegistrar::diagnosticsFrom(row.output), row.expected) << row.output.value_or("<none>");
  }
}

}  // namespace
}  // namespace tolvane::app
