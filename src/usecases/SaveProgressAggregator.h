#pragma once

#include "core/model/SaveSyncStage.h"
#include "core/rclone/RCloneProgress.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace tolvane {

// Turns the statistics of a save's or restore's one or two rclone passes (each starting again
// from zero) into one progress that only moves forward: the first pass fills the first half of the
// overall fraction, the second pass the second half. `record` is called on rclone's reader
// thread, the rest from the workflow and the main executor; every operation is atomic.
class SaveProgressAggregator {
 public:
  struct Snapshot {
    // 0 to 1; none before anything could be measured.
    std::optional<double> fraction;
    // Bytes done and to do in the current pass.
    std::int64_t bytes = 0;
    std::int64_t totalBytes = 0;
    // The fraction times 100, truncated; -1 while the fraction is none.
    int percent = -1;
    SaveSyncStage stage = SaveSyncStage::saving;

    bool operator==(const Snapshot&) const = default;
  };

  SaveProgressAggregator() = default;
  SaveProgressAggregator(const SaveProgressAggregator&) = delete;
  SaveProgressAggregator& operator=(const SaveProgressAggregator&) = delete;

  // Folds one statistics value in; none once finished.
  [[nodiscard]] std::optional<Snapshot> record(const RCloneSyncStats& stats);
  // The second pass begins: the fraction is at least one half from now on.
  void beginMirrorPass();
  // No snapshot is produced or applied after this. Returns the larger of the two passes' largest
  // byte counts.
  std::int64_t finish();
  [[nodiscard]] bool isFinished() const;

 private:
  struct State {
    bool inMirrorPass = false;
    std::int64_t saveBytes = 0;
    std::int64_t mirrorBytes = 0;
    std::int64_t saveTotalBytes = 0;
    std::int64_t mirrorTotalBytes = 0;
    std::optional<double> bestFraction;
    bool finished = false;
  };

  mutable std::mutex mutex_;
  State state_;
};

}  // namespace tolvane
