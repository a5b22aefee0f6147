#pragma once

#include "app/state/MemorySnapshot.h"

#include <optional>

namespace tolvane::app {

// The share of the machine's memory in use that the memory bar fills: (total - free - purgeable -
// inactive) / total, 0 for an unknown total, and held within 0 to 1 (free memory above the total
// reads as none in use, never as a negative width).
[[nodiscard]] double memoryFillRatio(const MemorySnapshot& snapshot);

// How the bar moves to a new ratio: the first ratio it ever shows at once, a later different one
// eased in over kAnimationMilliseconds, an unchanged one not at all.
class MemoryBarFill {
 public:
  static constexpr int kAnimationMilliseconds = 300;

  enum class Change { none, immediate, animated };

  // Takes the ratio of the newest snapshot and says how to get there.
  Change show(double ratio);
  // The ratio the bar is on its way to (or shows); none before the first.
  [[nodiscard]] std::optional<double> target() const { return target_; }

 private:
  std::optional<double> target_;
};

}  // namespace tolvane::app
