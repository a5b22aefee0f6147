/*
 * Checks the parts that watch the system from outside the app's own operations: the memory
 * snapshot, the memory monitor and the mount watcher. Snapshots are parsed from given text or from
 * the real system. The monitor and the watcher run on a manual executor, with a set of paths
 * standing for what is mounted, and read volumes from a store while writing mount states to a
 * shared runtime store. Tests set those states first, start the object, then advance virtual time
 * to a firing and compare the runtimes and the log.
 */
#include "app/state/MemorySnapshot.h"
#include "app/state/MountedVolumesWatcher.h"
#include "app/state/SystemMemoryMonitor.h"
#include "app/state/VolumeStore.h"
#include "async/ManualExecutor.h"
#include "async/Sleep.h"
#include "core/model/SizeLimits.h"
#include "observability/Log.h"
#include "support/RecordingLogger.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMeminfo =
    "MemTotal:       16303428 kB\n"
    "MemFree:          812344 kB\n"
    "MemAvailable:    9876544 kB\n"
    "Buffers:          123456 kB\n"
    "Cached:          8000000 kB\n"
    "Shmem:           2097152 kB\n"
    "HugePages_Total:       0\n";

// Total and free stand or fall together. Without MemAvailable the valid MemTotal of 1000 kB is
// ignored too, and the result is the fallback of 8 GiB with 4 GiB free.
TEST(MemorySnapshotTest, CaptureReadsMeminfoTextsAndFallsBackToHalfOfTheSystemTotal) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::uint64_t total;
    std::uint64_t free;
  };
  const std::uint64_t fallback = 8ull << 30;
  const std::vector<Case> cases = {
      {"full file", kMeminfo, 16303428ull * 1024, 9876544ull * 1024},
      {"unreadable", std::nullopt, fallback, fallback / 2},
      {"empty", std::string(), fallback, fallback / 2},
      {"no MemAvailable (old kernel)", "MemTotal: 1000 kB\nMemFree: 10 kB\n", fallback, fallback / 2},
      {"malformed number", "MemTotal: lots kB\nMemAvailable: 10 kB\n", fallback, fallback / 2},
      {"available above total is capped", "MemTotal: 100 kB\nMemAvailable: 200 kB\n", 102400, 102400},
      {"key prefix does not match a longer key", "MemTotalX: 1 kB\nMemTotal: 4 kB\nMemAvailable: 1 kB\n", 4096, 1024},
      {"CRLF line ends", "MemTotal: 4 kB\r\nMemAvailable: 2 kB\r\n", 4096, 2048},
  };
  for (const Case& c : cases) {
    // The 42 is the RAM disk figure supplied by the caller; it passes through unchanged whether or
    // not the text could be parsed.
    const auto snapshot = MemorySnapshot::capture(
        42, [&] { return c.text; }, fallback);
    EXPECT_EQ(snapshot.totalBytes, c.total) << c.name;
    EXPECT_EQ(snapshot.freeBytes, c.free) << c.name;
    EXPECT_EQ(snapshot.purgeableBytes, 0u) << c.name;
    EXPECT_EQ(snapshot.inactiveBytes, 0u) << c.name;
    EXPECT_EQ(snapshot.compressedBytes, 0u) << c.name;
    EXPECT_EQ(snapshot.ramDiskBytes, 42u) << c.name;
  }
}

TEST(MemorySnapshotTest, HugeValuesSaturate) {
  // The number is already the largest 64-bit value, so multiplying it by 1024 would wrap; the
  // result stays at the maximum instead.
  EXPECT_EQ(MemorySnapshot::meminfoBytes("MemTotal: 18446744073709551615 kB\n", "MemTotal"),
            std::numeric_limits<std::uint64_t>::max());
  // A line without the kB unit is taken as it stands, so 3 stays 3 and does not become 3072.
  EXPECT_EQ(MemorySnapshot::meminfoBytes("HugePages_Total:       3\n", "HugePages_Total"), 3u);
}

