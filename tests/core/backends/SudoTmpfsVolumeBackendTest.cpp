/*
 * Tests how commands that need root go through sudo, and how tmpfs volumes are mounted, detached
 * and probed on top of that, without starting any real program. Each test queues results or errors
 * in a RecordingProcessRunner, calls the code under test, then compares the recorded argument
 * lists and the exception thrown. Answers are used up in the order they were queued, so a queue
 * has to follow the order in which the code asks. Sudo's own refusals must come out as
 * PrivilegeError, failures of the program behind it as a plain result or a HelperError. The
 * backend tests also need a real folder, because the backend creates mount folders and reads their
 * mode itself.
 */
#include "core/mounting/PrivilegedCommandRunner.h"
#include "support/RecordingProcessRunner.h"
#include "core/mounting/SudoTmpfsVolumeBackend.h"
#include "core/errors/HelperError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <variant>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using Call = RecordingProcessRunner::Call;

// The error text comes before the output text, so exited(1, "x") fills stderr. A case that needs
// only standard output has to pass an empty stderr first, as in exited(64, "", "usage").
ProcessResult exited(int status, std::string stderrText = {}, std::string stdoutText = {}) {
  ProcessResult result;
  result.exitCode = status;
  result.stderr = std::move(stderrText);
  result.stdout = std::move(stdoutText);
  return result;
}

