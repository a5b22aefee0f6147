/*
 * These tests drive the watcher that measures how much space each volume uses, with a hand-turned
 * executor and a hand-drained measurement queue in place of threads and real time. A start, a
 * refresh, a timer tick or a settled mount state puts one job per affected volume on the queue.
 * The job reads the usage, then posts its result to the executor, where it is written to the
 * runtime store if it still fits the volume. Tests can stop between these steps, so they must turn
 * the queue and the executor in that order to see a result.
 */
#include "app/state/VolumesUsageWatcher.h"
#include "app/state/VolumeStore.h"
#include "async/ManualExecutor.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
using Surface = VolumesUsageWatcher::Surface;

// A measurement queue the test drains by hand, one job at a time.
class ManualQueue final : public async::Dispatcher {
 public:
  void submit(async::Job job) override { jobs.push_back(std::move(job)); }
  // The job is taken off the queue before it runs, so it may submit further jobs itself. The queue
  // must not be empty, since front() has nothing to return then.
  void runNext() {
    auto job = std::move(jobs.front());
    jobs.pop_front();
    job();
  }
  std::deque<async::Job> jobs;
};

struct UsageFixture : ::testing::Test {
  void SetUp() override {
    runtime = std::make_shared<VolumeRuntimeStore>();
    // The store gets no repository: these tests need the list and its changes, not its storage.
    store = std::make_shared<VolumeStore>(std::vector<Volume>{a, b}, nullptr);
    queue = std::make_shared<ManualQueue>();
    VolumesUsageWatcher::Options options;
    options.measurementQueue = queue;
    options.readUsage = [this](const std::string& path, bool live) {
      reads.emplace_back(path, live);
      // The fake usage shows which path was read and how: the length of the path, plus 1000 for a
      // live reading. "/tmp/usage-a" has 12 characters, so it gives 12 from the folder and 1012
      // live.
      return static_cast<std::int64_t>(path.size()) + (live ? 1000 : 0);
    };
    watcher = VolumesUsageWatcher::make(executor, store, runtime, options);
  }
  void setState(const Volume& v, MountState state) {
    runtime->update(v.id(), [state](VolumeRuntime& r) { r.mountState = state; });
  }
  // Runs every queued measurement and what it posts back.
  void drain() {
    while (!queue->jobs.empty()) {
      queue->runNext();
      executor.runUntilIdle();
    }
    // With an empty queue the loop never turns the executor, so this does it. Jobs that this last
    // turn adds stay queued, which is why tests turn the executor themselves before draining after
    // a state change.
    executor.runUntilIdle();
  }

  Volume a{Uuid::random(), VolumeSize{1, SizeUnit::GB}, "/tmp/usage-a"};
  Volume b{Uuid::random(), VolumeSize{1, SizeUnit::GB}, "/tmp/usage-bb"};
  async::ManualExecutor executor;
  std::shared_ptr<VolumeRuntimeStore> runtime;
  std::shared_ptr<VolumeStore> store;
  std::shared_ptr<ManualQueue> queue;
  std::shared_ptr<VolumesUsageWatcher> watcher;
  std::vector<std::pair<std::string, bool>> reads;
};

TEST_F(UsageFixture, NothingHappensBeforeStart) {
  watcher->setSurfaceVisible(Surface::mainWindow, true);
  setState(a, MountState::mounted());
  // Twice the longest interval, so a timer that was running would have fired.
  executor.advance(600s);
  EXPECT_TRUE(queue->jobs.empty());
  EXPECT_EQ(watcher->timerInterval(), std::nullopt);
  EXPECT_EQ(watcher->visibleSurfaces(), std::set<Surface>{Surface::mainWindow});
  EXPECT_FALSE(watcher->isEnabled());
}

TEST_F(UsageFixture, StartMeasuresAllAndPublishesWithTheLiveFlagOfTheState) {
  // Syncing counts as a live state just like mounted, so this volume is read with the live flag;
  // the other one has no state set and is read from its folder.
  setState(a, MountState::syncing(10));
  watcher->start();
  watcher->start();
  EXPECT_EQ(queue->jobs.size(), 2u) << "a second start does nothing";
  drain();
  EXPECT_EQ(reads, (std::vector<std::pair<std::string, bool>>{{"/tmp/usage-a", true}, {"/tmp/usage-bb", false}}));
  EXPECT_EQ(runtime->runtime(a.id()).capacityUsedBytes, 1012);
  EXPECT_TRUE(runtime->runtime(a.id()).isCapacityUsedBytesComputed);
  EXPECT_EQ(runtime->runtime(a.id()).mountState, MountState::syncing(10)) << "nothing else of the runtime moves";
  EXPECT_EQ(runtime->runtime(b.id()).capacityUsedBytes, 13);
  executor.runUntilIdle();
  EXPECT_TRUE(queue->jobs.empty()) << "its own capacity writes start no further measurement";
}

TEST_F(UsageFixture, AWatcherThatGoesBeforeItsPassMeasuresNothingMore) {
  watcher->start();
  drain();
  setState(a, MountState::mounted());  // a pass is queued for the next turn
  // Dropping this reference has to end the watcher. A queued pass or a timer that kept it alive
  // would still submit jobs in the checks below.
  watcher.reset();
  executor.runUntilIdle();
  EXPECT_TRUE(queue->jobs.empty());
  executor.advance(600s);
  EXPECT_TRUE(queue->jobs.empty()) << "its timer went with it";
}