TEST(MemorySnapshotTest, TheRealFileGivesThePhysicalMemoryAndAPlausibleFreeFigure) {
  const MemorySnapshot snapshot = MemorySnapshot::capture(7);
  const std::uint64_t physical = SizeLimits::physicalMemoryBytes();
  ASSERT_GT(snapshot.totalBytes, 0u);
  // MemTotal leaves out the kernel's reserved pages; sysconf counts the same pages.
  EXPECT_EQ(snapshot.totalBytes, physical);
  EXPECT_GT(snapshot.freeBytes, 0u);
  EXPECT_LE(snapshot.freeBytes, snapshot.totalBytes);
  EXPECT_EQ(snapshot.ramDiskBytes, 7u);
}

// Each call makes a new random identifier, so volumes with equal sizes still have separate
// runtimes. No name is given, which is why the log line below can call a volume "gone" after the
// last part of its path.
Volume volume(const std::string& path, VolumeSize size, bool sync = true) {
  VolumeOptions options;
  options.syncEnabled = sync;
  return Volume(Uuid::random(), size, path, std::nullopt, options);
}

// Sleeps on virtual time, so it ends when the test advances the executor by a second, not by
// itself.
async::Task<void> oneSecondOperation() { co_await async::sleepFor(1s); }

// Replaces both outside sources of the monitor. Captures return 16 GiB in total and 8 GiB free
// with the RAM disk figure passed in, and the mount probe answers from mountedPaths. Both
// callbacks count their calls, so a test can tell how often and for which paths the monitor
// looked. They capture this, so the monitor must not run after the fixture is gone.
struct MonitorFixture : ::testing::Test {
  void SetUp() override {
    runtime = std::make_shared<VolumeRuntimeStore>();
    monitor = SystemMemoryMonitor::make(
        executor, runtime,
        [this](std::uint64_t ramDiskBytes) {
          ++captures;
          MemorySnapshot snapshot;
          snapshot.totalBytes = 16ull << 30;
          snapshot.freeBytes = 8ull << 30;
          snapshot.ramDiskBytes = ramDiskBytes;
          return snapshot;
        },
        [this](const std::string& path) {
          ++probes[path];
          return mountedPaths.contains(path);
        });
  }
  void setState(const Volume& v, MountState state) {
    runtime->update(v.id(), [state](VolumeRuntime& r) { r.mountState = state; });
  }

  async::ManualExecutor executor;
  std::shared_ptr<VolumeRuntimeStore> runtime;
  std::shared_ptr<SystemMemoryMonitor> monitor;
  int captures = 0;
  std::map<std::string, int> probes;
  std::set<std::string> mountedPaths;
};

TEST_F(MonitorFixture, CountsTheConfiguredSizesOfVolumesThatOccupyMemory) {
  // Before start has supplied a store there are no volumes to add up, and the sum is zero rather
  // than an error.
  EXPECT_EQ(monitor->mountedVolumesBytes(), 0u) << "no store";
  const Volume twoGB = volume("/tmp/a", VolumeSize{2, SizeUnit::GB});
  const Volume saving = volume("/tmp/b", VolumeSize{512, SizeUnit::MB});
  const Volume idle = volume("/tmp/c", VolumeSize{4, SizeUnit::GB});
  auto store = std::make_shared<VolumeStore>(std::vector<Volume>{twoGB, saving, idle}, nullptr);
  setState(twoGB, MountState::mounted());
  setState(saving, MountState::unmountingToDisk(30));
  monitor->start(store);
  // 2 GiB is 2147483648 bytes and 512 MiB is 536870912. A volume being unmounted still occupies
  // memory and counts, while the idle 4 GiB one does not.
  EXPECT_EQ(monitor->mountedVolumesBytes(), 2147483648u + 536870912u);
  EXPECT_EQ(monitor->snapshot().ramDiskBytes, 2147483648u + 536870912u);
  EXPECT_EQ(monitor->totalBytes(), 16ull << 30);

  setState(saving, MountState::unmounted());
  // The sum follows the runtime at once, with no firing in between.
  EXPECT_EQ(monitor->mountedVolumesBytes(), 2147483648u);

  store.reset();
  EXPECT_EQ(monitor->mountedVolumesBytes(), 0u) << "the store is held weakly";
  // The published snapshot is renewed by a firing, so five seconds must pass before it shows the
  // lost store.
  executor.advance(5s);
  EXPECT_EQ(monitor->snapshot().ramDiskBytes, 0u);
}

