#pragma once

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Tells which files of a local folder changed while a transfer read them, looking only at the
// files asked about, never at the rest of the tree. A file changed when it is gone, or its change
// time (ctime: every write, truncation, rename and mode change stamps it) is not earlier than the
// moment the check began, or its size or change time differ from what was recorded at that moment.
// The check begins at a reading of the coarse real-time clock taken once that clock has passed the
// moment the check was made (up to a tick later, 4 ms at 250 Hz): a change before it was made is
// stamped earlier, whether the kernel stamps the coarse clock or, finer, the moment itself; a
// change after the reading is stamped no earlier. So a change at any time after the beginning
// counts and one before the check was made does not; only one while it waited for the clock may be
// named without having changed while the file was read. The folder must keep times to the
// nanosecond (a volume's tmpfs does; a file system with coarser times may stamp a later change
// earlier than the beginning).
class SourceReadCheck {
 public:
  // Begins once the coarse clock has passed this moment. `recorded`: files (paths below `root`, as
  // rclone names them) whose size and change time are taken then as well.
  SourceReadCheck(std::filesystem::path root, const std::vector<std::string>& recorded);

  // The moment the check began, on the coarse real-time clock.
  [[nodiscard]] const timespec& began() const { return began_; }

  // Whether `file` (a path below the root) changed since the check began. A name rclone gave a
  // symbolic link ("name.rclonelink") is looked up as the link.
  [[nodiscard]] bool changedSince(std::string_view file) const;

  // The size `file` had when the check began, where it was recorded then.
  [[nodiscard]] std::optional<std::uint64_t> recordedSize(std::string_view file) const;

  // The file below the root that rclone's name stands for; none for a name that would leave it.
  [[nodiscard]] static std::optional<std::filesystem::path> below(const std::filesystem::path& root,
                                                                  std::string_view file);

 private:
  struct State {
    std::uint64_t size = 0;
    std::int64_t changedSeconds = 0;
    std::uint32_t changedNanoseconds = 0;
    bool operator==(const State&) const = default;
  };
  [[nodiscard]] std::optional<State> stateOf(std::string_view file) const;

  std::filesystem::path root_;
  timespec began_{};
  std::map<std::string, std::optional<State>, std::less<>> recorded_;
};

}  // namespace tolvane
