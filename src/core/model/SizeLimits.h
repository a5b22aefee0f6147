#pragma once

#include <cstdint>

namespace tolvane::SizeLimits {

// The size limits of a volume, in whole MB of 1,048,576 bytes: at least 16 MB, at most 75% of the
// machine's physical memory. The front ends check them when a volume is made; the helper refuses a
// mount beyond the maximum whoever asks.
inline constexpr std::int64_t minimumSizeMB = 16;
inline constexpr double maximumFractionOfPhysicalRAM = 0.75;

// 75% of the memory in MB, truncated; 16 when that is below 17.
[[nodiscard]] std::int64_t maximumSizeMB(std::uint64_t totalBytes);
// This machine's physical memory in bytes; 0 when the system does not tell.
[[nodiscard]] std::uint64_t physicalMemoryBytes();

}  // namespace tolvane::SizeLimits
