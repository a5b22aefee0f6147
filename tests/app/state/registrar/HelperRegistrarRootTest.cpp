/*
 * Checks the helper's launch check and the installation of the command line tool against real
 * sockets, with a running daemon, a killed one, a scripted server or nobody at the other end.
 * Tasks run on a manual executor that jumps from timer to timer, while the socket exchanges take
 * real time. Nothing is returned to the tests: they read the registrar's alert, the installed flag
 * in operations_ and the reports in reporter_. Those last two are shared by all installs of one
 * test, so a test that installs several times has to reset what it checks.
 */
#include "app/state/CommandLineToolInstallation.h"
#include "app/state/HelperRegistrar.h"
#include "async/ManualExecutor.h"
#include "core/errors/HelperError.h"
#include "core/mounting/SystemProcessRunner.h"
#include "core/persistence/SharedPreferences.h"
#include "helper/CommandLineLauncher.h"
#include "helper_protocol/LiveXPCTransport.h"
#include "support/FileText.h"
#include "support/HelperDaemonFixture.h"
#include "support/ScriptedServer.h"
#include "support/doubles/RecordingErrorReporter.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
using Kind = HelperServiceStatus::Kind;

// The unit is enabled and stays so: the check goes straight to the ping.
class EnabledService final : public HelperServiceController {
 public:
  HelperServiceStatus status() override { return HelperServiceStatus::of(Kind::enabled); }
  // Does nothing, like restart below, so the outcome of the launch check hangs on the ping alone.
  void register_() override {}
  void restart() override {}
};

class HelperRegistrarRootTest : public test::HelperDaemonFixture {
 protected:
  // Runs `makeTask` to its end on virtual time (the ping and the exchange run for real).
  template <typename MakeTask>
  void run(MakeTask makeTask) {
    auto task = async::start(executor_, makeTask);
    // Runs everything that is ready before it moves time to the next timer. With the task
    // unfinished and no timer left, nothing more can happen, so the loop ends and the assertion
    // below reports it.
    for (;;) {
      executor_.runUntilIdle();
      if (task.isReady()) break;
      if (!executor_.advanceToNextTimer()) break;
    }
    // A failed ASSERT returns from this function only; the test that called it goes on.
    ASSERT_TRUE(task.isReady());
  }

  std::shared_ptr<HelperRegistrar> registrar() {
    const auto program = std::filesystem::path(dir_) / "TolvaneHelper";
    // The content does not matter, but the file has to exist before its fingerprint is taken and
    // dereferenced below.
    std::ofstream(program) << "";
    auto defaults = std::make_shared<AppDefaults>(frontend::PreferencesFile(std::filesystem::path(dir_) / "preferences.json"));
    // The same helper as at the last launch.
    defaults->setValue(DefaultsKey::helperBinaryFingerprint, *HelperRegistrar::fingerprint(program));
    return HelperRegistrar::make(executor_, {reporter_, std::make_shared<EnabledService>(),
                                             frontend::helperPingAt(socket_),
                                             std::make_shared<SystemProcessRunner>(), defaults, program});
  }

  void install(std::shared_ptr<const XPCTransport> transport) {
    auto helper = std::make_shared<const frontend::HelperClient>(std::move(transport));
    run([&] { return installCommandLineTool(operations_, reporter_, helper); });
  }

  // The timeout passes in real time, so a test that expects no answer gives a shorter one than the
  // app's default.
  std::shared_ptr<LiveXPCTransport> transportTo(const std::string& socketPath,
                                                LiveXPCTransport::Seconds timeout = CommandLineToolInstallation::kTimeout) {
    return std::make_shared<LiveXPCTransport>(socketPath, timeout);
  }

  // A daemon that runs `<tools>/tolvane` from the launcher it writes into dir_/bin.
  std::string daemonWithTools(const std::string& tools) {
    // A socket of its own, because the fixture's daemon is already using socket_.
    const std::string socketPath = dir_ + "/tools-helper.sock";
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_GT(startDaemon(socketPath, {self_}, {"--tool-directory", tools}), 0);
    return socketPath;
  }

