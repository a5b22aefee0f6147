#include "platform/ProcessExecutablePath.h"
#include "platform/ProcessTerminator.h"
#include "platform/BootClock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>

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

platform::HeldProcessRef hold(std::int32_t pid) {
  auto held = platform::HeldProcess::open(pid);
  if (!held) return nullptr;
  return std::make_shared<const platform::HeldProcess>(std::move(*held));
}

TEST(ProcessTerminatorOnHeldProcesses, AProcessThatCannotBeHeldIsGone) {
  EXPECT_FALSE(platform::HeldProcess::open(impossiblePid()));
  EXPECT_FALSE(platform::HeldProcess::open(0));
  EXPECT_FALSE(platform::HeldProcess::open(-1));
  // A process held without a descriptor stands for one that is gone.
  const auto empty = std::make_shared<const platform::HeldProcess>(4242, UniqueFd{});
  const ProcessTerminator terminator{.pollInterval = 1h};
  EXPECT_TRUE(terminator.terminateHeld(std::vector{empty}, SIGKILL).empty());
  EXPECT_TRUE(terminator.waitUntilHeldGone(std::vector{empty}, 1h).empty());
}

TEST(ProcessTerminatorOnHeldProcesses, DeafChildSurvivesTermUntilTheDeadlineAndKillEndsItWithoutReaping) {
  PausedChild obeying;
  PausedChild deaf(true);
  const auto held = std::vector{hold(obeying.pid()), hold(deaf.pid())};
  ASSERT_TRUE(held[0] && held[1]);
  const ProcessTerminator terminator{.pollInterval = 20ms};
  EXPECT_TRUE(terminator.terminateHeld(held, SIGTERM).empty());
  EXPECT_EQ(terminator.waitUntilHeldGone(held, 300ms), std::vector<std::int32_t>{deaf.pid()});

  EXPECT_TRUE(terminator.terminateHeld(held, SIGKILL).empty());
  const auto start = platform::BootClock::now();
  EXPECT_TRUE(terminator.waitUntilHeldGone(held, 10s).empty());
  // Woken by the pidfds, not by running out the wait.
  EXPECT_LT(platform::BootClock::now() - start, 5s);
  // The zombies counted as gone but were left to their parent, which still finds their statuses
  // (looked at without burying them: the children's destructors do that).
  const auto endedBy = [](pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid) return 0;
    return info.si_code == CLD_KILLED ? info.si_status : 0;
  };
  EXPECT_EQ(endedBy(deaf.pid()), SIGKILL);
  EXPECT_EQ(endedBy(obeying.pid()), SIGTERM);
}

TEST(ProcessTerminatorOnHeldProcesses, ChildReapedAfterItWasHeldIsNeverSignalledAgain) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  const auto held = std::vector{hold(pid)};
  ASSERT_TRUE(held[0]);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  // Its number is free now, and may be any other process's by the time we signal: the pidfd still
  // names the ended one.
  EXPECT_EQ(held[0]->signal(0), ESRCH);
  EXPECT_TRUE(held[0]->hasEnded());
  const ProcessTerminator terminator;
  EXPECT_TRUE(terminator.terminateHeld(held, SIGKILL).empty());
  EXPECT_TRUE(terminator.waitUntilHeldGone(held, 1h).empty());
}

TEST(ProcessTerminatorOnHeldProcesses, StoppedWaitReturnsTheLivingAtOnce) {
  PausedChild child;
  const auto held = std::vector{hold(child.pid())};
  const ProcessTerminator terminator{.pollInterval = 1h};
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(terminator.waitUntilHeldGone(held, 1h, stop.get_token()), std::vector<std::int32_t>{child.pid()});
}

TEST(ProcessTerminatorOnHeldProcesses, ProcessOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes as two other users";
  PausedChild victim(false, 65534);
  const pid_t caller = ::fork();
  if (caller == 0) {
    if (::setuid(65533) != 0) ::_exit(90);
    const ProcessTerminator terminator{.pollInterval = 10ms};
    const auto held = std::vector{hold(victim.pid())};
    if (!held[0]) ::_exit(1);
    if (terminator.terminateHeld(held, SIGTERM) != std::vector<std::int32_t>{victim.pid()}) ::_exit(2);
    if (terminator.waitUntilHeldGone(held, 50ms) != std::vector<std::int32_t>{victim.pid()}) ::_exit(3);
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
