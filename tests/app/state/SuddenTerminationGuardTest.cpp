// The sudden-termination guard over the real volume store and runtime store on a manual executor,
// with a port that counts its calls.
#include "app/state/SuddenTerminationGuard.h"

#include "app/state/VolumeStore.h"
#include "async/ManualExecutor.h"
#include "usecases/VolumeRuntimeStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tolvane::app {
namespace {

class CountingSuddenTermination final : public SuddenTermination {
 public:
  void disable() override { ++disables; }
  void enable() override { ++enables; }
  int disables = 0;
  int enables = 0;
};

class SuddenTerminationGuardTest : public ::testing::Test {
 protected:
  SuddenTerminationGuardTest() { guard = SuddenTerminationGuard::create(executor, store, runtimes, port); }

  Volume add(const std::string& name, bool syncEnabled = true) {
    Volume volume(Uuid::random(), VolumeSize{8, SizeUnit::MB}, "/volumes/" + name);
    volume.options.syncEnabled = syncEnabled;
    store->add(volume);
    return volume;
  }
  void set(const Volume& volume, MountState state) {
    runtimes->update(volume.id(), [state](VolumeRuntime& r) { r.mountState = state; });
  }
  // The calls so far, once every queued evaluation has run.
  std::pair<int, int> calls() {
    executor.runUntilIdle();
    return {port->disables, port->enables};
  }

  async::ManualExecutor executor;
  std::shared_ptr<VolumeStore> store = std::make_shared<VolumeStore>(VolumeStore::Volumes{}, nullptr);
  std::shared_ptr<VolumeRuntimeStore> runtimes = std::make_shared<VolumeRuntimeStore>();
  std::shared_ptr<CountingSuddenTermination> port = std::make_shared<CountingSuddenTermination>();
  std::shared_ptr<SuddenTerminationGuard> guard;
};

TEST_F(SuddenTerminationGuardTest, OneDisableForTwoVolumesAndOneEnableWhenTheLastIsSaved) {
  const Volume first = add("First");
  const Volume second = add("Second");
  guard->track();
  EXPECT_EQ(calls(), std::make_pair(0, 0)) << "nothing to save at start";

  set(first, MountState::mountingFromDisk(10));
  EXPECT_EQ(calls(), std::make_pair(1, 0));
  set(first, MountState::mounted());
  set(second, MountState::mounted());
  EXPECT_EQ(calls(), std::make_pair(1, 0));
  // Progress and other changes that do not alter the outcome call nothing.
  for (int percent = 0; percent <= 100; percent += 25) set(second, MountState::syncing(percent));
  runtimes->update(first.id(), [](VolumeRuntime& r) { r.capacityUsedBytes = 42; });
  EXPECT_EQ(calls(), std::make_pair(1, 0));
  EXPECT_TRUE(guard->disabled());

  set(first, MountState::unmountingToDisk(50));
  set(first, MountState::unmounted());
  EXPECT_EQ(calls(), std::make_pair(1, 0));
  set(second, MountState::unmounted());
  EXPECT_EQ(calls(), std::make_pair(1, 1));
  EXPECT_FALSE(guard->disabled());
  // And again for the next burst of work.
  set(second, MountState::mounted());
  EXPECT_EQ(calls(), std::make_pair(2, 1));
}

TEST_F(SuddenTerminationGuardTest, SyncSwitchedOffOrTheVolumeRemovedAllowsTerminationAgain) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "sync off");
    port->disables = port->enables = 0;
    const Volume volume = add(removed ? "Removed" : "SyncOff");
    set(volume, MountState::mounted());
    guard->track();
    EXPECT_EQ(calls(), std::make_pair(1, 0));
    if (removed) {
      store->remove(volume.id());
    } else {
      store->update(volume.id(), [](Volume& v) { v.options.syncEnabled = false; });
    }
    EXPECT_EQ(calls(), std::make_pair(1, 1));
  }
  // A volume with sync off never counts.
  const Volume plain = add("Plain", false);
  set(plain, MountState::mounted());
  EXPECT_EQ(calls(), std::make_pair(1, 1));
}

TEST_F(SuddenTerminationGuardTest, ABurstOfChangesIsEvaluatedOnceAfterItEnds) {
  const Volume volume = add("Work");
  guard->track();
  // Mounted and unmounted again before the queued evaluation runs: it sees only the end state.
  set(volume, MountState::mountingFromDisk(0));
  set(volume, MountState::mounted());
  set(volume, MountState::unmounted());
  EXPECT_EQ(port->disables, 0) << "nothing evaluated inside the burst";
  EXPECT_EQ(calls(), std::make_pair(0, 0));
  // Re-armed after it: the next change is seen.
  set(volume, MountState::mounted());
  EXPECT_EQ(calls(), std::make_pair(1, 0));
}

TEST_F(SuddenTerminationGuardTest, ReleasingTheGuardEndsTrackingWithoutEnabling) {
  const Volume volume = add("Work");
  set(volume, MountState::mounted());
  guard->track();
  EXPECT_EQ(calls(), std::make_pair(1, 0));
  // A change queued, then the guard goes before it runs.
  set(volume, MountState::unmounted());
  guard.reset();
  EXPECT_EQ(calls(), std::make_pair(1, 0));
  set(volume, MountState::mounted());
  set(volume, MountState::unmounted());
  EXPECT_EQ(calls(), std::make_pair(1, 0));
}

}  // namespace
}  // namespace tolvane::app
