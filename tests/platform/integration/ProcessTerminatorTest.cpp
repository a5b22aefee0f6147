#include "platform/ProcessExecutablePath.h"
#include "platform/ProcessTerminator.h"
#include "platform/BootClock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// An identifier no process can have: above the kernel's limit.
std::int32_t impossiblePid() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  std::int32_t max = 0;
  in >> max;
  return max + 1;
}

// A forked child that waits for ever; killed and reaped by the destructor if still there.
class PausedChild {
 public:
  explicit PausedChild(bool ignoreTerm = false, uid_t uid = 0) {
    // Set before the fork so the child can never see a SIGTERM before it ignores it.
    struct sigaction previous {};
    struct sigaction ignore {};
    ignore.sa_handler = ignoreTerm ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGTERM, &ignore, &previous);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (uid != 0 && ::setuid(uid) != 0) ::_exit(99);
      while (true) ::pause();
    }
    ::sigaction(SIGTERM, &previous, nullptr);
  }
  ~PausedChild() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  PausedChild(const PausedChild&) = delete;
  PausedChild& operator=(const PausedChild&) = delete;
  [[nodiscard]] std::int32_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

TEST(ProcessTerminator, EmptyListSendsNothingAndGoneProcessesAreNotRefusals) {
  const ProcessTerminator terminator;
  EXPECT_TRUE(terminator.terminate({}, SIGTERM).empty());
  EXPECT_TRUE(terminator.terminate({impossiblePid()}, SIGTERM).empty());
}

TEST(ProcessTerminator, WaitForProcessesAlreadyGoneReturnsAtOnce) {
  const ProcessTerminator terminator{.pollInterval = 10s};
  const auto start = platform::BootClock::now();
  EXPECT_TRUE(terminator.waitUntilGone({impossiblePid()}, 30s).empty());
  // Far below one poll interval: no pause happened before the first check.
  EXPECT_LT(platform::BootClock::now() - start, 5s);
}

TEST(ProcessTerminator, ChildIgnoringTermSurvivesUntilTheDeadlineAndKillEndsIt) {
  PausedChild child(/*ignoreTerm=*/true);
  const ProcessTerminator terminator;
  EXPECT_TRUE(terminator.terminate({child.pid()}, SIGTERM).empty());

  const auto start = platform::BootClock::now();
  EXPECT_EQ(terminator.waitUntilGone({child.pid()}, 300ms), std::vector<std::int32_t>{child.pid()});
  EXPECT_GE(platform::BootClock::now() - start, 300ms);

  // The killed child is an unreaped zombie of this process: it is reaped, not waited for.
  EXPECT_TRUE(terminator.terminate({child.pid()}, SIGKILL).empty());
  EXPECT_TRUE(terminator.waitUntilGone({child.pid()}, 30s).empty());
  EXPECT_EQ(::waitpid(child.pid(), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessTerminator, ZeroTimeoutReportsWhatIsAliveNowInInputOrder) {
  PausedChild first;
  PausedChild second;
  const ProcessTerminator terminator;
  EXPECT_EQ(terminator.waitUntilGone({second.pid(), impossiblePid(), first.pid()}, 0s),
            (std::vector<std::int32_t>{second.pid(), first.pid()}));
}

TEST(ProcessTerminator, CancelledWaitStillRunsToTheDeadlineWithoutPausing) {
  PausedChild child;
  const ProcessTerminator terminator{.pollInterval = 1h};
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(terminator.waitUntilGone({child.pid()}, 50ms, stop.get_token()), std::vector<std::int32_t>{child.pid()});
}

TEST(ProcessTerminator, ProcessOfAnotherUserIsRefusedAndCountsAsAlive) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes as two other users";
  PausedChild victim(false, 65534);
  // The caller runs as a third user, who may not signal the victim.
  const pid_t caller = ::fork();
  if (caller == 0) {
    if (::setuid(65533) != 0) ::_exit(90);
    const ProcessTerminator terminator{.pollInterval = 10ms};
    if (terminator.terminate({victim.pid()}, SIGTERM) != std::vector<std::int32_t>{victim.pid()}) ::_exit(1);
    if (terminator.waitUntilGone({victim.pid()}, 50ms) != std::vector<std::int32_t>{victim.pid()}) ::_exit(2);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(caller, &status, 0), caller);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(::kill(victim.pid(), 0), 0);
}

TEST(ProcessExecutablePath, OwnPathAndNoneForAMissingProcess) {
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_EQ(ProcessExecutablePath::path(::getpid()), std::string(self));
  EXPECT_EQ(ProcessExecutablePath::path(impossiblePid()), std::nullopt);
  EXPECT_EQ(ProcessExecutablePath::path(0), std::nullopt);
}

}  // namespace
}  // namespace tolvane
