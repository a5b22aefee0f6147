/*
 * Mounts and unmounts real tmpfs folders without telling the app and checks that the runtime store
 * follows. The memory monitor covers the way down, where a volume marked mounted has lost its
 * tmpfs; the mounted-volumes watcher covers the way up, where a tmpfs appears at a volume's path.
 * Both run on timers of a manual executor, so each test changes the mount table first and then
 * advances virtual time for a pass to see it.
 */
#include "app/state/MountedVolumesWatcher.h"
#include "app/state/SystemMemoryMonitor.h"
#include "app/state/VolumeStore.h"
#include "async/ManualExecutor.h"
#include "observability/Log.h"
#include "support/RecordingLogger.h"
#include "usecases/integration/MountFixture.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;

class OutsideMountsRealTest : public test::MountFixture {
 protected:
  void SetUp() override {
    MountFixture::SetUp();
    if (IsSkipped()) return;
    runtime = std::make_shared<VolumeRuntimeStore>();
  }
  Volume volumeAt(const std::string& name) {
    std::filesystem::create_directories(root / name);
    return Volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, (root / name).string());
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> found;
    for (const auto& line : logger->lines()) found.push_back(line.message);
    return found;
  }

  async::ManualExecutor executor;
  std::shared_ptr<VolumeRuntimeStore> runtime;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
};

// Three volumes start as mounted, mounting and syncing, but only the first has a tmpfs. The two
// others show that a missing mount is not held against a volume in the middle of a transition.
TEST_F(OutsideMountsRealTest, AMountedVolumeWhoseTmpfsGoesBecomesUnmountedWithinOneFiring) {
  const Volume gone = volumeAt("gone");
  const Volume mounting = volumeAt("mounting");
  const Volume syncing = volumeAt("syncing");
  mountTmpfs(gone.mountPath());
  auto store = std::make_shared<VolumeStore>(std::vector<Volume>{gone, mounting, syncing}, nullptr);
  runtime->update(gone.id(), [](VolumeRuntime& r) { r.mountState = MountState::mounted(); });
  runtime->update(mounting.id(), [](VolumeRuntime& r) { r.mountState = MountState::mountingFromDisk(5); });
  runtime->update(syncing.id(), [](VolumeRuntime& r) { r.mountState = MountState::syncing(5); });
  auto monitor = SystemMemoryMonitor::make(executor, runtime);
  int published = 0;
  Log::withSwappedSharedLog(logger, [&] {
    monitor->start(store);
    auto connection = monitor->snapshotProperty().observe([&](const MemorySnapshot&) { ++published; });
    executor.advance(5s);
    EXPECT_TRUE(runtime->runtime(gone.id()).mountState.isMounted()) << "still mounted";
    ASSERT_EQ(::umount2(gone.mountPath().c_str(), MNT_DETACH), 0);
    // Reset so that only what is published by the firing after the unmount is counted.
    published = 0;
    executor.advance(5s);
    EXPECT_EQ(published, 2);
    // One more firing, to show that the same loss is not logged a second time.
    executor.advance(5s);
  });
  EXPECT_TRUE(runtime->runtime(gone.id()).mountState.isUnmounted());
  EXPECT_EQ(runtime->runtime(mounting.id()).mountState, MountState::mountingFromDisk(5));
  EXPECT_EQ(runtime->runtime(syncing.id()).mountState, MountState::syncing(5));
  EXPECT_EQ(messages(), std::vector<std::string>{"External unmount detected for gone at " + gone.mountPath()});
  // 2 volumes of 16 MB, so 2 * 16 * 1048576 = 33554432 bytes. The one that lost its tmpfs no
  // longer counts.
  EXPECT_EQ(monitor->snapshot().ramDiskBytes, 2u * 16 * 1048576) << "the two in a transition still count";
  EXPECT_GT(monitor->totalBytes(), 0u);
}

// Each volume path gets a different kind of mount: our own tmpfs, a bind mount, and a tmpfs with
// another source name. Being a mount point is therefore not enough to be marked mounted.
TEST_F(OutsideMountsRealTest, OnlyATolvaneTmpfsAtTheVolumesPathIsMarkedMounted) {
  const Volume ours = volumeAt("ours");
  const Volume bound = volumeAt("bound");
  const Volume otherSource = volumeAt("other");
  const Volume later = volumeAt("later");
  std::filesystem::create_directories(root / "elsewhere");
  auto store = std::make_shared<VolumeStore>(std::vector<Volume>{ours, bound, otherSource, later}, nullptr);
  auto watcher = MountedVolumesWatcher::make(executor, store, runtime);
  Log::withSwappedSharedLog(logger, [&] {
    watcher->start();
    watcher->start();
    EXPECT_TRUE(watcher->isRunning());
    mountTmpfs(ours.mountPath());
    bindMount(root / "elsewhere", bound.mountPath());
    mountTmpfs(otherSource.mountPath(), "outside-tmpfs");
    executor.advance(3s);
    EXPECT_TRUE(runtime->runtime(ours.id()).mountState.isMounted());
    EXPECT_TRUE(runtime->runtime(bound.id()).mountState.isUnmounted());
    EXPECT_TRUE(runtime->runtime(otherSource.id()).mountState.isUnmounted());
    mountTmpfs(later.mountPath());
    executor.advance(3s);
    // Further passes over an unchanged table; a volume found earlier must not be logged again.
    executor.advance(9s);
  });
  EXPECT_TRUE(runtime->runtime(later.id()).mountState.isMounted());
  // Two starts left one timer: each volume was logged once, in the pass it was found.
  EXPECT_EQ(messages(), (std::vector<std::string>{ours.mountPath() + " mounted from outside the app",
                                                  later.mountPath() + " mounted from outside the app"}));
}

// The tmpfs is mounted on the real folder and the volume names the link to it. The mount table
// lists the resolved path, so comparing the two texts as they stand would miss it.
TEST_F(OutsideMountsRealTest, AVolumePathThroughASymbolicLinkIsFoundMounted) {
  std::filesystem::create_directories(root / "real");
  std::filesystem::create_directory_symlink(root / "real", root / "link");
  const Volume linked(Uuid::random(), VolumeSize{16, SizeUnit::MB}, (root / "link").string());
  mountTmpfs(root / "real");
  // Called directly, without a watcher or timer: one pass over the given list.
  MountedVolumesWatcher::markMountPointsMounted({linked}, *runtime);
  EXPECT_TRUE(runtime->runtime(linked.id()).mountState.isMounted());
}

}  // namespace
}  // namespace tolvane::app
