/*
 * Drives the helper's service controller with the real systemctl, confined to a scratch directory
 * by --root, and then the check at launch that restarts an updated helper. status() turns the
 * answer of is-enabled into a kind, and register_() runs enable behind pkexec; both go through a
 * process runner. Most tests use a runner that records each command line and strips pkexec from
 * it, while the last one puts a shell script in pkexec's place to count and refuse prompts. Except
 * where its absence is the point, a unit file must be in the root before it is enabled.
 */
#include "app/state/HelperRegistrar.h"
#include "app/state/HelperServiceController.h"
#include "async/ManualExecutor.h"
#include "core/mounting/SystemProcessRunner.h"
#include "core/persistence/SharedPreferences.h"
#include "support/TempDir.h"
#include "support/doubles/RecordingErrorReporter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using Kind = HelperServiceStatus::Kind;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// The runner below compares the executable with this exact string. A command that spelled the path
// differently would reach the real pkexec.
constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kSystemctl = "/usr/bin/systemctl";

// Records every run as it would happen and runs it for real, except that a run behind pkexec is
// run directly: the test is root already, and pkexec would ask a polkit agent that is not there.
class DirectPkexecRunner final : public ProcessRunner {
 public:
  ProcessResult run(const ProcessRequest& request) override {
    {
      // The inner braces end the lock before the process starts, so a slow command does not hold
      // up calls(). Recording comes first, so a run that fails is listed too.
      std::lock_guard guard(mutex_);
      calls_.push_back(request.executable);
      // Joined with single spaces, so an argument that contains a space cannot be told from two
      // arguments.
      for (const auto& argument : request.arguments) calls_.back() += " " + argument;
    }
    if (request.executable != kPkexec) return inner_.run(request);
    // The first argument becomes the program and the rest its arguments: pkexec /usr/bin/systemctl
    // --root=R enable U runs as /usr/bin/systemctl with --root=R, enable and U. front() needs at
    // least one argument, so pkexec may not be requested bare.
    ProcessRequest direct{request.arguments.front(), {request.arguments.begin() + 1, request.arguments.end()}};
    return inner_.run(direct);
  }
  Strings calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }

 private:
  SystemProcessRunner inner_;
  // Mutable so that the const calls() can lock it.
  mutable std::mutex mutex_;
  Strings calls_;
};

// WantedBy in the Install section is what lets enable create a link; a unit without that section
// has nothing to enable. The program in ExecStart need not exist, because no test starts the unit.
std::string unitText() {
  return "[Unit]\nDescription=Tolvane privileged helper\n\n[Service]\nType=simple\nExecStart=/usr/libexec/tolvane/"
         "TolvaneHelper\n\n[Install]\nWantedBy=multi-user.target\n";
}

void writeUnit(const fs::path& path) {
  // Opening a file for writing does not create its folders, so they have to come first.
  fs::create_directories(path.parent_path());
  std::ofstream(path) << unitText();
}

// systemctl run directly on the scratch root, as an administrator would.
void systemctl(const fs::path& root, const std::string& verb, const std::string& unit) {
  // A runner of its own keeps these commands out of the recorded list, which then holds only what
  // the controller did.
  SystemProcessRunner runner;
  const auto result = runner.run(ProcessRequest{kSystemctl, {"--root=" + root.string(), verb, unit}});
  // A failure here returns from this function only: the test is marked as failed but goes on.
  ASSERT_EQ(result.exitCode, 0) << result.stderr;
}

class SystemctlRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kSystemctl)) GTEST_SKIP() << "systemctl is not installed";
  }
  // Controllers made here share the fixture's recording runner. Without an installed unit file the
  // unit is enabled by its name.
  SystemdHelperServiceController controller(std::optional<fs::path> installedUnitFile = std::nullopt) {
    SystemdHelperServiceController::Options options;
    options.root = root.path();
    options.installedUnitFile = std::move(installedUnitFile);
    return SystemdHelperServiceController(runner, options);
  }

  test::TempDir root;
  std::shared_ptr<DirectPkexecRunner> runner = std::make_shared<DirectPkexecRunner>();
  const std::string unit = "com.marbleth.tolvane.helper.service";
};

