/*
 * Classifies a requested size by checking the limits in order: with a floor of 40 and a maximum of
 * 30, any size gives folderTooLarge.
 */
#include "usecases/SizeValidation.h"

namespace tolvane::SizeLimits {

SizeValidation validate(std::int64_t sizeInMB, std::int64_t maximumSizeMB, std::int64_t floorMB) {
  if (maximumSizeMB < floorMB) return SizeValidation::folderTooLarge;
  const std::int64_t lowerBound = floorMB >= minimumSizeMB ? floorMB : minimumSizeMB;
  if (sizeInMB < lowerBound) return SizeValidation::belowMinimum;
  if (sizeInMB > maximumSizeMB) return SizeValidation::aboveMaximum;
  return SizeValidation::valid;
}

}  // namespace tolvane::SizeLimits