// What sudo 1.9.13 writes when it will not run a command, as recorded on a Debian 12 machine, and
// outputs of programs run through it that are no refusal of sudo's.
TEST(PrivilegedCommandRunner, SudoRefusalRule) {
  struct Case {
    const char* what;
    ProcessResult result;
    // Empty when the result must not be taken for a refusal by sudo.
    std::optional<std::string> reason;
  };
  // A refusal needs a nonzero status and a known phrase; the "sudo: " prefix alone is not enough,
  // and some refusals come without it. The reason loses that prefix and one final full stop,
  // nothing else: "sudo: alice is not in the sudoers file.  This incident will be reported." keeps
  // its inner stop and both spaces.
  const std::vector<Case> cases = {
      {.what = "password needed",
       .result = exited(1, "sudo: a password is required"),
       .reason = "a password is required"},
      {.what = "terminal needed",
       .result =
           exited(1,
                  "sudo: a terminal is required to read the password; either use the -S option to read from standard "
                  "input or configure an askpass helper"),
       .reason = "a terminal is required to read the password; either use the -S option to read from standard input or "
                 "configure an askpass helper"},
      {.what = "user may not run sudo",
       .result = exited(1, "Sorry, user nobody may not run sudo on vm."),
       .reason = "Sorry, user nobody may not run sudo on vm"},
      {.what = "command not allowed",
       .result = exited(1, "Sorry, user alice is not allowed to execute '/usr/bin/mount -t tmpfs' as root on vm."),
       .reason = "Sorry, user alice is not allowed to execute '/usr/bin/mount -t tmpfs' as root on vm"},
      {.what = "not in sudoers without prefix",
       .result = exited(1, "alice is not in the sudoers file."),
       .reason = "alice is not in the sudoers file"},
      {.what = "not in sudoers with prefix",
       .result = exited(1, "sudo: alice is not in the sudoers file.  This incident will be reported."),
       .reason = "alice is not in the sudoers file.  This incident will be reported"},
      {.what = "the program's own failure",
       .result = exited(32, "mount: /x: must be superuser to use mount."),
       .reason = std::nullopt},
      {.what = "sudo prefix without a refusal phrase",
       .result = exited(1, "sudo: /usr/bin/nothing: command not found"),
       .reason = std::nullopt},
      {.what = "a refusal phrase with status 0",
       .result = exited(0, "sudo: a password is required"),
       .reason = std::nullopt},
      {.what = "umount's not-mounted text", .result = exited(32, "umount: /x: not mounted."), .reason = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto refusal = PrivilegedCommandRunner::sudoRefusal(c.result);
    // This has to be an ASSERT: once both sides agree, a refusal implies an expected reason, which
    // makes the dereference of c.reason below valid.
    ASSERT_EQ(refusal.has_value(), c.reason.has_value());
    if (refusal) {
      EXPECT_EQ(refusal->reason(), *c.reason);
    }
  }
}

// The same error has two wordings. Without a notice it advises how to get privileges; with one,
// the state of the helper leads and the advice is dropped. In both, the reason is followed by a
// full stop from the template, which is why reasons are kept without their own.
TEST(PrivilegedCommandRunner, RefusalUserTextAndTags) {
  const auto error = PrivilegeError::unavailable("a password is required");
  EXPECT_STREQ(error.what(),
               "Administrator privileges are required: a password is required. Configure passwordless sudo, run tolvane "
               "in a terminal so it can prompt for your password, or install the helper (`sudo ./scripts/install.sh` in "
               "Tolvane's source folder).");
  // Only the case name goes into the telemetry properties. The reason is left out, and it can hold
  // a user or host name taken from sudo's text.
  EXPECT_EQ(error.telemetryProperties(), (TelemetryProperties{{"privilege_error", std::string("unavailable")}}));
  EXPECT_EQ(error.caseName(), "unavailable");

  // With the helper's state, that comes first; the reason and the tags stay.
  const auto told = error.withHelperNotice("The Tolvane helper is down.");
  EXPECT_STREQ(told.what(), "The Tolvane helper is down. Without it, tolvane needs administrator privileges through "
                            "sudo, and sudo refused: a password is required.");
  // Equality ignores the notice: the two texts differ, yet the errors compare equal. Tests that
  // compare whole PrivilegeErrors therefore do not check the wording of what().
  EXPECT_EQ(told, error);
  EXPECT_EQ(told.telemetryProperties(), error.telemetryProperties());
}

// Keeps the recorded processes and the prompt's answer outside the runner, so that several runners
// made in one test share one queue and one list of calls.
struct RunnerFixture {
  std::shared_ptr<RecordingProcessRunner> processes = std::make_shared<RecordingProcessRunner>();
  // Counts how often the runner asked for a password, whatever the answer was.
  std::atomic<int> prompts{0};
  bool promptAnswer = false;
  // The callback captures this, so the fixture must outlive each runner it makes. It reads
  // promptAnswer when the prompt happens, not when the runner is built.
  PrivilegedCommandRunner runner(bool isRoot) {
    return PrivilegedCommandRunner(processes, isRoot, [this] {
      ++prompts;
      return promptAnswer;
    });
  }
};

// run() throws only when sudo itself refuses. A failure of the program behind sudo comes back as
// an ordinary result, although both can have exit status 1.
TEST(PrivilegedCommandRunner, RunGoesThroughSudoOnlyWhenNotRoot) {
  RunnerFixture f;
  // One answer for each run() below, in the same order: a refusal by sudo, a failure of chown, and
  // refusal text seen by a root runner.
  f.processes->enqueue(exited(1, "sudo: a password is required"));
  f.processes->enqueue(exited(1, "chown: cannot access '/x': No such file or directory"));
  f.processes->enqueue(exited(1, "sudo: a password is required"));  // root: just the program's own text

  // The command never ran here, so returning exit status 1 would look like a failure of chown; the
  // exception keeps the two apart.
  try {
    (void)f.runner(false).run("/usr/bin/chown", {"-h", "1:1", "/x"});
    ADD_FAILURE() << "expected a refusal";
  } catch (const PrivilegeError& error) {
    EXPECT_EQ(error.reason(), "a password is required");
  }
  EXPECT_EQ(f.runner(false).run("/usr/bin/chown", {"-h", "1:1", "/x"}).exitCode, 1);
  // As root there is no sudo in between, so text that looks like its refusal is not interpreted
  // and reaches the caller unchanged.
  EXPECT_EQ(f.runner(true).run("/usr/bin/chown", {"-h", "1:1", "/x"}).stderr, "sudo: a password is required");

  // With -n sudo fails instead of asking for a password, so a run cannot hang on a hidden prompt.
  // The root call names chown directly and has no -n.
  const std::vector<Call> expected = {
      {"/usr/bin/sudo", {"-n", "/usr/bin/chown", "-h", "1:1", "/x"}, std::nullopt},
      {"/usr/bin/sudo", {"-n", "/usr/bin/chown", "-h", "1:1", "/x"}, std::nullopt},
      {"/usr/bin/chown", {"-h", "1:1", "/x"}, std::nullopt},
  };
  EXPECT_EQ(f.processes->calls(), expected);
}

// Sudo is asked about the exact commands, one by one, before anything runs; a password is asked
// for once, and only on a terminal.
TEST(PrivilegedCommandRunner, AuthorizeCommands) {
  const std::vector<PrivilegedCommand> commands = {{"/usr/bin/mount", {"-t", "tmpfs", "tolvane", "/v"}},
                                                   {"/usr/bin/chown", {"-h", "1:1", "/v"}}};
  // With -l and a command, sudo only tells whether it would allow that command and does not run
  // it. The arguments belong to the question, since a sudoers rule can allow a program with
  // certain arguments only.
  const Call mountQuestion{"/usr/bin/sudo", {"-n", "-l", "/usr/bin/mount", "-t", "tmpfs", "tolvane", "/v"}, std::nullopt};
  const Call chownQuestion{"/usr/bin/sudo", {"-n", "-l", "/usr/bin/chown", "-h", "1:1", "/v"}, std::nullopt};
  struct Case {
    const char* what;
    bool isRoot;
    // Answers to the sudo questions only, in the order asked; the answer at the password prompt is
    // promptAnswer.
    std::vector<ProcessResult> answers;
    bool interactive;
    bool promptAnswer;
    std::vector<Call> expectedCalls;
    int expectedPrompts;
    // Empty when authorizeCommands() must return without throwing.
    std::optional<std::string> expectedReason;
  };
  // The first question that is not answered with yes stops the list. After an accepted prompt the
  // whole list is asked again from the start, so the answers {password needed, 0, 0} give the
  // calls mount, mount, chown. A second no is final and does not prompt again. When sudo exits
  // with 1 and says nothing, the reason is built from the command line, so the user still learns
  // which command was refused.
  const std::vector<Case> cases = {
      {.what = "root asks nothing",
       .isRoot = true,
       .answers = {},
       .interactive = false,
       .promptAnswer = false,
       .expectedCalls = {},
       .expectedPrompts = 0,
       .expectedReason = std::nullopt},
      {.what = "both allowed",
       .isRoot = false,
       .answers = {exited(0), exited(0)},
       .interactive = false,
       .promptAnswer = false,
       .expectedCalls = {mountQuestion, chownQuestion},
       .expectedPrompts = 0,
       .expectedReason = std::nullopt},
      {.what = "password needed, no terminal",
       .isRoot = false,
       .answers = {exited(1, "sudo: a password is required")},
       .interactive = false,
       .promptAnswer = false,
       .expectedCalls = {mountQuestion},
       .expectedPrompts = 0,
       .expectedReason = "a password is required"},
      {.what = "one program without a password, the other silently refused",
       .isRoot = false,
       .answers = {exited(0), exited(1)},
       .interactive = false,
       .promptAnswer = false,
       .expectedCalls = {mountQuestion, chownQuestion},
       .expectedPrompts = 0,
       .expectedReason = "sudo does not allow /usr/bin/chown -h 1:1 /v without a password"},
      {.what = "password needed, accepted at the prompt",
       .isRoot = false,
       .answers = {exited(1, "sudo: a password is required"), exited(0), exited(0)},
       .interactive = true,
       .promptAnswer = true,
       .expectedCalls = {mountQuestion, mountQuestion, chownQuestion},
       .expectedPrompts = 1,
       .expectedReason = std::nullopt},
      {.what = "password needed, refused at the prompt",
       .isRoot = false,
       .answers = {exited(1, "sudo: a password is required")},
       .interactive = true,
       .promptAnswer = false,
       .expectedCalls = {mountQuestion},
       .expectedPrompts = 1,
       .expectedReason = "sudo authentication failed"},
      {.what = "accepted at the prompt, still not allowed",
       .isRoot = false,
       .answers = {exited(1, "sudo: a password is required"), exited(0), exited(1)},
       .interactive = true,
       .promptAnswer = true,
       .expectedCalls = {mountQuestion, mountQuestion, chownQuestion},
       .expectedPrompts = 1,
       .expectedReason = "sudo does not allow /usr/bin/chown -h 1:1 /v without a password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fixture for each case, so that calls, prompts and unused answers do not carry over
    // into the next one.
    RunnerFixture f;
    f.promptAnswer = c.promptAnswer;
    for (const auto& answer : c.answers) f.processes->enqueue(answer);
    // Stays empty when nothing is thrown, which lets one comparison cover both the outcome and the
    // reason.
    std::optional<std::string> reason;
    try {
      f.runner(c.isRoot).authorizeCommands(c.interactive, commands);
    } catch (const PrivilegeError& error) {
      reason = error.reason();
    }
    EXPECT_EQ(reason, c.expectedReason);
    EXPECT_EQ(f.prompts, c.expectedPrompts);
    // Comparing the complete list also shows that mount and chown were not run: each call in it is
    // a question with -l.
    EXPECT_EQ(f.processes->calls(), c.expectedCalls);
  }
}

// authorize() first tries sudo -n -v, which checks cached credentials without a prompt, and asks
// for a password only if that fails and the caller is interactive. A missing password is no error
// when not interactive: the method returns, so a normal return is no promise that sudo will accept
// the next command.
TEST(PrivilegedCommandRunner, Authorize) {
  struct Case {
    const char* what;
    bool isRoot;
    std::optional<int> validateStatus;  // none: sudo must not run
    bool interactive;
    bool promptAnswer;
    int expectedPrompts;
    bool expectedThrow;
  };
  const std::vector<Case> cases = {
      {.what = "root",
       .isRoot = true,
       .validateStatus = std::nullopt,
       .interactive = true,
       .promptAnswer = false,
       .expectedPrompts = 0,
       .expectedThrow = false},
      {.what = "cached credentials",
       .isRoot = false,
       .validateStatus = 0,
       .interactive = true,
       .promptAnswer = false,
       .expectedPrompts = 0,
       .expectedThrow = false},
      {.what = "password needed, not interactive",
       .isRoot = false,
       .validateStatus = 1,
       .interactive = false,
       .promptAnswer = false,
       .expectedPrompts = 0,
       .expectedThrow = false},
      {.what = "password needed, accepted at the prompt",
       .isRoot = false,
       .validateStatus = 1,
       .interactive = true,
       .promptAnswer = true,
       .expectedPrompts = 1,
       .expectedThrow = false},
      {.what = "password needed, refused at the prompt",
       .isRoot = false,
       .validateStatus = 1,
       .interactive = true,
       .promptAnswer = false,
       .expectedPrompts = 1,
       .expectedThrow = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunnerFixture f;
    f.promptAnswer = c.promptAnswer;
    // The status also picks the text: 0 goes with an empty stderr, any other value with the
    // password message. Root gets no answer queued, as no call is expected.
    if (c.validateStatus) f.processes->enqueue(exited(*c.validateStatus, *c.validateStatus ? "sudo: a password is required" : ""));
    bool threw = false;
    try {
      f.runner(c.isRoot).authorize(c.interactive);
    } catch (const PrivilegeError& error) {
      threw = true;
      // In this table a refused prompt is the one way to fail, so any PrivilegeError must carry
      // this reason.
      EXPECT_EQ(error.reason(), "sudo authentication failed");
    }
    EXPECT_EQ(threw, c.expectedThrow);
    EXPECT_EQ(f.prompts, c.expectedPrompts);
    if (c.validateStatus) {
      // A single -v call, even after an accepted prompt: authorize() takes the prompt's answer as
      // final and does not validate again, whereas authorizeCommands() repeats its questions.
      EXPECT_EQ(f.processes->calls(), (std::vector<Call>{{"/usr/bin/sudo", {"-n", "-v"}, std::nullopt}}));
    } else {
      EXPECT_TRUE(f.processes->calls().empty());
    }
  }
}

// A user sudo refuses outright is told sudo's own sentence at once, never asked for a password and
// never told that authentication failed.
TEST(PrivilegedCommandRunner, AuthorizeTellsAUserSudoRefusesFromAWrongPassword) {
  struct Case {
    std::string stderrText;
    std::string reason;
  };
  const std::vector<Case> refusals = {
      {.stderrText = "Sorry, user alice may not run sudo on vm.", .reason = "Sorry, user alice may not run sudo on vm"},
      {.stderrText = "alice is not in the sudoers file.", .reason = "alice is not in the sudoers file"},
      {.stderrText = "sudo: alice is not in the sudoers file.  This incident will be reported.",
       .reason = "alice is not in the sudoers file.  This incident will be reported"},
  };
  for (const auto& [stderrText, reason] : refusals) {
    // Both modes must throw. This differs from a missing password, which authorize() lets pass
    // when it is not interactive: no password would help a user whom sudo does not allow at all.
    for (const bool interactive : {false, true}) {
      SCOPED_TRACE(stderrText + (interactive ? " (interactive)" : ""));
      RunnerFixture f;
      // The prompt would say yes, so a runner that asked by mistake would not get its exception
      // from a refused prompt, and the count below would show the question.
      f.promptAnswer = true;
      f.processes->enqueue(exited(1, stderrText));
      try {
        f.runner(false).authorize(interactive);
        ADD_FAILURE() << "expected the refusal";
      } catch (const PrivilegeError& error) {
        EXPECT_EQ(error.reason(), reason);
      }
      EXPECT_EQ(f.prompts, 0);
    }
  }
}

// Gives each test its own folder under /tmp, because the backend makes and inspects real folders
// while its sudo commands are only recorded.
class SudoBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tolvane-sudo-backend.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail a test that has passed.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The size is fixed at 64 MB, which the mount command shows as size=64m. Each call draws a new
  // random id, so two volumes for the same path are different volumes that still lead to the same
  // commands.
  Volume volume(const std::string& path, bool nobrowse = true) const {
    VolumeOptions options;
    options.nobrowse = nobrowse;
    return Volume(Uuid::random(), {64, SizeUnit::MB}, path, std::nullopt, options);
  }
  // The runner is not root and its prompt says no. It is given the processes_ of this moment, so a
  // test that replaces processes_ has to make a new backend afterwards.
  SudoTmpfsVolumeBackend backend(std::vector<std::string> sentinels = SudoTmpfsVolumeBackend::defaultSentinels()) {
    return SudoTmpfsVolumeBackend(PrivilegedCommandRunner(processes_, false, [] { return false; }), std::move(sentinels));
  }
  // The owner in the form of tmpfs mount options; owner() below gives the same two ids as chown
  // expects them.
  static std::string ids() { return "uid=" + std::to_string(::geteuid()) + ",gid=" + std::to_string(::getegid()); }
  static std::string owner() { return std::to_string(::geteuid()) + ":" + std::to_string(::getegid()); }

  // Returns the error by value so a test can compare it as a whole. An exception of another type
  // passes through and fails the test. The logic_error for a body that returned is thrown outside
  // the try block, so the handler cannot take it for the expected error.
  template <typename Error>
  static Error thrownBy(const std::function<void()>& body) {
    try {
      body();
    } catch (const Error& error) {
      return error;
    }
    throw std::logic_error("nothing was thrown");
  }

  std::string dir_;
  // Tests with several cases replace this object for each case, which drops both the queued
  // answers and the recorded calls.
  std::shared_ptr<RecordingProcessRunner> processes_ = std::make_shared<RecordingProcessRunner>();
};

// The root gets the folder's owner, group and mode; a folder the backend makes is this process's,
// with the mode its umask leaves, and the commands a check names before it exists are the ones run.
TEST_F(SudoBackend, MountCreatesTheFolderMountsThroughSudoAndGivesTheRootTheFoldersModeAndOwner) {
  // Neither "new" nor "Volume" exists yet, so create() has to make the parent as well.
  const std::string path = dir_ + "/new/Volume";
  // With umask 027 a new folder gets 0777 without those bits, which is 0750, the mode expected in
  // the mount options below. The umask belongs to the whole process, so it is put back right after
  // create().
  const mode_t umaskBefore = ::umask(027);
  // Asked for while the folder does not exist, so its mode and owner have to be predicted; the
  // comparison further down checks that create() arrived at the same commands.
  const auto checked = SudoTmpfsVolumeBackend::mountCommands(volume(path));
  auto b = backend();
  b.create(volume(path));
  ::umask(umaskBefore);
  EXPECT_TRUE(fs::is_directory(path));
  // The mount comes first because chown has to reach the root of the new file system and not the
  // folder it covers. With -h chown changes a symbolic link itself instead of following it.
  const std::vector<Call> expected = {
      {"/usr/bin/sudo",
       {"-n", "/usr/bin/mount", "-t", "tmpfs", "-o", "size=64m,mode=0750," + ids() + ",nosuid,nodev,x-gvfs-hide",
        "tolvane", path},
       std::nullopt},
      {"/usr/bin/sudo", {"-n", "/usr/bin/chown", "-h", owner(), path}, std::nullopt},
  };
  EXPECT_EQ(processes_->calls(), expected);
  ASSERT_EQ(checked.size(), 2u);
  // Skips the first two recorded arguments, "-n" and the program's path: a PrivilegedCommand holds
  // its program apart from its arguments.
  EXPECT_EQ(checked[0].arguments,
            std::vector<std::string>(expected[0].arguments.begin() + 2, expected[0].arguments.end()));
  EXPECT_EQ(checked[1].arguments,
            std::vector<std::string>(expected[1].arguments.begin() + 2, expected[1].arguments.end()));

  // remount runs the same two commands, with the folder's mode as it is now; a shown volume has no
  // x-gvfs-hide.
  ASSERT_EQ(::chmod(path.c_str(), 02711), 0);
  // The mode is written with four octal digits including the special bits, so 02711 becomes 2711
  // as 0750 stayed 0750 above.
  b.remount(volume(path, false));
  // The list keeps growing: entries 0 and 1 come from create(), 2 and 3 from remount().
  const auto calls = processes_->calls();
  ASSERT_EQ(calls.size(), 4u);
  // Index 5 is the option string, after -n, the mount path, -t, tmpfs and -o.
  EXPECT_EQ(calls[2].arguments.at(5), "size=64m,mode=2711," + ids() + ",nosuid,nodev");
  EXPECT_EQ(calls[3], expected[1]);
}

// The path is checked before sudo is involved, so a bad one costs no password question and leaves
// no mount to undo. A reserved location has its own error case; a relative path and a path that is
// a regular file share helperRefused.
TEST_F(SudoBackend, RefusedPathsRunNothing) {
  const std::string reserved = "/home/alice/.var/app/org.example.App/data";
  auto b = backend();
  EXPECT_EQ(thrownBy<HelperError>([&] { b.create(volume(reserved)); }),
            HelperError::reservedLocation("Cannot mount Tolvane at " + reserved +
                                          ". This location is reserved for sandboxed apps (Flatpak or Snap) and "
                                          "cannot be used as a mount point."));
  EXPECT_EQ(thrownBy<HelperError>([&] { b.create(volume("relative/path")); }).caseName(), "helperRefused");
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before create() looks at it.
  std::ofstream(dir_ + "/file") << "x";
  EXPECT_EQ(thrownBy<HelperError>([&] { b.create(volume(dir_ + "/file")); }).caseName(), "helperRefused");
  EXPECT_TRUE(processes_->calls().empty());
}

// A refusal by sudo stays a PrivilegeError, while a failure of mount becomes a HelperError. The
// exit status cannot choose the case: "must be superuser" and "bad option" both come with 32, so
// the text decides.
TEST_F(SudoBackend, MountFailures) {
  struct Case {
    const char* what;
    ProcessResult mount;
    // A variant, because the type of the exception is part of what is expected.
    std::variant<HelperError, PrivilegeError> expected;
  };
  const std::string path = dir_ + "/V";
  // The last case has an empty stderr, and the message then falls back to standard output: exit 64
  // with "usage" gives "mount -t tmpfs failed (exit 64): usage".
  const std::vector<Case> cases = {
      {.what = "sudo refuses",
       .mount = exited(1, "Sorry, user alice may not run sudo on vm."),
       .expected = PrivilegeError::unavailable("Sorry, user alice may not run sudo on vm")},
      {.what = "not permitted",
       .mount = exited(32, "mount: " + path + ": must be superuser to use mount."),
       .expected = HelperError::fullDiskAccessRequired(SudoTmpfsVolumeBackend::fullDiskAccessMessage(path))},
      {.what = "bad option",
       .mount = exited(32, "mount: " + path + ": wrong fs type, bad option, bad superblock on tolvane."),
       .expected = HelperError::helperRefused("mount -t tmpfs failed (exit 32): mount: " + path +
                                              ": wrong fs type, bad option, bad superblock on tolvane.")},
      {.what = "only standard output",
       .mount = exited(64, "", "usage"),
       .expected = HelperError::helperRefused("mount -t tmpfs failed (exit 64): usage")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    processes_ = std::make_shared<RecordingProcessRunner>();
    processes_->enqueue(c.mount);
    auto b = backend();
    // The generic lambda is instantiated once for each error type, so thrownBy() catches exactly
    // the type held by the variant and an error of the other type fails the test.
    std::visit(
        [&](const auto& expected) {
          using Error = std::decay_t<decltype(expected)>;
          EXPECT_EQ(thrownBy<Error>([&] { b.create(volume(path)); }), expected);
        },
        c.expected);
    EXPECT_EQ(processes_->calls().size(), 1u);  // no chown after a failed mount
  }
  EXPECT_EQ(SudoTmpfsVolumeBackend::fullDiskAccessMessage("/p"),
            "Cannot mount Tolvane at /p. Even through sudo, root cannot reach this folder: a security policy such as "
            "AppArmor or SELinux confines it, or a network or FUSE file system refuses root.");
}

// A volume whose root could not be given to its owner must not stay mounted. create() detaches it
// again and then reports the first failure, whether chown ran and failed or could not be started.
TEST_F(SudoBackend, FailedOwnershipChangeDetachesTheFreshMount) {
  const std::string path = dir_ + "/V";
  // With -l the mount leaves the folder tree at once, even if something already uses it.
  const Call detach{"/usr/bin/sudo", {"-n", "/usr/bin/umount", "-l", path}, std::nullopt};

  processes_->enqueue(exited(0));
  processes_->enqueue(exited(1, "chown: changing ownership of '" + path + "': Operation not permitted"));
  processes_->enqueue(exited(32, "umount: " + path + ": not mounted."));  // the detach's outcome is ignored
  auto b = backend();
  // The queue holds two failures, and the one reported is chown's: the later "not mounted" from
  // umount must not hide it.
  EXPECT_EQ(thrownBy<HelperError>([&] { b.create(volume(path)); }),
            HelperError::helperRefused("chown failed for " + path + ": chown: changing ownership of '" + path +
                                       "': Operation not permitted"));
  ASSERT_EQ(processes_->calls().size(), 3u);
  EXPECT_EQ(processes_->calls()[2], detach);

  processes_ = std::make_shared<RecordingProcessRunner>();
  processes_->enqueue(exited(0));
  // These stand for processes that could not be started: the first hits chown, the second the
  // detach that follows. The original system_error has to reach the caller with its code, and the
  // detach is tried all the same.
  processes_->enqueueError(std::system_error(std::make_error_code(std::errc::too_many_files_open)));
  processes_->enqueueError(std::system_error(std::make_error_code(std::errc::too_many_files_open)));
  auto other = backend();
  EXPECT_EQ(thrownBy<std::system_error>([&] { other.create(volume(path)); }).code(),
            std::make_error_code(std::errc::too_many_files_open));
  ASSERT_EQ(processes_->calls().size(), 3u);
  EXPECT_EQ(processes_->calls()[2], detach);
}

// The folder is not a mount point here, so whatever umount says, the probe afterwards sees it gone.
TEST_F(SudoBackend, Unmount) {
  const std::string path = dir_ + "/V";
  // Made by hand, since no create() runs here and nothing is ever mounted on it.
  fs::create_directory(path);
  const Call plain{"/usr/bin/sudo", {"-n", "/usr/bin/umount", path}, std::nullopt};
  const Call lazy{"/usr/bin/sudo", {"-n", "/usr/bin/umount", "-l", path}, std::nullopt};
  struct Case {
    const char* what;
    std::vector<ProcessResult> results;
    std::vector<Call> calls;
    std::optional<HelperError> expected;
  };
  // Status 32 covers both "not mounted" and "target is busy", so the text tells them apart: the
  // first counts as done, the second is followed by one lazy unmount. Another failure is reported
  // at once without the lazy attempt, using standard output when stderr is empty.
  const std::vector<Case> cases = {
      {.what = "unmounted", .results = {exited(0)}, .calls = {plain}, .expected = std::nullopt},
      {.what = "already gone",
       .results = {exited(32, "umount: " + path + ": not mounted.")},
       .calls = {plain},
       .expected = std::nullopt},
      {.what = "busy, then detached",
       .results = {exited(32, "umount: " + path + ": target is busy."), exited(0)},
       .calls = {plain, lazy},
       .expected = std::nullopt},
      {.what = "other failure",
       .results = {exited(2, "", "umount: something odd")},
       .calls = {plain},
       .expected = HelperError::helperRefused("umount failed for " + path + " (exit 2): umount: something odd")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    processes_ = std::make_shared<RecordingProcessRunner>();
    for (const auto& result : c.results) processes_->enqueue(result);
    auto b = backend();
    if (c.expected) {
      EXPECT_EQ(thrownBy<HelperError>([&] { b.unmount(volume(path)); }), *c.expected);
    } else {
      b.unmount(volume(path));
    }
    EXPECT_EQ(processes_->calls(), c.calls);
  }

  processes_ = std::make_shared<RecordingProcessRunner>();
  processes_->enqueue(exited(1, "sudo: a password is required"));
  auto refused = backend();
  // Sudo's refusal must keep its own type and reason here too, and not turn into "umount failed".
  EXPECT_EQ(thrownBy<PrivilegeError>([&] { refused.unmount(volume(path)); }).reason(), "a password is required");
  EXPECT_EQ(thrownBy<HelperError>([&] { refused.unmount(volume("relative")); }).caseName(), "helperRefused");
}

// Root's access is tested by opening each sentinel with head -c 0, which prints nothing of its
// content. The first clear answer ends the search: a readable file means true, a refusal means
// false. A missing file says nothing about access, so the next one is tried.
TEST_F(SudoBackend, FullDiskAccessProbe) {
  const Call first{"/usr/bin/sudo", {"-n", "/usr/bin/head", "-c", "0", "/first"}, std::nullopt};
  const Call second{"/usr/bin/sudo", {"-n", "/usr/bin/head", "-c", "0", "/second"}, std::nullopt};
  struct Case {
    const char* what;
    std::vector<ProcessResult> results;
    std::vector<Call> calls;
    std::optional<bool> granted;  // none: transportFailure
  };
  // When no sentinel decides, the result is an error and not false, because false would tell the
  // user that access is denied. In the last case "/first" is missing and "/second" fails for no
  // known reason, so both calls are made before the throw.
  const std::vector<Case> cases = {
      {.what = "readable", .results = {exited(0)}, .calls = {first}, .granted = true},
      {.what = "missing, then refused",
       .results = {exited(1, "head: cannot open '/first' for reading: No such file or directory"),
                   exited(1, "head: cannot open '/second' for reading: Operation not permitted")},
       .calls = {first, second},
       .granted = false},
      {.what = "refused at once",
       .results = {exited(1, "head: cannot open '/first' for reading: Permission denied")},
       .calls = {first},
       .granted = false},
      {.what = "nothing decides",
       .results = {exited(1, "head: cannot open '/first' for reading: No such file or directory"),
                   exited(1, "head: error")},
       .calls = {first, second},
       .granted = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    processes_ = std::make_shared<RecordingProcessRunner>();
    for (const auto& result : c.results) processes_->enqueue(result);
    auto b = backend({"/first", "/second"});
    if (c.granted) {
      EXPECT_EQ(b.probeFullDiskAccess(), *c.granted);
    } else {
      EXPECT_EQ(thrownBy<HelperError>([&] { (void)b.probeFullDiskAccess(); }),
                HelperError::transportFailure("Root access probe could not reach any sentinel path."));
    }
    EXPECT_EQ(processes_->calls(), c.calls);
  }

  processes_ = std::make_shared<RecordingProcessRunner>();
  // An explicit empty list, not the default argument. There is nothing to try, so the probe fails
  // without running a process.
  auto none = backend({});
  EXPECT_EQ(thrownBy<HelperError>([&] { (void)none.probeFullDiskAccess(); }).caseName(), "transportFailure");
  EXPECT_TRUE(processes_->calls().empty());
  EXPECT_EQ(SudoTmpfsVolumeBackend::defaultSentinels(), std::vector<std::string>{"/etc/shadow"});
}

}  // namespace
}  // namespace tolvane
