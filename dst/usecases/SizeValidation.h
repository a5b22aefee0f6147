#pragma once

#include <cstdint>

namespace tolvane {

// The size limits of a volume, in whole MB of 1,048,576 bytes: at least 16 MB (or the folder's
// content, when larger), at most 75% of the machine's physical memory.
enum class SizeValidation { valid, belowMinimum, aboveMaximum, folderTooLarge };

namespace SizeLimits {

inline constexpr std::int64_t minimumSizeMB = 16;
inline constexpr double maximumFractionOfPhysicalRAM = 0.75;

// 75% of the memory in MB, truncated; 16 when that is below 17.
[[nodiscard]] std::int64_t maximumSizeMB(std::uint64_t totalBytes);
// folderTooLarge when the maximum is below the floor; belowMinimum under max(floor, 16);
// aboveMaximum over the maximum; else valid. Callers without a content floor pass 16.
[[nodiscard]] SizeValidation validate(std::int64_t sizeInMB, std::int64_t maximumSizeMB, std::int64_t floorMB);

}  // namespace SizeLimits
}  // namespace tolvane
