/*
 * Converts configured sizes to bytes with checked 64-bit arithmetic, and the sum builds on the
 * single conversion.
 */
#include "app/state/VolumeBytes.h"

#include <limits>

namespace tolvane::app {
namespace {

constexpr std::int64_t kMegabyte = 1024 * 1024;
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

}  // namespace

std::int64_t configuredBytes(const VolumeSize& size) {
  if (size.value <= 0) return 0;
  const std::int64_t unitBytes = size.unit == SizeUnit::GB ? 1024 * kMegabyte : kMegabyte;
  std::int64_t bytes = 0;
  // 2 GB gives 2 × 1,073,741,824 = 2,147,483,648. The value is positive here, so an overflow can
  // only be upward.
  if (__builtin_mul_overflow(size.value, unitBytes, &bytes)) return kLargest;
  return bytes;
}

std::int64_t configuredBytesSum(const std::vector<Volume>& volumes) {
  std::int64_t sum = 0;
  for (const Volume& volume : volumes) {
    // No term is negative, so once the sum overflows, later volumes could not bring it back into
    // range.
    if (__builtin_add_overflow(sum, configuredBytes(volume.size), &sum)) return kLargest;
  }
  return sum;
}

}  // namespace tolvane::app
