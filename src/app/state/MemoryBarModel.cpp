/*
 * Computes the filled share of the memory bar and decides whether a new share is animated.
 */
#include "app/state/MemoryBarModel.h"

namespace tolvane::app {

double memoryFillRatio(const MemorySnapshot& snapshot) {
  if (snapshot.totalBytes == 0) return 0.0;
  const auto total = static_cast<double>(snapshot.totalBytes);
  // The subtraction is done in doubles because the unsigned counts would wrap: total 8 and free 10
  // give -2, which ends as 0.
  const double used = (total - static_cast<double>(snapshot.freeBytes)) - static_cast<double>(snapshot.purgeableBytes) -
                      static_cast<double>(snapshot.inactiveBytes);
  const double ratio = used / total;
  if (ratio <= 0.0) return 0.0;
  if (ratio > 1.0) return 1.0;
  return ratio;
}

MemoryBarFill::Change MemoryBarFill::show(double ratio) {
  if (!target_) {
    target_ = ratio;
    return Change::immediate;
  }
  // Compares with the target, so repeating a ratio does not start another animation.
  if (*target_ == ratio) return Change::none;
  target_ = ratio;
  return Change::animated;
}

}  // namespace tolvane::app