TEST_F(SystemctlRootTest, FromNotFoundToEnabledToMasked) {
  auto helper = controller();
  // An empty root has no unit file and reads as notFound. The file alone, not yet linked into a
  // target, reads as notRegistered.
  EXPECT_EQ(helper.status(), HelperServiceStatus::of(Kind::notFound));

  writeUnit(root.path() / "usr/local/lib/systemd/system" / unit);
  EXPECT_EQ(helper.status(), HelperServiceStatus::of(Kind::notRegistered));

  helper.register_();
  EXPECT_EQ(helper.status(), HelperServiceStatus::of(Kind::enabled));
  // This link is what being enabled means on disk; its folder is named after the WantedBy target
  // of the unit.
  EXPECT_TRUE(fs::is_symlink(root.path() / "etc/systemd/system/multi-user.target.wants" / unit));

  // Masking points the unit's name at /dev/null, which only an administrator should undo, so the
  // controller reports it as needing approval and not as unregistered.
  systemctl(root.path(), "mask", unit);
  EXPECT_EQ(helper.status(), HelperServiceStatus::of(Kind::requiresApproval));

  systemctl(root.path(), "unmask", unit);
  // Unmasking only takes the mask away; disable then removes the link that register_() had made.
  systemctl(root.path(), "disable", unit);
  EXPECT_EQ(helper.status(), HelperServiceStatus::of(Kind::notRegistered));

  const std::string rootOption = "--root=" + root.path().string();
  // Five status() calls give five is-enabled lines, so no answer is reused, and none of them goes
  // through pkexec. The single pkexec line comes from register_().
  const Strings expected{
      std::string(kSystemctl) + " " + rootOption + " is-enabled " + unit,
      std::string(kSystemctl) + " " + rootOption + " is-enabled " + unit,
      std::string(kPkexec) + " " + kSystemctl + " " + rootOption + " enable " + unit,
      std::string(kSystemctl) + " " + rootOption + " is-enabled " + unit,
      std::string(kSystemctl) + " " + rootOption + " is-enabled " + unit,
      std::string(kSystemctl) + " " + rootOption + " is-enabled " + unit,
  };
  EXPECT_EQ(runner->calls(), expected);
}

TEST_F(SystemctlRootTest, AUnitOutsideSystemdsPathIsEnabledFromTheInstalledCopy) {
  // The path as seen from inside the root. The link checked at the end holds it in this form,
  // without the scratch directory in front.
  const fs::path copy = "/opt/tolvane/share/tolvane/" + unit;
  // relative_path() drops the leading slash. Joining an absolute path would discard the root: root
  // / "/opt/x" is just "/opt/x".
  writeUnit(root.path() / copy.relative_path());
  auto helper = controller(copy);
  // The file is there, but not in a folder that systemd searches, so its name is unknown until it
  // is linked.
  ASSERT_EQ(helper.status(), HelperServiceStatus::of(Kind::notFound));
  helper.register_();
  EXPECT_EQ(helper.status(), HelperServiceStatus::of(Kind::enabled));
  // systemctl linked the copy into the administrator's unit folder.
  EXPECT_EQ(fs::read_symlink(root.path() / "etc/systemd/system" / unit), copy);
}

TEST_F(SystemctlRootTest, EnablingAMissingUnitFailsWithSystemctlsMessage) {
  auto helper = controller();
  try {
    helper.register_();
    // Reached only if register_() returns normally; a HelperServiceError jumps past it to the
    // handler.
    FAIL() << "no error";
  } catch (const HelperServiceError& error) {
    EXPECT_NE(error.exitCode(), 0);
    // The unit's name in the text shows that the error carries what systemctl itself printed.
    EXPECT_NE(error.standardError().find(unit), std::string::npos) << error.standardError();
  }
}

