#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::app {

// How the machine's memory is used, and how much of it the volumes claim (the memory bar, the size
// editor, the tray rows). On Linux the figures come from /proc/meminfo: free is MemAvailable, not
// MemFree (a tmpfs's pages sit in Cached as Shmem, and MemFree leaves out the reclaimable page
// cache), so the used share is (total - free) / total; the purgeable, inactive and compressed
// figures have no counterpart the bar needs and stay 0.
struct MemorySnapshot {
  std::uint64_t totalBytes = 0;
  std::uint64_t freeBytes = 0;
  std::uint64_t purgeableBytes = 0;
  std::uint64_t inactiveBytes = 0;
  std::uint64_t compressedBytes = 0;
  std::uint64_t ramDiskBytes = 0;

  // The text of /proc/meminfo; none when it cannot be read.
  using MeminfoReader = std::function<std::optional<std::string>()>;

  // A snapshot of this machine with `ramDiskBytes` as given.
  [[nodiscard]] static MemorySnapshot capture(std::uint64_t ramDiskBytes);
  // The same with the file read by `reader`. When the text is missing or lacks MemTotal or
  // MemAvailable, total is `fallbackTotalBytes` (sysconf's figure) and free is half of it.
  [[nodiscard]] static MemorySnapshot capture(std::uint64_t ramDiskBytes, const MeminfoReader& reader,
                                              std::uint64_t fallbackTotalBytes);
  // The real /proc/meminfo.
  [[nodiscard]] static MeminfoReader procMeminfoReader();
  // The value of a "Key:   N kB" line in bytes; none when absent or malformed.
  [[nodiscard]] static std::optional<std::uint64_t> meminfoBytes(std::string_view text, std::string_view key);

  bool operator==(const MemorySnapshot&) const = default;
};

}  // namespace tolvane::app
