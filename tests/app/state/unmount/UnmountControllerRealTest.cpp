// The unmount sheet over a real tmpfs: a "sleep" child with its working directory in the volume,
// found by the real lsof, asked to quit with a real SIGTERM; the polls and the ready beat run on
// virtual time, every lsof run for real.
#include "app/state/UnmountVolumeController.h"
#include "async/ManualExecutor.h"
#include "usecases/VolumeRuntimeStore.h"
#include "support/Holder.h"
#include "support/doubles/VirtualTime.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Phase = UnmountVolumeRowPhase;

// Mounts its own small tmpfs and asks the controller about it directly, with no use cases in
// between. Processes and signals are real, while the controller's waits pass only when a test
// advances the executor.
class UnmountSheetOverARealVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/unmount-sheet-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    mount_ = root_ / "Work";
    fs::create_directory(mount_);
    ASSERT_EQ(::mount("unmount-sheet-test", mount_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0700"), 0)
        << std::strerror(errno);
    // Set only once the mount has succeeded; a failed assertion above leaves SetUp early, and
    // TearDown then unmounts nothing.
    mounted_ = true;
    controller_ = std::make_shared<UnmountVolumeController>(executor_, VolumeHolderResolver{}, runtimes_, nullptr);
  }

  void TearDown() override {
    // No task may outlive the executor: with the controller gone, each sleeping one ends on waking.
    controller_.reset();
    // The limit of 200 wake-ups keeps a task that goes back to sleep each time from hanging the
    // teardown.
    for (int i = 0; i < 200 && executor_.advanceToNextTimer(); ++i) {
    }
    holder_.reset();
    // A plain unmount fails while something still uses the volume; the lazy one then detaches it
    // from the tree, so that the folder can be removed.
    if (mounted_ && ::umount2(mount_.c_str(), 0) != 0) ::umount2(mount_.c_str(), MNT_DETACH);
    if (!root_.empty()) fs::remove_all(root_);
  }

  fs::path root_;
  fs::path mount_;
  bool mounted_ = false;
  std::unique_ptr<test::Holder> holder_;
  // Declared before the controller, which uses it, and so destroyed after it.
  async::ManualExecutor executor_;
  std::shared_ptr<VolumeRuntimeStore> runtimes_ = std::make_shared<VolumeRuntimeStore>();
  std::shared_ptr<UnmountVolumeController> controller_;
};

TEST_F(UnmountSheetOverARealVolume, QuitEndsTheHolderAndTheUnmountIsClearedAfterTheReadyBeat) {
  const Volume volume(Uuid::random(), VolumeSize{8, SizeUnit::MB}, mount_.string());
  // The fixture mounted the tmpfs itself, so the runtime state has to be set to mounted by hand.
  runtimes_->update(volume.id(), [](VolumeRuntime& r) { r.mountState = MountState::mounted(); });
  holder_ = std::make_unique<test::Holder>(mount_, false);

  auto task = test::startOn(executor_, [&] { return controller_->resolve(volume); });
  ASSERT_FALSE(task.isReady());
  ASSERT_TRUE(controller_->isPresented.get());
  ASSERT_EQ(controller_->busyRows.get().size(), 1u);
  const auto holderRow = controller_->busyRows.get().front();
  EXPECT_EQ(holderRow->id, volume.id().string() + ":pid:" + std::to_string(holder_->pid()));
  EXPECT_EQ(holderRow->holder.get().displayName, "sleep");
  EXPECT_TRUE(holderRow->holder.get().hasWorkingDirectory);
  const auto row = controller_->row(volume.id());
  ASSERT_NE(row, nullptr);
  // The list starts with the current phase because the observer adds only later changes; the
  // expected list below has awaitingHolders just once.
  std::vector<Phase::Kind> phases{row->phase.get().kind()};
  const auto watching = row->phase.observe([&](const Phase& phase) { phases.push_back(phase.kind()); });

  controller_->quitHolder(holderRow->id);
  EXPECT_EQ(holderRow->state.get(), UnmountHolderRowState::quitRequestedAwaitingExit);
  // Shows that the child has really ended, so the lsof run of the next poll can't list it any
  // more.
  EXPECT_EQ(holder_->endedBySignal(), SIGTERM);

  executor_.advance(1s);  // the next poll: lsof no longer lists it
  EXPECT_EQ(holderRow->state.get(), UnmountHolderRowState::noLongerHoldingFiles);
  EXPECT_EQ(row->phase.get(), Phase::released());
  // A released volume isn't cleared yet: the task stays open until the check one second later.
  EXPECT_FALSE(task.isReady());

  executor_.advance(1s);  // the final check, one beat later
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(task.result(), BusyVolumeOutcome::clear);
  // The last two phases both come in the second advance, since the row still read released before
  // it.
  EXPECT_EQ(phases, (std::vector<Phase::Kind>{Phase::Kind::awaitingHolders, Phase::Kind::released,
                                              Phase::Kind::queuedForUnmount, Phase::Kind::savingSnapshotToStorage}));
}

// With no holder the answer comes without any virtual time passing, and no sheet is left showing.
TEST_F(UnmountSheetOverARealVolume, NothingHoldingTheVolumeIsClearAtOnce) {
  const Volume volume(Uuid::random(), VolumeSize{8, SizeUnit::MB}, mount_.string());
  auto task = test::startOn(executor_, [&] { return controller_->resolve(volume); });
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(task.result(), BusyVolumeOutcome::clear);
  EXPECT_FALSE(controller_->isPresented.get());
}

}  // namespace
}  // namespace tolvane::app
