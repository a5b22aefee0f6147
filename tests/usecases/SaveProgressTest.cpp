/*
 * GoogleTest cases for turning rclone statistics into one save progress and carrying it to a
 * volume's runtime. The first group feeds the aggregator by hand and compares whole snapshots. The
 * second runs an operation through the runner: the operation reports to a sink, the report is
 * recorded and a snapshot queued for the executor, and the queued step updates the runtime store
 * unless the aggregator has finished by then. The tests drive the executor themselves, so a case
 * can decide whether a queued snapshot runs before or after the operation ends.
 */
#include "usecases/SaveProgressRunner.h"

#include "async/ManualExecutor.h"
#include "async/OffMain.h"
#include "async/OneShot.h"
#include "support/doubles/RecordingRuntimeStore.h"
#include "support/doubles/VirtualTime.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tolvane {
namespace {

using Snapshot = SaveProgressAggregator::Snapshot;

// The last field is the same in every case; the tests vary just the unit and byte counts.
RCloneSyncStats stats(std::int64_t unitsDone, std::int64_t unitsTotal, std::int64_t bytes, std::int64_t totalBytes) {
  return RCloneSyncStats{unitsDone, unitsTotal, bytes, totalBytes, -1};
}

// Without a total there is nothing to divide by, so the fraction is nullopt and the percentage -1
// rather than 0, while the 7 bytes still get through.
TEST(SaveProgressAggregator, NothingToMeasureKeepsTheFractionUnknownButCarriesBytesAndStage) {
  SaveProgressAggregator aggregator;
  EXPECT_EQ(aggregator.record(stats(0, 0, 0, 0)), (Snapshot{std::nullopt, 0, 0, -1, SaveSyncStage::saving}));
  EXPECT_EQ(aggregator.record(stats(0, 0, 7, 0)), (Snapshot{std::nullopt, 7, 0, -1, SaveSyncStage::saving}));
}

// Each pass fills half of the fraction: 4 of 10 gives 0.4 / 2 = 0.2 in the first and 0.5 + 0.4 / 2
// = 0.7 in the second. The byte counts are held per pass: they start again at 0 after
// beginMirrorPass, and 200 of 90 bytes is passed on uncapped although the fraction stops at 1.0.
TEST(SaveProgressAggregator, TwoPassesFillOneForwardOnlyProgress) {
  SaveProgressAggregator aggregator;
  // 40 of 100 done in the first pass: 20 %.
  EXPECT_EQ(aggregator.record(stats(4, 10, 36, 90)), (Snapshot{0.2, 36, 90, 20, SaveSyncStage::saving}));
  // rclone recounts: fewer done and a larger total never lower the fraction or the byte counts.
  EXPECT_EQ(aggregator.record(stats(1, 20, 10, 180)), (Snapshot{0.2, 36, 180, 20, SaveSyncStage::saving}));
  aggregator.beginMirrorPass();
  // The second pass never shows less than one half, even before its first statistics.
  EXPECT_EQ(aggregator.record(stats(0, 0, 0, 0)), (Snapshot{0.5, 0, 0, 50, SaveSyncStage::reimporting}));
  EXPECT_EQ(aggregator.record(stats(4, 10, 36, 90)), (Snapshot{0.7, 36, 90, 70, SaveSyncStage::reimporting}));
  // More than everything counts as everything.
  EXPECT_EQ(aggregator.record(stats(20, 10, 200, 90)), (Snapshot{1.0, 200, 90, 100, SaveSyncStage::reimporting}));
  EXPECT_EQ(aggregator.finish(), 200);
  EXPECT_TRUE(aggregator.isFinished());
  // A finished aggregator answers with no snapshot at all, not with a repeat of the last one.
  EXPECT_EQ(aggregator.record(stats(1, 1, 1, 1)), std::nullopt);
}

// Negative counts are raised to 0. The total of 10 units is known, so the fraction is 0.0 and not
// unknown.
TEST(SaveProgressAggregator, NegativeCountsCountAsNothingDone) {
  SaveProgressAggregator aggregator;
  EXPECT_EQ(aggregator.record(stats(-50, 10, -50, 90)), (Snapshot{0.0, 0, 90, 0, SaveSyncStage::saving}));
}

// The result is the maximum of the two passes, 500, neither their sum of 800 nor the last pass's
// 300.
TEST(SaveProgressAggregator, FinishGivesTheLargerPassByteCount) {
  SaveProgressAggregator aggregator;
  (void)aggregator.record(stats(0, 1, 500, 1000));
  aggregator.beginMirrorPass();
  (void)aggregator.record(stats(0, 1, 300, 1000));
  EXPECT_EQ(aggregator.finish(), 500);
}

using Release = std::shared_ptr<std::optional<async::OneShot<void>>>;

class SaveProgressRunnerTest : public ::testing::Test {
 protected:
  async::ManualExecutor executor;
  std::shared_ptr<test::RecordingRuntimeStore> runtimes = std::make_shared<test::RecordingRuntimeStore>();
  Uuid id = Uuid::random();
};

// Feeds the statistics through the sink as a reader thread would, then lets the test decide when
// the operation ends.
async::Task<void> feedThenWait(SaveProgress progress, std::vector<RCloneSyncStats> feed, bool mirrorAfterFirst,
                               Release release) {
  // Lambdas are named: g++ 12 destroys temporaries of a co_await expression twice.
  auto feedAll = [&progress, feed, mirrorAfterFirst] {
    for (std::size_t i = 0; i < feed.size(); ++i) {
      progress.sink(feed[i]);
      // The first statistics belong to the saving pass and the rest to the mirror pass, so a feed
      // of 4/10 and 10/10 gives 20 % and then 100 %.
      if (i == 0 && mirrorAfterFirst) progress.aggregator->beginMirrorPass();
    }
  };
  // The lambda holds progress by reference. That works because progress lives in this coroutine's
  // frame, which stays suspended until the lambda is done.
  co_await async::offMain(std::move(feedAll));
  // The shared optional is empty until the operation waits here; from then on it holds the handle
  // that the test resumes to let the operation end.
  auto keep = [release](async::OneShot<void> shot) { release->emplace(shot); };
  co_await async::awaitOneShot<void>(std::move(keep));
}

async::Task<std::int64_t> runFeed(std::shared_ptr<VolumeRuntimeStoring> store, Uuid id, std::vector<RCloneSyncStats> feed,
                                  bool mirror, Release release) {
  // A plain lambda, not a coroutine: it hands its captures by value to feedThenWait, whose frame
  // then owns them, so the running operation does not depend on the lambda's lifetime.
  SaveOperation operation = [feed, mirror, release](SaveProgress progress) {
    return feedThenWait(std::move(progress), feed, mirror, release);
  };
  co_return co_await runWithSaveProgress(store, id, std::move(operation));
}

TEST_F(SaveProgressRunnerTest, SnapshotsReachTheRuntimeOnTheExecutorAndKeepTheMountStateCase) {
  runtimes->update(id, [](VolumeRuntime& r) { r.mountState = MountState::unmountingToDisk(-1); });
  auto release = std::make_shared<std::optional<async::OneShot<void>>>();
  auto task = test::startOn(executor, [&] {
    return runFeed(runtimes, id, {stats(4, 10, 36, 90), stats(10, 10, 90, 90)}, true, release);
  });
  // The operation is parked on its one-shot, so the checks that follow see the runtime in the
  // middle of a save.
  ASSERT_FALSE(task.isReady());
  const VolumeRuntime during = runtimes->runtime(id);
  EXPECT_EQ(during.mountState, MountState::unmountingToDisk(100));
  EXPECT_EQ(during.syncProgressBytes, 90);
  EXPECT_EQ(during.syncOverallFraction, 1.0);
  EXPECT_EQ(during.syncStage, SaveSyncStage::reimporting);
  // One entry from the set-up update and one for each of the two statistics: -1, 20 and 100
  // percent.
  ASSERT_EQ(runtimes->history[id].size(), 3u);
  EXPECT_EQ(runtimes->history[id][1].mountState, MountState::unmountingToDisk(20));
  EXPECT_EQ(runtimes->history[id][1].syncStage, SaveSyncStage::saving);

  (*release)->resume();
  executor.runUntilIdle();
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(task.result(), 90);
}

// These states carry no percentage, so a snapshot fills the sync fields but must not turn them
// into an unmounting state.
TEST_F(SaveProgressRunnerTest, AMountedOrUnmountedStateKeepsItsCase) {
  for (const MountState state : {MountState::mounted(), MountState::unmounted()}) {
    runtimes->update(id, [state](VolumeRuntime& r) { r.mountState = state; });
    auto release = std::make_shared<std::optional<async::OneShot<void>>>();
    auto task = test::startOn(executor, [&] { return runFeed(runtimes, id, {stats(1, 2, 5, 10)}, false, release); });
    EXPECT_EQ(runtimes->runtime(id).mountState, state);
    EXPECT_EQ(runtimes->runtime(id).syncProgressBytes, 5);
    (*release)->resume();
    executor.runUntilIdle();
    ASSERT_TRUE(task.isReady());
  }
}

// The statistics of the last tick arrive while the operation is already ending: the snapshot is
// queued for the executor, but the aggregator is finished before it runs, so it changes nothing.
async::Task<void> reportThenEnd(SaveProgress progress) {
  progress.sink(stats(5, 10, 50, 100));
  co_return;
}

TEST_F(SaveProgressRunnerTest, NoSnapshotLandsAfterTheFinish) {
  runtimes->update(id, [](VolumeRuntime& r) { r.mountState = MountState::mountingFromDisk(-1); });
  // async::start leaves the queued snapshot waiting, whereas after test::startOn the cases above
  // find theirs already applied.
  auto task = async::start(executor, [&] {
    return runWithSaveProgress(runtimes, id, [](SaveProgress progress) { return reportThenEnd(std::move(progress)); });
  });
  ASSERT_TRUE(task.isReady());
  // The 50 bytes count although their snapshot has not run yet: the sink records at once, and the
  // store update is what waits in the queue.
  EXPECT_EQ(task.result(), 50);
  executor.runUntilIdle();  // the queued snapshot runs now, and must be dropped
  EXPECT_EQ(runtimes->history[id].size(), 1u);
  EXPECT_EQ(runtimes->runtime(id).mountState, MountState::mountingFromDisk(-1));
  EXPECT_EQ(runtimes->runtime(id).syncProgressBytes, 0);
}

async::Task<void> failAfterReport(SaveProgress progress) {
  progress.sink(stats(1, 2, 3, 4));
  throw std::runtime_error("rclone failed");
  // Control never gets here, but the keyword makes this function a coroutine, so the exception
  // ends up in the task instead of leaving the call itself.
  co_return;
}

TEST_F(SaveProgressRunnerTest, TheOperationsErrorIsRethrownUnchangedAfterFinishing) {
  std::shared_ptr<SaveProgressAggregator> seen;
  auto task = async::start(executor, [&] {
    return runWithSaveProgress(runtimes, id, [&seen](SaveProgress progress) {
      // The pointer is copied before progress is moved away, which keeps the aggregator reachable
      // after the task has ended.
      seen = progress.aggregator;
      return failAfterReport(std::move(progress));
    });
  });
  executor.runUntilIdle();
  ASSERT_TRUE(task.isReady());
  // EXPECT_THROW checks the type alone, so the inner catch compares the text and then throws again
  // for the outer check.
  EXPECT_THROW(
      {
        try {
          (void)task.result();
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "rclone failed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_TRUE(seen->isFinished());
  // This test makes no set-up update, so an empty history means that the reported snapshot was
  // dropped.
  EXPECT_TRUE(runtimes->history[id].empty());
}

TEST_F(SaveProgressRunnerTest, ABlockingOperationRunsOffTheExecutorWithTheTasksStopToken) {
  std::thread::id operationThread;
  bool stopPossible = false;
  auto task = test::startOn(executor, [&] {
    return runBlockingWithSaveProgress(runtimes, id,
                                       [&](SaveProgressAggregator& aggregator, const RCloneProgressSink& sink,
                                           std::stop_token stop) {
                                         operationThread = std::this_thread::get_id();
                                         // A default-constructed stop_token answers false here, so
                                         // true shows that a stop source stands behind the token.
                                         stopPossible = stop.stop_possible();
                                         sink(stats(1, 1, 10, 10));
                                         aggregator.beginMirrorPass();
                                         sink(stats(1, 1, 30, 30));
                                       });
  });
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(task.result(), 30);
  EXPECT_NE(operationThread, std::this_thread::get_id());
  EXPECT_TRUE(stopPossible);
  // Both snapshots were queued before the operation returned, so they landed before the finish.
  ASSERT_EQ(runtimes->history[id].size(), 2u);
  EXPECT_EQ(runtimes->runtime(id).syncStage, SaveSyncStage::reimporting);
}

}  // namespace
}  // namespace tolvane