TEST_F(UsageFixture, TwoRefreshesWhileOneRunsStartOneMeasurement) {
  watcher->start();
  watcher->refreshAll();
  watcher->refreshAll();
  // Both volumes still have their job from start() waiting, so neither refresh adds another for
  // them.
  EXPECT_EQ(queue->jobs.size(), 2u);
}

TEST_F(UsageFixture, APathChangeDropsTheOldResult) {
  watcher->start();
  store->update(a.id(), [](Volume& v) { v.setMountPath("/tmp/usage-moved"); });
  watcher->refreshAll();
  // The waiting jobs are the old path of the first volume, the second volume, and the new path of
  // the first. A pending job only holds back a refresh for the same path.
  ASSERT_EQ(queue->jobs.size(), 3u) << "the moved volume is measured anew";
  queue->runNext();  // the old path's result
  executor.runUntilIdle();
  EXPECT_FALSE(runtime->runtime(a.id()).isCapacityUsedBytesComputed);
  drain();
  EXPECT_EQ(runtime->runtime(a.id()).capacityUsedBytes, static_cast<std::int64_t>(std::string("/tmp/usage-moved").size()));
}

TEST_F(UsageFixture, ResultsThatNoLongerFitAreDropped) {
  watcher->start();
  // Both jobs from start() were queued while the volumes were unmounted. The states change before
  // any result arrives, so those results describe a situation that is over.
  setState(a, MountState::mountingFromDisk(5));
  setState(b, MountState::mounted());
  drain();
  EXPECT_FALSE(runtime->runtime(a.id()).isCapacityUsedBytesComputed) << "arrived while mounting";
  // b's folder result (live false) does not fit a mounted volume; its settled change measured it live.
  EXPECT_EQ(runtime->runtime(b.id()).capacityUsedBytes, 1013);
  setState(a, MountState::unmounted());
  executor.runUntilIdle();
  ASSERT_EQ(queue->jobs.size(), 1u);
  // Removed while its job is waiting: the measurement still runs, but its result has no volume to
  // go to.
  store->remove(a.id());
  drain();
  EXPECT_FALSE(runtime->runtime(a.id()).isCapacityUsedBytesComputed) << "the volume was removed meanwhile";
}

TEST_F(UsageFixture, SettledPhaseChangesAreMeasuredAndTransitionsAreNot) {
  watcher->start();
  drain();
  reads.clear();
  setState(a, MountState::mounted());
  executor.runUntilIdle();
  drain();
  setState(a, MountState::unmountingToDisk(50));
  executor.runUntilIdle();
  // Unmounting is a transition between two settled states; only its end, just below, leads to a
  // reading, this time from the folder.
  EXPECT_TRUE(queue->jobs.empty());
  setState(a, MountState::unmounted());
  executor.runUntilIdle();
  drain();
  EXPECT_EQ(reads, (std::vector<std::pair<std::string, bool>>{{"/tmp/usage-a", true}, {"/tmp/usage-a", false}}));

  const Volume fresh(Uuid::random(), VolumeSize{1, SizeUnit::GB}, "/tmp/usage-new");
  store->add(fresh);
  executor.runUntilIdle();
  EXPECT_TRUE(queue->jobs.empty()) << "a new volume is only recorded";
  // The recorded state of the new volume is what makes this a change, so exactly one job follows.
  setState(fresh, MountState::mounted());
  executor.runUntilIdle();
  EXPECT_EQ(queue->jobs.size(), 1u);
}

TEST_F(UsageFixture, TheIntervalFollowsTheVisibleSurfaces) {
  watcher->start();
  drain();
  EXPECT_EQ(watcher->timerInterval(), std::chrono::steady_clock::duration(300s));
  watcher->setSurfaceVisible(Surface::mainWindow, true);
  EXPECT_EQ(watcher->timerInterval(), std::chrono::steady_clock::duration(10s));
  // One job for each of the two volumes, without waiting for the first 10 s to pass.
  EXPECT_EQ(queue->jobs.size(), 2u) << "showing a surface measures at once";
  drain();
  watcher->setSurfaceVisible(Surface::menuBarPanel, true);
  EXPECT_TRUE(queue->jobs.empty()) << "a second surface changes nothing";
  executor.advance(10s);
  EXPECT_EQ(queue->jobs.size(), 2u) << "one tick at the visible interval";
  drain();
  // The panel is still visible after this call; only the next one hides the last surface and
  // brings back the long interval.
  watcher->setSurfaceVisible(Surface::mainWindow, false);
  watcher->setSurfaceVisible(Surface::menuBarPanel, false);
  EXPECT_TRUE(queue->jobs.empty()) << "hiding does not measure";
  EXPECT_EQ(watcher->timerInterval(), std::chrono::steady_clock::duration(300s));
  // The first tick is due 300 s after the hiding: 299 s bring none, and one more second brings it.
  executor.advance(299s);
  EXPECT_TRUE(queue->jobs.empty());
  executor.advance(1s);
  EXPECT_EQ(queue->jobs.size(), 2u);
}

}  // namespace
}  // namespace tolvane::app
