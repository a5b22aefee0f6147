/*
 * Turns the raw counters of a two-pass save into progress that never goes backwards. The first
 * pass fills the lower half of the fraction, and after `beginMirrorPass` the second fills the
 * upper half. One mutex guards the state, and once `finish` has run, later reports yield nothing.
 */
#include "usecases/SaveProgressAggregator.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

std::optional<SaveProgressAggregator::Snapshot> SaveProgressAggregator::record(const RCloneSyncStats& stats) {
  std::lock_guard guard(mutex_);
  if (state_.finished) return std::nullopt;

  // Units and bytes are weighed together: 2 of 4 units and 48 of 96 bytes make 50/100, so 25
  // percent in the first pass and 75 in the mirror pass.
  const double total = static_cast<double>(stats.unitsTotal) + static_cast<double>(stats.totalBytes);
  if (total > 0) {
    const double done = static_cast<double>(stats.unitsDone) + static_cast<double>(stats.bytes);
    double fraction = done / total;
    if (std::isnan(fraction) || fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    const double overall = state_.inMirrorPass ? 0.5 + fraction * 0.5 : fraction * 0.5;
    state_.bestFraction = std::max(state_.bestFraction.value_or(0.0), overall);
  }

  Snapshot snapshot;
  if (state_.inMirrorPass) {
    state_.mirrorBytes = std::max(state_.mirrorBytes, stats.bytes);
    state_.mirrorTotalBytes = std::max(state_.mirrorTotalBytes, stats.totalBytes);
    snapshot.bytes = state_.mirrorBytes;
    snapshot.totalBytes = state_.mirrorTotalBytes;
    snapshot.stage = SaveSyncStage::reimporting;
  } else {
    state_.saveBytes = std::max(state_.saveBytes, stats.bytes);
    state_.saveTotalBytes = std::max(state_.saveTotalBytes, stats.totalBytes);
    snapshot.bytes = state_.saveBytes;
    snapshot.totalBytes = state_.saveTotalBytes;
    snapshot.stage = SaveSyncStage::saving;
  }
  snapshot.fraction = state_.bestFraction;
  // Stays -1 until a report has a total above zero or the mirror pass begins.
  snapshot.percent = state_.bestFraction ? static_cast<int>(std::trunc(*state_.bestFraction * 100)) : -1;
  return snapshot;
}

void SaveProgressAggregator::beginMirrorPass() {
  std::lock_guard guard(mutex_);
  state_.inMirrorPass = true;
  state_.bestFraction = std::max(state_.bestFraction.value_or(0.0), 0.5);
}

std::int64_t SaveProgressAggregator::finish() {
  std::lock_guard guard(mutex_);
  state_.finished = true;
  // The larger of the two passes, not their sum: 300 and 200 give 300.
  return std::max(state_.saveBytes, state_.mirrorBytes);
}

bool SaveProgressAggregator::isFinished() const {
  std::lock_guard guard(mutex_);
  return state_.finished;
}

}  // namespace tolvane
