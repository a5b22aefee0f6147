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

  bool operator==(const RCloneCapabilities&) const = default;

  [[nodiscard]] static RCloneCapabilities forVersion(RCloneVersion version);
  // The newest behaviour, for callers that know nothing about the installed program.
  [[nodiscard]] static RCloneCapabilities latest() { return forVersion({1, 68, 0}); }

  // Runs "<executable> version" once per process and executable and remembers the answer. When
  // the program cannot be run or its answer cannot be read, the capabilities of the oldest rclone
  // we know (1.60) are assumed: leaving a flag out is harmless, passing an unknown one is fatal.
  [[nodiscard]] static RCloneCapabilities probe(const std::filesystem::path& executable);
};

// The version from the first line of "rclone version" ("rclone v1.60.1-DEV" gives 1.60.1).
[[nodiscard]] std::optional<RCloneVersion> parseRCloneVersion(std::string_view versionOutput);

}  // namespace tolvane
