/*
 * Asks statvfs about a path and turns its block counts into signed byte totals for a
 * VolumeCapacity.
 */
#include "core/mounting/FilesystemCapacityProbe.h"

#include <sys/statvfs.h>

#include <cstdint>
#include <limits>

namespace tolvane::FilesystemCapacityProbe {
namespace {

std::int64_t bytesOf(std::uint64_t blocks, std::uint64_t blockSize) {
  std::uint64_t bytes = 0;
  // Either overflow, of the 64-bit product or of the signed result, is capped at the int64
  // maximum, so a huge file system never shows as negative.
  if (__builtin_mul_overflow(blocks, blockSize, &bytes) || bytes > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(bytes);
}

}  // namespace

std::optional<VolumeCapacity> read(const std::string& path) {
  struct statvfs info{};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  const auto total = bytesOf(info.f_blocks, info.f_frsize);
  const auto free = bytesOf(info.f_bavail, info.f_frsize);
  // Pseudo file systems such as proc report zero blocks and have no capacity to show.
  if (total <= 0) return std::nullopt;
  return VolumeCapacity(total, free);
}

}  // namespace tolvane::FilesystemCapacityProbe
