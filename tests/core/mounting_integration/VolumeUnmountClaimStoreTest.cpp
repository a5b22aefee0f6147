#include "core/mounting/VolumeUnmountClaimStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// A second process that takes claims with its own store and holds them until told to end (or is
// killed, as a crashing holder would be).
class ForkedClaimant {
 public:
  // `work` runs in the child and returns the byte it reports to the parent.
  template <typename Work>
  explicit ForkedClaimant(Work work) {
    int up[2];
    int down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      const char report = work();
      if (::write(up[1], &report, 1) != 1) ::_exit(2);
      char ignored = 0;
      [[maybe_unused]] const auto n = ::read(down[0], &ignored, 1);  // until the parent says so
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    fromChild_ = up[0];
    toChild_ = down[1];
    if (::read(fromChild_, &report_, 1) != 1) report_ = '?';
  }
  ~ForkedClaimant() {
    end();
    ::close(fromChild_);
  }
  ForkedClaimant(const ForkedClaimant&) = delete;
  ForkedClaimant& operator=(const ForkedClaimant&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] char report() const { return report_; }
  void end() {
    if (ended_) return;
    ended_ = true;
    ::close(toChild_);
    ::waitpid(pid_, nullptr, 0);
  }
  void crash() {
    ::kill(pid_, SIGKILL);
    end();
  }

 private:
  pid_t pid_ = -1;
  int fromChild_ = -1;
  int toChild_ = -1;
  char report_ = 0;
  bool ended_ = false;
};

char reportOf(const ClaimOutcome& outcome) {
  switch (outcome.kind) {
    case ClaimOutcome::Case::acquired: return 'a';
    case ClaimOutcome::Case::alreadyHeldBySelf: return 's';
    case ClaimOutcome::Case::heldByOther: return 'o';
  }
  return '?';
}

class ClaimsAcrossProcesses : public ::testing::Test {
 protected:
  test::TempDir dir_{"tolvane-claims"};
  fs::path root_ = dir_.path();
  const Uuid volume = *Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
};

TEST_F(ClaimsAcrossProcesses, HolderProcessIsNamedAndItsEndFreesTheVolume) {
  std::optional<VolumeUnmountClaimStore> childStore;
  ForkedClaimant holder([&] {
    childStore.emplace(root_, ClaimRole::cli);
    return reportOf(childStore->claim(volume));
  });
  ASSERT_EQ(holder.report(), 'a');

  VolumeUnmountClaimStore app(root_, ClaimRole::app);
  EXPECT_EQ(app.state(volume), ClaimState::heldByOther({ClaimRole::cli, holder.pid()}));
  EXPECT_EQ(app.claim(volume), ClaimOutcome::heldByOther({ClaimRole::cli, holder.pid()}));
  app.discardIfUnheld(volume);
  EXPECT_TRUE(fs::exists(app.lockFilePath(volume)));

  // A holder that crashes frees the volume; its line stays until the next claim rewrites it.
  holder.crash();
  EXPECT_EQ(app.state(volume), ClaimState::free());
  EXPECT_EQ(app.claim(volume), ClaimOutcome::acquired());
  app.release(volume);
}

TEST_F(ClaimsAcrossProcesses, FileDiscardedBetweenOpenAndLockNeverLetsTwoProcessesHoldTheVolume) {
  VolumeUnmountClaimStore app(root_, ClaimRole::app);
  std::optional<ForkedClaimant> rival;
  std::optional<VolumeUnmountClaimStore> rivalStore;
  app.setBetweenOpenAndLockForTesting([&] {
    if (rival) return;
    // Another process discards the file this claim has just opened, then claims the volume on a
    // fresh file at the same path.
    rival.emplace([&] {
      rivalStore.emplace(root_, ClaimRole::cli);
      rivalStore->discardIfUnheld(volume);
      return reportOf(rivalStore->claim(volume));
    });
  });

  const auto outcome = app.claim(volume);
  ASSERT_TRUE(rival);
  ASSERT_EQ(rival->report(), 'a');
  EXPECT_EQ(outcome, ClaimOutcome::heldByOther({ClaimRole::cli, rival->pid()}));

  rival->end();
  EXPECT_EQ(app.claim(volume), ClaimOutcome::acquired());
  app.release(volume);
}

}  // namespace
}  // namespace tolvane
