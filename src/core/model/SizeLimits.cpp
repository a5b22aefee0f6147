/*
 * Derives the largest volume size from a byte count and reads the machine's memory from the
 * system.
 */
#include "core/model/SizeLimits.h"

#include <unistd.h>

#include <cmath>

namespace tolvane::SizeLimits {

std::int64_t maximumSizeMB(std::uint64_t totalBytes) {
  // ldexp(1.0, -20) is exactly 1 / 1,048,576, so 8 GiB gives 6144.
  const double megabytes = static_cast<double>(totalBytes) * maximumFractionOfPhysicalRAM * std::ldexp(1.0, -20);
  const auto truncated = static_cast<std::int64_t>(std::trunc(megabytes));
  return truncated >= 17 ? truncated : minimumSizeMB;
}

std::uint64_t physicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  const auto count = static_cast<std::uint64_t>(pages);
  const auto size = static_cast<std::uint64_t>(pageSize);
  // Tested by division, as the product itself would wrap round to a small number; the check above
  // keeps the divisor from being zero.
  if (count > UINT64_MAX / size) return UINT64_MAX;
  return count * size;
}

}  // namespace tolvane::SizeLimits
