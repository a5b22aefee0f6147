#pragma once

#include "core/model/SizeLimits.h"

#include <cstdint>

namespace tolvane {

// The size limits of a volume, in whole MB of 1,048,576 bytes: at least 16 MB (or the folder's
// content, when larger), at most 75% of the machine's physical memory.
enum class SizeValidation { valid, belowMinimum, aboveMaximum, folderTooLarge };

namespace SizeLimits {

// folderTooLarge when the maximum is below the floor; belowMinimum under max(floor, 16);
// aboveMaximum over the maximum; else valid. Callers without a content floor pass 16.
[[nodiscard]] SizeValidation validate(std::int64_t sizeInMB, std::int64_t maximumSizeMB, std::int64_t floorMB);

}  // namespace SizeLimits
}  // namespace tolvane
