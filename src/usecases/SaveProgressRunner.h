#pragma once

#include "async/Task.h"
#include "core/rclone/RCloneProgress.h"
#include "usecases/SaveProgressAggregator.h"
#include "usecases/VolumeRuntimeStoring.h"
#include "util/Uuid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace tolvane {

// What a save or restore run under `runWithSaveProgress` gets: the aggregator (call
// `beginMirrorPass` when the second pass starts) and the sink to hand to every rclone run.
struct SaveProgress {
  std::shared_ptr<SaveProgressAggregator> aggregator;
  RCloneProgressSink sink;
};

// The save or restore: a task on the main executor that moves its blocking work off it.
using SaveOperation = std::function<async::Task<void>(SaveProgress progress)>;
// A blocking save or restore, run off the main executor; the stop token is the calling task's.
using BlockingSaveOperation =
    std::function<void(SaveProgressAggregator& aggregator, const RCloneProgressSink& sink, std::stop_token stop)>;

// Runs `operation` under a new aggregator whose snapshots go into the volume's runtime on the
// task's executor: bytes, fraction and stage always, and the percentage of a transitional mount
// state (a mounted or unmounted state is left as it is). A snapshot reaches the runtime only while
// the aggregator is not finished, and it is finished before this returns, so updates still queued
// change nothing. Returns the larger of the two passes' largest byte counts; rethrows the
// operation's error unchanged. Call inside a task on the main executor.
async::Task<std::int64_t> runWithSaveProgress(std::shared_ptr<VolumeRuntimeStoring> runtimeStore, Uuid volumeId,
                                              SaveOperation operation);

// The same for a blocking operation, which runs off the main executor.
async::Task<std::int64_t> runBlockingWithSaveProgress(std::shared_ptr<VolumeRuntimeStoring> runtimeStore,
                                                      Uuid volumeId, BlockingSaveOperation operation);

}  // namespace tolvane
