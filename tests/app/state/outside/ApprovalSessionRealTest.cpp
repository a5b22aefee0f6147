/*
 * Unmounts a real tmpfs behind the app's back and checks what the coordinator makes of it. The
 * session watches the mount table from a thread of its own and posts to the executor, so the tests
 * alternate between running the executor and sleeping for real time. The outcome depends on who
 * holds the volume's claim and on whether the app announced the unmount itself. It is read from
 * the swapped-in log, the collected notices and the runtime state.
 */
#include "app/state/MountTableApprovalSession.h"
#include "app/state/UnmountApprovalCoordinator.h"
#include "app/state/VolumeStore.h"
#include "async/ManualExecutor.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "observability/Log.h"
#include "support/ParkedChild.h"
#include "support/RecordingLogger.h"
#include "usecases/integration/MountFixture.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;

// The real session over the real mount table: the test lazily unmounts a volume's tmpfs the way an
// outside `umount -l` does, and the coordinator hears of it after the fact.
class ApprovalSessionRealTest : public test::MountFixture {
 protected:
  void SetUp() override {
    MountFixture::SetUp();
    // The skip in the base class returns only from its own SetUp, and nothing may be mounted after
    // it.
    if (IsSkipped()) return;
    std::filesystem::create_directories(root / "volume");
    VolumeOptions options;
    options.syncEnabled = true;
    volume.emplace(Uuid::random(), VolumeSize{16, SizeUnit::MB}, (root / "volume").string(), std::nullopt, options);
    mountTmpfs(volume->mountPath());
    runtime = std::make_shared<VolumeRuntimeStore>();
    // The runtime state is set by hand because the tmpfs was mounted by the fixture and not by the
    // app. The policy below decides from this state.
    runtime->update(volume->id(), [](VolumeRuntime& r) { r.mountState = MountState::mounted(); });
    store = std::make_shared<VolumeStore>(std::vector<Volume>{*volume}, nullptr);
    claims = std::make_shared<const frontend::VolumeClaims>(root / "claims", ClaimRole::app);
    coordinator = UnmountApprovalCoordinator::make(
        [this]() -> std::unique_ptr<ApprovalSession> { return std::make_unique<MountTableApprovalSession>(executor); });
    coordinator->resolveVolume = UnmountApprovalCoordinator::volumeAtCanonicalPath(store);
    coordinator->decideAction = UnmountApprovalCoordinator::policyOver(runtime);
    coordinator->claimState = UnmountApprovalCoordinator::claimsIn(claims);
    coordinator->onDissentNotice = [this](const Volume&, std::string_view text) { notices.emplace_back(text); };
  }
  // The session is stopped before the executor is drained, so nothing new is posted afterwards.
  // The coordinator is null when SetUp skipped.
  void TearDown() override {
    if (coordinator) coordinator->stop();
    executor.runUntilIdle();
    MountFixture::TearDown();
  }

  // Runs what the watch thread posts until a warning arrives or 5 s pass.
  void waitForWarning() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      executor.runUntilIdle();
      for (const auto& line : logger->lines()) {
        // Returns without a verdict: on a timeout the caller's comparison of the warnings fails.
        if (line.severity == LogSeverity::warning) return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  void lazilyUnmount() {
    // MNT_DETACH takes the mount out of the table at once, even while files on it are open, so
    // there is no moment at which it could be refused.
    ASSERT_EQ(::umount2(volume->mountPath().c_str(), MNT_DETACH), 0);
    // The fixture must not try to unmount what is already gone.
    mounts.clear();
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> found;
    for (const auto& line : logger->lines()) {
      if (line.severity == LogSeverity::warning) found.push_back(line.message);
    }
    return found;
  }

  async::ManualExecutor executor;
  std::optional<Volume> volume;
  std::shared_ptr<VolumeRuntimeStore> runtime;
  std::shared_ptr<VolumeStore> store;
  std::shared_ptr<const frontend::VolumeClaims> claims;
  std::shared_ptr<UnmountApprovalCoordinator> coordinator;
  std::vector<std::string> notices;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
};

TEST_F(ApprovalSessionRealTest, ALazyOutsideUnmountWithAFreeClaimNotifiesOnceAndStartsNoSave) {
  Log::withSwappedSharedLog(logger, [&] {
    coordinator->start();
    ASSERT_TRUE(coordinator->isRunning());
    lazilyUnmount();
    waitForWarning();
    // Another table change (a mount elsewhere) reports nothing more.
    mountTmpfs(root / "unrelated", "not-ours");
    // Real time for the watch thread to notice the second change; without the pause a repeated
    // report could arrive after the check and be missed.
    std::this_thread::sleep_for(100ms);
    executor.runUntilIdle();
  });
  EXPECT_EQ(warnings(), std::vector<std::string>{"Dissenting external unmount of " + volume->id().string() +
                                                 " to save contents to disk"});
  EXPECT_EQ(notices, std::vector<std::string>{"Tolvane is saving the volume's contents to disk."});
  // The state is still mounted although the tmpfs has gone: a save would have moved it on.
  EXPECT_TRUE(runtime->runtime(volume->id()).mountState.isMounted()) << "no save of our own was started";
}

TEST_F(ApprovalSessionRealTest, ALazyOutsideUnmountOfAVolumeTheToolHoldsIsOnlyLogged) {
  const std::string claimRoot = (root / "claims").string();
  const Uuid id = volume->id();
  // The claim is taken in another process, since it has to look held by someone else. The values
  // are captured by copy for the child.
  test::ParkedChild tool([claimRoot, id] {
    auto* held = new VolumeUnmountClaimStore(claimRoot, ClaimRole::cli);  // held until the child is killed
    (void)held->claim(id);
  });
  // Makes sure the child already holds the claim; otherwise the unmount could find it free and
  // give the other outcome.
  ASSERT_EQ(claims->state(id).kind, ClaimState::Case::heldByOther);
  Log::withSwappedSharedLog(logger, [&] {
    coordinator->start();
    lazilyUnmount();
    waitForWarning();
  });
  EXPECT_EQ(warnings(), std::vector<std::string>{"Dissenting external unmount of " + id.string() +
                                                 " -- volume already claimed by another flow"});
  EXPECT_TRUE(notices.empty());
}

TEST_F(ApprovalSessionRealTest, OurOwnUnmountPassesThroughTheBypass) {
  Log::withSwappedSharedLog(logger, [&] {
    coordinator->start();
    // The bypass is opened before the unmount and closed only after the skip was logged. The watch
    // thread reports late, and closing it sooner would let our own unmount pass for an outside
    // one.
    coordinator->beginSelfBypass(volume->id());
    lazilyUnmount();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      executor.runUntilIdle();
      for (const auto& line : logger->lines()) seen = seen || line.message.starts_with("Skipping approval");
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(seen);
    coordinator->endSelfBypass(volume->id());
  });
  EXPECT_TRUE(warnings().empty());
  EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace tolvane::app
