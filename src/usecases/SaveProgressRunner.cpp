#include "usecases/SaveProgressRunner.h"

#include "async/OffMain.h"
#include "async/Settle.h"

#include <exception>
#include <utility>

namespace tolvane {

namespace {

void applySnapshot(VolumeRuntimeStoring& store, const Uuid& volumeId, const SaveProgressAggregator::Snapshot& snapshot) {
  store.update(volumeId, [&snapshot](VolumeRuntime& runtime) {
    runtime.syncProgressBytes = snapshot.bytes;
    runtime.syncOverallFraction = snapshot.fraction;
    runtime.syncStage = snapshot.stage;
    runtime.mountState = runtime.mountState.withProgress(snapshot.percent);
  });
}

// Called on rclone's reader thread: folds the statistics in and carries the snapshot to the
// executor, where it is applied only if the run has not finished in the meantime.
RCloneProgressSink makeSink(std::shared_ptr<SaveProgressAggregator> aggregator,
                            std::weak_ptr<VolumeRuntimeStoring> runtimeStore, Uuid volumeId, async::Executor& executor) {
  return RCloneProgressSink{[aggregator = std::move(aggregator), runtimeStore = std::move(runtimeStore), volumeId,
                             executor = &executor](const RCloneSyncStats& stats) {
    const auto snapshot = aggregator->record(stats);
    if (!snapshot) return;
    executor->post([aggregator, runtimeStore, volumeId, snapshot = *snapshot] {
      if (aggregator->isFinished()) return;
      if (const auto store = runtimeStore.lock()) applySnapshot(*store, volumeId, snapshot);
    });
  }};
}

async::Task<void> runBlocking(BlockingSaveOperation operation, SaveProgress progress) {
  // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries twice.
  auto work = [operation = std::move(operation), progress = std::move(progress)](std::stop_token stop) {
    operation(*progress.aggregator, progress.sink, std::move(stop));
  };
  co_await async::offMain(std::move(work));
}

// Inside a task, so an operation that throws before its task starts settles like one that fails.
async::Task<void> runOperation(SaveOperation operation, SaveProgress progress) {
  co_await operation(std::move(progress));
}

}  // namespace

async::Task<std::int64_t> runWithSaveProgress(std::shared_ptr<VolumeRuntimeStoring> runtimeStore, Uuid volumeId,
                                              SaveOperation operation) {
  auto aggregator = std::make_shared<SaveProgressAggregator>();
  SaveProgress progress{aggregator, makeSink(aggregator, runtimeStore, volumeId, async::currentExecutor())};

  auto running = runOperation(std::move(operation), std::move(progress));
  const async::Settled<void> settled = co_await async::settle(running);
  const std::int64_t bytes = aggregator->finish();
  settled.rethrowIfFailed();
  co_return bytes;
}

async::Task<std::int64_t> runBlockingWithSaveProgress(std::shared_ptr<VolumeRuntimeStoring> runtimeStore,
                                                      Uuid volumeId, BlockingSaveOperation operation) {
  SaveOperation asTask = [operation = std::move(operation)](SaveProgress progress) {
    return runBlocking(operation, std::move(progress));
  };
  co_return co_await runWithSaveProgress(std::move(runtimeStore), volumeId, std::move(asTask));
}

}  // namespace tolvane
