/*
 * Reads command lines, cgroups, stat, environments and executable paths of real child processes
 * and compares them with how the children were started. A child exists before it has executed its
 * program, so the tests poll, up to 500 times with 10 ms between tries, until the expected value
 * shows. Once a child is killed and reaped, its readers have to give nullopt; between its end and
 * the reaping it is a zombie that still has a stat.
 */
#include "platform/ProcessExecutablePath.h"
#include "platform/ChildProcess.h"
#include "platform/ProcFs.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProcFs, ReadsArgumentsCgroupAndStatOfAChild) {
  // The command after "sleep 30;" gives the shell something left to do. With the sleep alone, some
  // shells replace themselves by it, and the arguments would then be those of sleep.
  auto child = platform::ChildProcess::spawn(
      {.executable = "/bin/sh",
       .arguments = {"-c", "sleep 30; : 'with space'"},
       .standardOutput = platform::StreamMode::inherited,
       .standardError = platform::StreamMode::inherited});
  // The arguments appear once the exec has happened.
  std::optional<std::vector<std::string>> arguments;
  for (int i = 0; i < 500; ++i) {
    arguments = platform::readCommandLine(child.pid());
    // Until the exec, the child still shows the command line of this test program, so a list that
    // is merely not empty proves nothing.
    if (arguments && !arguments->empty() && arguments->front() == "/bin/sh") break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(arguments, (std::vector<std::string>{"/bin/sh", "-c", "sleep 30; : 'with space'"}));
  // A child starts in its parent's cgroup, which makes the test's own path the expected value.
  EXPECT_EQ(platform::readCgroupPath(child.pid()), platform::readCgroupPath(::getpid()));

  const auto stat = platform::readProcessStat(child.pid());
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->parent, ::getpid());
  EXPECT_GT(stat->startTimeTicks, 0u);
  // Running, sleeping and waiting for the disk are all possible at this moment; a zombie's Z would
  // fail.
  EXPECT_NE(std::string("RSD").find(stat->state), std::string::npos);
  // The start time names this process: it stays the same for as long as the process lives.
  EXPECT_EQ(platform::readProcessStat(child.pid())->startTimeTicks, stat->startTimeTicks);

  child.sendSignal(SIGKILL);
  // The wait reaps the child. Without it the process would stay as a zombie and its stat could
  // still be read.
  EXPECT_EQ(child.wait().signal, SIGKILL);
  EXPECT_EQ(platform::readCommandLine(child.pid()), std::nullopt);
  EXPECT_EQ(platform::readProcessStat(child.pid()), std::nullopt);
}

TEST(ProcFs, StatOfAZombieShowsZ) {
  const pid_t pid = ::fork();
  // Nobody reaps the child before the waitpid at the end, so it stays a zombie for as long as the
  // loop needs. _exit keeps the forked copy from running the test program's exit handlers.
  if (pid == 0) ::_exit(0);
  std::optional<platform::ProcessStat> stat;
  for (int i = 0; i < 500 && (!(stat = platform::readProcessStat(pid)) || stat->state != 'Z'); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->state, 'Z');
  ::waitpid(pid, nullptr, 0);
}