  // Rethrows the stored exception to get its type back. Another type of exception gives nullopt,
  // and so does an index past the end, because at() throws inside the same try.
  std::optional<HelperError> reportedHelperError(std::size_t index) {
    try {
      std::rethrow_exception(reporter_->reports.at(index).error);
    } catch (const HelperError& error) {
      return error;
    } catch (...) {
      return std::nullopt;
    }
  }

  async::ManualExecutor executor_;
  std::shared_ptr<test::RecordingErrorReporter> reporter_ = std::make_shared<test::RecordingErrorReporter>();
  std::shared_ptr<VolumeOngoingOperations> operations_ = std::make_shared<VolumeOngoingOperations>();
};

TEST_F(HelperRegistrarRootTest, ARunningHelperAnswersTheFirstPing) {
  // The ping returns its error, so an empty result means that the helper answered. The next test
  // expects the reverse from a dead one.
  EXPECT_FALSE(frontend::helperPingAt(socket_)(5s));
  auto subject = registrar();
  run([&] { return subject->checkAtLaunch(); });
  EXPECT_FALSE(subject->showingAlert.get());
  EXPECT_TRUE(reporter_->reports.empty());
}

TEST_F(HelperRegistrarRootTest, AKilledHelperFailsThreePingsAndRaisesTheUnreachableAlert) {
  ASSERT_EQ(::kill(daemon_, SIGKILL), 0);
  int status = 0;
  // Waits until the process is really gone, so the ping below cannot still reach it.
  ASSERT_EQ(::waitpid(daemon_, &status, 0), daemon_);
  // The pid has been reaped and the system may give it to another process, so it must not stay
  // among the fixture's daemons.
  std::erase(daemons_, daemon_);
  EXPECT_TRUE(frontend::helperPingAt(socket_)(5s));

  auto subject = registrar();
  run([&] { return subject->checkAtLaunch(); });
  EXPECT_TRUE(subject->showingAlert.get());
  EXPECT_EQ(subject->alertMessage.get(), HelperRegistrationError::unreachableText());
  // Three failed pings make one report, with the number of attempts as a tag.
  ASSERT_EQ(reporter_->reports.size(), 1U);
  const auto& tags = *reporter_->reports[0].properties;
  EXPECT_EQ(tags.at("probe_attempts"), TelemetryValue(std::int64_t{3}));
  EXPECT_EQ(tags.at("probe_error"), TelemetryValue(LiveXPCTransport::unavailableMessage()));
  EXPECT_TRUE(reporter_->reports[0].silent);
}

TEST_F(HelperRegistrarRootTest, TheHelperWritesTheLauncherAndTheFlagRises) {
  // The app and the helper each name this path, and a change to one alone stops the build here.
  // The run below would not notice, as its daemon writes into dir_/bin.
  static_assert(CommandLineToolInstallation::kLauncherPath == CommandLineLauncher::installPath);
  const std::string tools = dir_ + "/tools";
  std::filesystem::create_directories(tools);
  // A bare script with mode 0755 is enough of a tool, because the test reads the launcher's text
  // and never runs it.
  std::ofstream(tools + "/tolvane") << "#!/bin/sh\n";
  ::chmod((tools + "/tolvane").c_str(), 0755);
  const std::string socketPath = daemonWithTools(tools);

  install(transportTo(socketPath));
  EXPECT_TRUE(reporter_->reports.empty()) << (reporter_->reports.empty() ? "" : reporter_->message(0));
  EXPECT_TRUE(operations_->commandLineToolInstalled.get());
  const auto launcher = test::readFile(dir_ + "/bin/tolvane");
  // The single quotes keep a path with spaces in one piece, "$@" hands the arguments on unchanged,
  // and exec lets the tool take the shell's place, so its exit status is what the caller gets.
  EXPECT_NE(launcher.find("exec '" + tools + "/tolvane' \"$@\""), std::string::npos) << launcher;
}

