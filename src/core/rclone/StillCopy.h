#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string_view>

namespace tolvane {

// How long a transfer looks for a moment in which a file that changed while rclone read it stays
// still, to copy it whole then (RCloneRunner::runSync).
struct StillCopyBounds {
  // Tries for one file, and how long after its first one a try may still begin.
  int tries = 5;
  std::chrono::milliseconds perFile{1000};
  // For all the files of one transfer: once spent, the rest are not tried, so a save that meets
  // hundreds of files that never stay still is held up for seconds, not minutes.
  std::chrono::milliseconds perTransfer{5000};

  bool operator==(const StillCopyBounds&) const = default;
};

enum class StillCopyResult {
  // The copy is in place.
  copied,
  // No try found the file still: nothing was written.
  neverStill,
  // No regular file of the folder by that name (gone, a link, a folder, reached through a link):
  // nothing was written.
  notAFile,
};

// Copies the regular file `file` (rclone's name for it, below the local folder `root`) to `to` in a
// moment when it stays still. A try opens the file without following a symbolic link anywhere below
// `root`, looks at it (size, modification and change times, inode), copies it beside `to` under the
// partial suffix and looks again, through the descriptor and through its name: only when all of it
// is unchanged is the copy renamed into place, with the mode bits a transfer carries and the
// modification time the file had, so a later transfer copies it again if it changes after that.
// A write stamps the file's times only as it begins, and not at all when the stamp would not
// change: a write under way at the first look shows in no later one. So a try first lets the file
// rest, unchanged, long enough for such a write to end: 5 ms, and for a large file, which a program
// writes in many calls, longer (10 ms a megabyte, at most 500 ms), so that a program that pauses
// between two of them is not taken for one that finished (one that pauses for longer still is).
// The file rests as long as the largest it was seen at, `sizeHint` (the size it was read at)
// included: one a program has just emptied to write it again is no small file; an empty one rests
// 100 ms at least. It is looked at
// every millisecond while it rests. A change seen while it rests, while it is copied or through its
// name ends a try, and the next begins with the file as it is then (its rest starts at that change;
// a name that leads to another file by then leads the next try to that one). Tries begin until
// `tries` were made or `deadline` has passed. `root` may be any path of a local folder this process
// can open (relative, or "/proc/self/fd/N"). Throws std::system_error when `root` cannot be opened
// or the copy cannot be written, OperationCancelled when `stop` is requested.
StillCopyResult copyWhileStill(const std::filesystem::path& root, std::string_view file,
                               const std::filesystem::path& to, int tries,
                               std::chrono::steady_clock::time_point deadline, std::stop_token stop,
                               std::uintmax_t sizeHint = 0);

// The still copies of one transfer, within StillCopyBounds.
class StillCopies {
 public:
  StillCopies(const StillCopyBounds& bounds, std::stop_token stop);
  // copyWhileStill within what is left of the bounds: none when the transfer's time is spent.
  StillCopyResult copy(const std::filesystem::path& root, std::string_view file, const std::filesystem::path& to,
                       std::uintmax_t sizeHint = 0);
  // How many files were copied so.
  [[nodiscard]] int copied() const { return copied_; }

 private:
  StillCopyBounds bounds_;
  std::chrono::steady_clock::time_point transferDeadline_;
  std::stop_token stop_;
  int copied_ = 0;
};

}  // namespace tolvane