TEST(ProcessExecutablePath, PathThatIsNotUtf8IsRepairedNotLost) {
  const test::TempDir temp("tolvane-exe");
  const fs::path& dir = temp.path();
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the "e"
  // would become part of the escape.
  const fs::path program = dir / "sl\xFF" "ep";
  fs::copy_file("/bin/sleep", program);
  {
    auto child = platform::ChildProcess::spawn({.executable = program,
                                                .arguments = {"30"},
                                                .standardOutput = platform::StreamMode::inherited,
                                                .standardError = platform::StreamMode::inherited});
    std::optional<std::string> path;
    // The single byte FF becomes the three bytes EF BF BD, the UTF-8 form of the replacement
    // character U+FFFD, and the letters around it stay.
    for (int i = 0; i < 500 && (path = ProcessExecutablePath::path(child.pid())) != (dir / "sl\xEF\xBF\xBD" "ep").string();
         ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(path, (dir / "sl\xEF\xBF\xBD" "ep").string());
  }
}

TEST(ProcFs, ReadsTheEnvironmentAChildStartedWith) {
  auto child = platform::ChildProcess::spawn(
      {.executable = "/bin/sleep",
       .arguments = {"30"},
       .environment = platform::ChildEnvironment::whole(
           {"GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/a b.desktop", "EMPTY=", "TWICE=1", "TWICE=2"}),
       .standardOutput = platform::StreamMode::inherited,
       .standardError = platform::StreamMode::inherited});
  std::optional<std::vector<std::string>> entries;
  for (int i = 0; i < 500; ++i) {
    entries = platform::readEnvironment(child.pid());
    // Four entries are exactly what the child was given; before the exec it still shows the
    // environment inherited from the test.
    if (entries && entries->size() == 4) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(entries);
  EXPECT_EQ(platform::environmentValue(*entries, "GIO_LAUNCHED_DESKTOP_FILE"),
            "/usr/share/applications/a b.desktop");
  // A variable set to nothing gives an empty string, while one that is not set gives nullopt.
  EXPECT_EQ(platform::environmentValue(*entries, "EMPTY"), "");
  // Of two entries with the same name, the first one counts.
  EXPECT_EQ(platform::environmentValue(*entries, "TWICE"), "1");
  // A name is matched whole, never as the prefix of a longer one.
  EXPECT_EQ(platform::environmentValue(*entries, "GIO_LAUNCHED"), std::nullopt);
  EXPECT_EQ(platform::environmentValue(*entries, "UNSET"), std::nullopt);

  child.sendSignal(SIGKILL);
  (void)child.wait();
  EXPECT_EQ(platform::readEnvironment(child.pid()), std::nullopt);
}

TEST(ProcFs, EnvironmentOfAnotherUsersProcessIsNotReadable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes as two other users";
  const pid_t victim = ::fork();
  if (victim == 0) {
    if (::setuid(65534) != 0) ::_exit(99);
    while (true) ::pause();
  }
  // The reading is done in a process of its own because root, as which the test runs, may read any
  // process's environment.
  const pid_t reader = ::fork();
  if (reader == 0) {
    if (::setuid(65533) != 0) ::_exit(90);
    ::_exit(platform::readEnvironment(victim) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  ::kill(victim, SIGKILL);
  ::waitpid(victim, nullptr, 0);
  // The status is judged after the victim has been killed and reaped, since a failed ASSERT leaves
  // the test at once. Exit code 0 means refused, 1 readable, 90 that the user could not be
  // changed.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessExecutablePath, ProgramRemovedWhileRunningKeepsItsPathWithoutTheDeletedMark) {
  const test::TempDir temp("tolvane-exe-deleted");
  // The space in the name shows that only the mark is cut off, not everything after the first
  // space.
  const fs::path program = temp.path() / "upgraded sleep";
  fs::copy_file("/bin/sleep", program);
  auto child = platform::ChildProcess::spawn({.executable = program,
                                              .arguments = {"30"},
                                              .standardOutput = platform::StreamMode::inherited,
                                              .standardError = platform::StreamMode::inherited});
  std::optional<std::string> path;
  // The file may be removed only once the child runs it; an exec after the removal would find no
  // program.
  for (int i = 0; i < 500 && (path = ProcessExecutablePath::path(child.pid())) != program.string(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(path, program.string());
  fs::remove(program);
  // Linux adds this mark to the link in /proc. readExecutablePath passes it on, and
  // ProcessExecutablePath::path takes it off.
  ASSERT_TRUE(platform::readExecutablePath(child.pid())->ends_with(" (deleted)"));
  EXPECT_EQ(ProcessExecutablePath::path(child.pid()), program.string());
  child.sendSignal(SIGKILL);
  (void)child.wait();
}

}  // namespace
}  // namespace tolvane