TEST_F(HelperRegistrarRootTest, AHelperRefusalReachesTheUserWithItsText) {
  // This folder is never created, so the daemon finds no tool in it and refuses.
  const std::string socketPath = daemonWithTools(dir_ + "/no-tools");
  install(transportTo(socketPath));
  EXPECT_FALSE(operations_->commandLineToolInstalled.get());
  ASSERT_EQ(reporter_->reports.size(), 1U);
  EXPECT_FALSE(reporter_->reports[0].silent);
  EXPECT_EQ(reportedHelperError(0),
            HelperError::helperRefused("The installed command line tool is missing at " + dir_ + "/no-tools/tolvane."));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/bin/tolvane"));
}

TEST_F(HelperRegistrarRootTest, AStoppedOrSilentHelperReadsAsNoAnswer) {
  const std::string silentSocket = dir_ + "/silent.sock";
  // Reads the request and then keeps the connection open without a reply. The client therefore
  // runs into its own timeout and not into a closed connection.
  test::ScriptedServer silent(silentSocket, [](test::ScriptedServer& server, int connection) {
    (void)test::ScriptedServer::readRequest(connection);
    (void)server.waitForClientClose(connection);
  });
  // The second path has no listener, so connecting fails there, while the first connects and
  // waits. Both must end in the same error.
  for (const std::string& socketPath : {silentSocket, dir_ + "/nobody-listens.sock"}) {
    SCOPED_TRACE(socketPath);
    reporter_->reports.clear();
    install(transportTo(socketPath, 1s));
    EXPECT_FALSE(operations_->commandLineToolInstalled.get());
    ASSERT_EQ(reporter_->reports.size(), 1U);
    EXPECT_EQ(reportedHelperError(0), HelperError::transportFailure("No answer from Tolvane Helper, reboot app to fix."));
  }
}

TEST_F(HelperRegistrarRootTest, RepliesOnTheWireFollowTheTable) {
  struct Row {
    nlohmann::json reply;
    std::optional<HelperError> expected;
  };
  // The message decides between success and failure, and the code only picks the kind of error: 0
  // and 1 without a message succeed, yet 0 with "Refused" is a refusal. The last row is an error
  // frame without a code and reads as a refusal too.
  const std::vector<Row> rows{
      {codeReply(0, std::nullopt), std::nullopt},
      {codeReply(1, std::nullopt), std::nullopt},
      {codeReply(0, "Refused"), HelperError::helperRefused("Refused")},
      {codeReply(2, "No access"), HelperError::fullDiskAccessRequired("No access")},
      {codeReply(3, "Reserved"), HelperError::reservedLocation("Reserved")},
      {encodeHelperErrorFrame("Busy"), HelperError::helperRefused("Busy")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply.dump());
    const std::string socketPath = dir_ + "/scripted.sock";
    // Lives for one turn of the loop, so the next row can listen on the same path.
    test::ScriptedServer server(socketPath, [&](test::ScriptedServer&, int connection) {
      EXPECT_EQ(test::ScriptedServer::readRequest(connection), encodeHelperRequest(HelperRequest::installCommandLineLauncher()));
      test::ScriptedServer::sendFrame(connection, row.reply);
    });
    reporter_->reports.clear();
    // The second row leaves the flag raised. Without this, the third row, a refusal, would still
    // find it true.
    operations_->commandLineToolInstalled.set(false);
    install(transportTo(socketPath));
    EXPECT_EQ(operations_->commandLineToolInstalled.get(), !row.expected);
    if (row.expected) {
      ASSERT_EQ(reporter_->reports.size(), 1U);
      EXPECT_EQ(reportedHelperError(0), row.expected);
    } else {
      EXPECT_TRUE(reporter_->reports.empty());
    }
  }
}

}  // namespace
}  // namespace tolvane::app
