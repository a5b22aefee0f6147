/*
 * Derives the largest volume size from physical memory and checks a requested size against limits
 * that are themselves allowed.
 */
#include "usecases/SizeValidation.h"

#include <cmath>

namespace tolvane::SizeLimits {

std::int64_t maximumSizeMB(std::uint64_t totalBytes) {
  // 16 GiB of memory gives 12288 MB.
  const double megabytes = static_cast<double>(totalBytes) * maximumFractionOfPhysicalRAM * std::ldexp(1.0, -20);
  const auto truncated = static_cast<std::int64_t>(std::trunc(megabytes));
  return truncated >= 17 ? truncated : minimumSizeMB;
}

SizeValidation validate(std::int64_t sizeInMB, std::int64_t maximumSizeMB, std::int64_t floorMB) {
  // Comes first because no size could fit: floor 500, maximum 400.
  if (maximumSizeMB < floorMB) return SizeValidation::folderTooLarge;
  const std::int64_t lowerBound = floorMB >= minimumSizeMB ? floorMB : minimumSizeMB;
  if (sizeInMB < lowerBound) return SizeValidation::belowMinimum;
  if (sizeInMB > maximumSizeMB) return SizeValidation::aboveMaximum;
  return SizeValidation::valid;
}

}  // namespace tolvane::SizeLimits
