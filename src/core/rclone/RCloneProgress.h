#pragma once

#include <cstdint>
#include <functional>

namespace tolvane {

// rclone's progress at one statistics tick: files transferred or checked ("units") next to bytes.
// `percent` is -1 while rclone announces no total.
struct RCloneSyncStats {
  std::int64_t unitsDone = 0;
  std::int64_t unitsTotal = 0;
  std::int64_t bytes = 0;
  std::int64_t totalBytes = 0;
  std::int64_t percent = -1;

  bool operator==(const RCloneSyncStats&) const = default;
};

// Where a transfer reports its progress. The caller passes it explicitly to the run; it is called on
// the thread that reads rclone's output, once per statistics line and in output order.
struct RCloneProgressSink {
  std::function<void(const RCloneSyncStats&)> onStats;

  [[nodiscard]] static RCloneProgressSink noop() {
    return RCloneProgressSink{[](const RCloneSyncStats&) {}};
  }

  void operator()(const RCloneSyncStats& stats) const {
    if (onStats) onStats(stats);
  }
};

}  // namespace tolvane