// The road after an update, against the unit under `systemctl --root` and a stand-in for pkexec:
// one restart behind one prompt; a dismissed prompt leaves the old fingerprint, so the next start
// asks again; once accepted, later starts ask nothing. (The stand-in accepts without running
// systemctl: an image's units cannot be restarted.)
TEST_F(SystemctlRootTest, AnUpdatedHelperIsRestartedBehindOnePromptAndARefusalIsAskedAgain) {
  writeUnit(root.path() / "usr/local/lib/systemd/system" / unit);
  // Enabled without the controller, so this leaves no line in the prompt list.
  systemctl(root.path(), "enable", unit);
  // A machine where systemd runs.
  fs::create_directories(root.path() / "run/systemd/system");
  const fs::path standIn = root.path() / "pkexec";
  const fs::path calls = root.path() / "pkexec.calls";
  const fs::path refuse = root.path() / "refuse";
  // The script writes down its arguments before it looks for the refuse file, so a dismissed
  // prompt counts as well. 126 is the status pkexec itself gives when its dialog is dismissed.
  std::ofstream(standIn) << "#!/bin/sh\necho \"$*\" >> '" << calls.string() << "'\nif [ -e '" << refuse.string()
                         << "' ]; then echo 'Error executing command as another user: Request dismissed' >&2; exit "
                            "126; fi\nexit 0\n";
  // The script needs the execute bit. The stream above is already closed at the end of its
  // statement, which matters because a file open for writing cannot be executed.
  fs::permissions(standIn, fs::perms::owner_all);
  // Before the first prompt the file does not exist; the stream then fails at once and the list is
  // empty.
  const auto promptsSoFar = [&] {
    std::vector<std::string> lines;
    std::ifstream file(calls);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  };

  SystemdHelperServiceController::Options options;
  options.root = root.path();
  options.elevator = standIn.string();
  // The plain runner is used here, because the elevator is a script that really has to run.
  auto service = std::make_shared<SystemdHelperServiceController>(std::make_shared<SystemProcessRunner>(), options);
  const fs::path helper = root.path() / "TolvaneHelper";
  std::ofstream(helper) << "#!/bin/sh\n";
  const auto setProgramTime = [&](time_t seconds) {
    // The first entry is the access time, left alone, and the second the modification time. The
    // program's bytes never change in this test, so a new fingerprint comes from the file's times.
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, helper.c_str(), times, 0), 0);
  };
  setProgramTime(1700000000);
  // The launches below share this object, so a fingerprint kept by one is seen by the next.
  auto defaults = std::make_shared<AppDefaults>(frontend::PreferencesFile(root.path() / "preferences.json"));
  auto reporter = std::make_shared<test::RecordingErrorReporter>();
  async::ManualExecutor executor;
  // Each call builds a new registrar, as a fresh start of the app would; only the services, the
  // defaults and the files carry over. The ping answers without an error, so the helper counts as
  // reachable.
  const auto checkAtLaunch = [&] {
    auto registrar = HelperRegistrar::make(
        executor, HelperRegistrar::Services{reporter, service,
                                            frontend::HelperPing([](auto) { return std::optional<HelperError>(); }),
                                            std::make_shared<SystemProcessRunner>(), defaults, helper});
    auto task = async::start(executor, [&] { return registrar->checkAtLaunch(); });
    // Runs what is ready, then jumps to the next timer instead of waiting for it. With neither a
    // result nor a timer left the loop ends, and the assertion below fails where the test would
    // otherwise hang.
    for (;;) {
      executor.runUntilIdle();
      if (task.isReady() || !executor.advanceToNextTimer()) break;
    }
    // This leaves only the lambda, which is why the callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(task.isReady());
  };
  const auto stored = [&] { return defaults->stringValue(DefaultsKey::helperBinaryFingerprint); };

  ASSERT_NO_FATAL_FAILURE(checkAtLaunch());
  const auto first = stored();
  ASSERT_TRUE(first.has_value()) << "a first start keeps the program's fingerprint";
  EXPECT_TRUE(promptsSoFar().empty());

  // 600 seconds later than before, so the two times differ whatever the file system's resolution.
  setProgramTime(1700000600);  // the update
  std::ofstream(refuse) << "";
  ASSERT_NO_FATAL_FAILURE(checkAtLaunch());
  // The line starts with systemctl and not with the script, because "$*" leaves out the script's
  // own name.
  const std::string restart = "/usr/bin/systemctl --root=" + root.path().string() + " restart " + unit;
  EXPECT_EQ(promptsSoFar(), Strings{restart}) << "one prompt, for one restart";
  EXPECT_EQ(stored(), first) << "dismissed: the next start asks again";
  ASSERT_EQ(reporter->reports.size(), 1U);
  EXPECT_EQ(reporter->reports[0].context, ErrorContext::useCase("Restarting helper"));

  fs::remove(refuse);
  ASSERT_NO_FATAL_FAILURE(checkAtLaunch());
  EXPECT_EQ(promptsSoFar(), (Strings{restart, restart}));
  // The new fingerprint is kept only once the restart was accepted; keeping it earlier would have
  // ended the asking after the dismissal.
  EXPECT_NE(stored(), first);

  ASSERT_NO_FATAL_FAILURE(checkAtLaunch());
  EXPECT_EQ(promptsSoFar().size(), 2U) << "restarted once: nothing more to ask";
  EXPECT_EQ(service->status(), HelperServiceStatus::of(Kind::enabled));
}

}  // namespace
}  // namespace tolvane::app