TEST_F(MonitorFixture, SizesFromOtherProgramsSaturateAndNegativeOnesCountNothing) {
  // Half of the 64-bit maximum in GB overflows once it is turned into bytes. The size is capped at
  // the signed maximum, and so is the sum with the second huge volume, although the result type is
  // unsigned and could hold more.
  const Volume huge = volume("/tmp/a", VolumeSize{std::numeric_limits<std::int64_t>::max() / 2, SizeUnit::GB});
  const Volume alsoHuge = volume("/tmp/b", VolumeSize{std::numeric_limits<std::int64_t>::max(), SizeUnit::MB});
  // A negative size counts as zero; if it were added as it is, it would lower the sum or wrap to a
  // huge unsigned number.
  const Volume negative = volume("/tmp/c", VolumeSize{-5, SizeUnit::GB});
  auto store = std::make_shared<VolumeStore>(std::vector<Volume>{negative}, nullptr);
  setState(negative, MountState::mounted());
  monitor->start(store);
  EXPECT_EQ(monitor->mountedVolumesBytes(), 0u);
  store->setVolumes({huge, alsoHuge, negative});
  setState(huge, MountState::mounted());
  setState(alsoHuge, MountState::syncing(3));
  EXPECT_EQ(monitor->mountedVolumesBytes(), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

TEST_F(MonitorFixture, EachFiringPublishesAndOnlyMountedVolumesAreExaminedForAnOutsideUnmount) {
  const Volume gone = volume("/tmp/gone", VolumeSize{1, SizeUnit::GB});
  const Volume still = volume("/tmp/still", VolumeSize{1, SizeUnit::GB});
  const Volume mounting = volume("/tmp/mounting", VolumeSize{1, SizeUnit::GB});
  const Volume syncing = volume("/tmp/syncing", VolumeSize{1, SizeUnit::GB});
  const Volume leaving = volume("/tmp/leaving", VolumeSize{1, SizeUnit::GB});
  auto store = std::make_shared<VolumeStore>(std::vector<Volume>{gone, still, mounting, syncing, leaving}, nullptr);
  for (const Volume& v : {gone, still}) setState(v, MountState::mounted());
  setState(mounting, MountState::mountingFromDisk(10));
  setState(syncing, MountState::syncing(10));
  setState(leaving, MountState::unmountingToDisk(10));
  // The volume "gone" is marked mounted but missing here, which is the outside unmount to detect.
  // The three volumes in transition are missing too, yet they belong to a running operation and
  // must be left alone.
  mountedPaths = {"/tmp/still"};

  auto logger = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(logger, [&] {
    monitor->start(store);
    int published = 0;
    auto connection = monitor->snapshotProperty().observe([&](const MemorySnapshot&) { ++published; });
    executor.advance(4999ms);
    EXPECT_EQ(published, 0);
    executor.advance(1ms);
    EXPECT_EQ(published, 2) << "the firing's snapshot and a second one after the change";
    EXPECT_TRUE(runtime->runtime(gone.id()).mountState.isUnmounted());
    EXPECT_TRUE(runtime->runtime(still.id()).mountState.isMounted());
    EXPECT_EQ(runtime->runtime(mounting.id()).mountState, MountState::mountingFromDisk(10));
    EXPECT_EQ(runtime->runtime(syncing.id()).mountState, MountState::syncing(10));
    EXPECT_EQ(runtime->runtime(leaving.id()).mountState, MountState::unmountingToDisk(10));
    EXPECT_FALSE(probes.contains("/tmp/mounting"));
    EXPECT_FALSE(probes.contains("/tmp/syncing"));
    EXPECT_FALSE(probes.contains("/tmp/leaving"));
    // Four of the five volumes of 1 GiB still count: the mounted one and the three in transition.
    // The second snapshot was taken after "gone" was marked unmounted, so it leaves that one out.
    EXPECT_EQ(monitor->snapshot().ramDiskBytes, 4ull << 30);

    executor.advance(5s);
    EXPECT_EQ(published, 3) << "an unchanged firing still publishes once";
  });
  std::vector<std::string> lines;
  for (const auto& line : logger->lines()) lines.push_back(line.message);
  // Two firings passed but one line was logged, because the volume is no longer marked mounted at
  // the second.
  EXPECT_EQ(lines, std::vector<std::string>{"External unmount detected for gone at /tmp/gone"});
}

TEST_F(MonitorFixture, RefreshAfterPublishesOnceTheOperationIsDone) {
  auto store = std::make_shared<VolumeStore>(std::vector<Volume>{}, nullptr);
  monitor->start(store);
  // Starting may have captured already, so the checks compare with this count and not with zero.
  const int before = captures;
  auto task = async::start(executor, [&] { return SystemMemoryMonitor::refreshAfter(monitor, oneSecondOperation()); });
  // Runs the task up to its sleep. No capture may happen yet, since the refresh belongs after the
  // operation.
  executor.runUntilIdle();
  EXPECT_EQ(captures, before);
  executor.advance(1s);
  EXPECT_EQ(captures, before + 1);
}

TEST_F(MonitorFixture, TheWatcherMarksOnlyUnmountedVolumesAndLogsOnce) {
  const Volume outside = volume("/tmp/outside", VolumeSize{1, SizeUnit::GB});
  const Volume mounting = volume("/tmp/mounting", VolumeSize{1, SizeUnit::GB});
  const Volume folder = volume("/tmp/folder", VolumeSize{1, SizeUnit::GB});
  auto store = std::make_shared<VolumeStore>(std::vector<Volume>{outside, mounting, folder}, nullptr);
  setState(mounting, MountState::mountingFromDisk(40));
  // The mounting volume has a mount point already, but its own operation must finish the change;
  // the watcher leaves its state at 40.
  mountedPaths = {"/tmp/outside", "/tmp/mounting"};
  auto watcher = MountedVolumesWatcher::make(executor, store, runtime, 3s,
                                             [this](const std::string& path) { return mountedPaths.contains(path); });
  auto logger = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(logger, [&] {
    watcher->start();
    executor.advance(2999ms);
    EXPECT_TRUE(runtime->runtime(outside.id()).mountState.isUnmounted());
    executor.advance(1ms);
    EXPECT_TRUE(runtime->runtime(outside.id()).mountState.isMounted());
    EXPECT_EQ(runtime->runtime(mounting.id()).mountState, MountState::mountingFromDisk(40));
    EXPECT_TRUE(runtime->runtime(folder.id()).mountState.isUnmounted());
    // Three more firings find the volume marked as mounted, so they add no further log lines.
    executor.advance(9s);
  });
  ASSERT_EQ(logger->lines().size(), 1u);
  EXPECT_EQ(logger->lines()[0].severity, LogSeverity::info);
  EXPECT_EQ(logger->lines()[0].message, "/tmp/outside mounted from outside the app");
}

TEST(MountedVolumesWatcherTest, MarkingAtStartUpGivesAFreshRuntime) {
  VolumeRuntimeStore runtime;
  const Volume left = volume("/tmp/left", VolumeSize{1, SizeUnit::GB});
  const Volume folder = volume("/tmp/folder", VolumeSize{1, SizeUnit::GB});
  // Leftovers of an earlier session, all different from the defaults. Marking must replace the
  // whole runtime, not just its mount state, or old progress and usage would show for the new
  // mount.
  runtime.update(left.id(), [](VolumeRuntime& r) {
    r.syncProgressBytes = 5;
    r.lastSaveByteCount = 9;
    r.capacityUsedBytes = 77;
    r.isCapacityUsedBytesComputed = true;
  });
  runtime.update(folder.id(), [](VolumeRuntime& r) { r.capacityUsedBytes = 3; });
  MountedVolumesWatcher::markMountPointsMounted({left, folder}, runtime,
                                                [](const std::string& path) { return path == "/tmp/left"; });
  VolumeRuntime expected;
  expected.mountState = MountState::mounted();
  EXPECT_EQ(runtime.runtime(left.id()), expected);
  // A path that is not a mount point keeps its runtime untouched, including the usage of 3.
  EXPECT_EQ(runtime.runtime(folder.id()).capacityUsedBytes, 3);
  EXPECT_TRUE(runtime.runtime(folder.id()).mountState.isUnmounted());
}

}  // namespace
}  // namespace tolvane::app
