#pragma once

#include <filesystem>
#include <optional>
#include <string_view>


namespace tolvane {

struct RCloneVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;

  auto operator<=>(const RCloneVersion&) const = default;
};

// What the installed rclone understands. The argument builder leaves out the flags an older rclone
// rejects (an unknown flag is fatal), and the exit-code texts follow the table of that version.
struct RCloneCapabilities {
  RCloneVersion version;
  bool supportsPartialSuffix = true;        // --partial-suffix, from 1.63
  bool supportsNoUpdateDirModtime = true;   // --no-update-dir-modtime, from 1.66
  bool usageErrorIsExitCode1 = false;       // before 1.68: 1 is the usage error, 2 the uncategorised one
  bool supportsIgnoreChecksum = true;       // --ignore-checksum, from 1.36
  bool supportsMetadata = true;             // --metadata (modes, times and owners as metadata), from 1.59

  bool operator==(const RCloneCapabilities&) const = default;

  [[nodiscard]] static RCloneCapabilities forVersion(RCloneVersion version);
  // The newest behaviour, for callers that know nothing about the installed program.
  [[nodiscard]] static RCloneCapabilities latest() { return forVersion({1, 68, 0}); }

  // The file in the data directory that keeps the last answer of "rclone version" for the next
  // process: a command of the tool would otherwise pay the program's start-up every time.
  static constexpr std::string_view cacheFileName = "rclone-capabilities.json";

  // The capabilities of `executable`, asked once per process and executable and remembered: from
  // the cache file in the data directory when it was written for this very program file, else by
  // `probeWithCache`. When the program cannot be run or its answer cannot be read, the
  // capabilities of the oldest rclone we know (1.60) are assumed: leaving a flag out is harmless,
  // passing an unknown one is fatal.
  [[nodiscard]] static RCloneCapabilities probe(const std::filesystem::path& executable);

  // Without the per-process memory: the version stored in `cacheFile` when the file names this
  // executable's path, device, inode, size and modification time (ns); otherwise runs
  // "<executable> version" and, when that answered, rewrites the file atomically (0600). An
  // unreadable or malformed file counts as a miss; a file that cannot be written is left as it is.
  // No cache file: always runs the program.
  [[nodiscard]] static RCloneCapabilities probeWithCache(const std::filesystem::path& executable,
                                                         const std::optional<std::filesystem::path>& cacheFile);
  // <data directory>/"rclone-capabilities.json", or none when the data directory cannot be named.
  [[nodiscard]] static std::optional<std::filesystem::path> defaultCacheFile();
};

// The version from the first line of "rclone version" ("rclone v1.60.1-DEV" gives 1.60.1).
[[nodiscard]] std::optional<RCloneVersion> parseRCloneVersion(std::string_view versionOutput);

}  // namespace tolvane
