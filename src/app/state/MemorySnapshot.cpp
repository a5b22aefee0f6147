/*
 * Reads the machine's memory figures out of the text of /proc/meminfo and fills a snapshot. The
 * short capture passes the real reader and the physical memory size to the longer one, which looks
 * up its two keys with meminfoBytes. The figures are used as a pair or not at all, so a measured
 * total is never mixed with a guessed free amount.
 */
#include "app/state/MemorySnapshot.h"

#include "core/model/SizeLimits.h"
#include "util/FileIO.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace tolvane::app {

std::optional<std::uint64_t> MemorySnapshot::meminfoBytes(std::string_view text, std::string_view key) {
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    // The colon must follow the key directly, so a longer name that begins with the key does not
    // match. The size test comes first because it guards the index.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t value = 0;
    // from_chars does not skip leading blanks, hence the stripping above. A number too large for
    // 64 bits is an error here and gives none.
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error != std::errc() || end == line.data()) return std::nullopt;
    std::string_view unit(end, static_cast<std::size_t>(line.data() + line.size() - end));
    while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
    while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\r')) unit.remove_suffix(1);
    std::uint64_t factor = 1;
    // "2048 kB" gives 2048 * 1024 = 2097152; a number with no unit is taken as bytes, and any
    // other unit is malformed.
    if (unit == "kB") {
      factor = 1024;
    } else if (!unit.empty()) {
      return std::nullopt;
    }
    // Dividing the limit tests for overflow without causing it; a product that would not fit
    // becomes the largest value.
    if (value > std::numeric_limits<std::uint64_t>::max() / factor) return std::numeric_limits<std::uint64_t>::max();
    return value * factor;
  }
  return std::nullopt;
}

MemorySnapshot MemorySnapshot::capture(std::uint64_t ramDiskBytes, const MeminfoReader& reader,
                                       std::uint64_t fallbackTotalBytes) {
  MemorySnapshot snapshot;
  snapshot.ramDiskBytes = ramDiskBytes;
  // An empty reader counts as text that could not be read.
  const std::optional<std::string> text = reader ? reader() : std::nullopt;
  const auto total = text ? meminfoBytes(*text, "MemTotal") : std::nullopt;
  const auto available = text ? meminfoBytes(*text, "MemAvailable") : std::nullopt;
  if (total && available && *total > 0) {
    snapshot.totalBytes = *total;
    // Holding free at the total keeps total minus free from wrapping.
    snapshot.freeBytes = *available < *total ? *available : *total;
    return snapshot;
  }
  snapshot.totalBytes = fallbackTotalBytes;
  // With half the total free, memoryFillRatio shows about 0.5.
  snapshot.freeBytes = fallbackTotalBytes / 2;
  return snapshot;
}

MemorySnapshot::MeminfoReader MemorySnapshot::procMeminfoReader() {
  return []() -> std::optional<std::string> {
    std::error_code error;
    return readWholeFile("/proc/meminfo", error);
  };
}

MemorySnapshot MemorySnapshot::capture(std::uint64_t ramDiskBytes) {
  return capture(ramDiskBytes, procMeminfoReader(), SizeLimits::physicalMemoryBytes());
}

}  // namespace tolvane::app
