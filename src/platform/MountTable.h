#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// One line of /proc/self/mountinfo, with the octal escapes (\040 for a blank, ...) undone.
struct MountEntry {
  std::uint64_t mountId = 0;
  std::uint64_t parentId = 0;
  std::uint64_t device = 0;  // the file system's device number ("major:minor"), as st_dev has it
  std::string root;
  std::string mountPoint;
  std::string mountOptions;
  std::string fileSystemType;
  std::string source;
  std::string superOptions;

  // The value of "key=value" in the super options ("uid" of a tmpfs); none when absent.
  [[nodiscard]] std::optional<std::string> superOption(std::string_view key) const;
};

struct MountTable {
  // "\NNN" (three octal digits) becomes that byte; everything else stays.
  [[nodiscard]] static std::string unescape(std::string_view field);
  // Lines that do not have the mountinfo shape are skipped.
  [[nodiscard]] static std::vector<MountEntry> parse(std::string_view text);
  // The calling process's table; empty when it cannot be read.
  [[nodiscard]] static std::vector<MountEntry> current();
  [[nodiscard]] static std::optional<MountEntry> entryWithId(std::uint64_t mountId);
};

}  // namespace tolvane
