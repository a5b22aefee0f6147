#pragma once

#include <string>
#include <vector>

namespace tolvane {

// The files of a volume that changed while a save read them, by path below the volume, sorted by
// what the saved copy holds of each. A save that names any of them is a partial one.
struct ChangingFiles {
  // The saved copy keeps a whole version read before (the one an earlier save left).
  std::vector<std::string> keptEarlierVersion;
  // No earlier version exists (a first save, a new file) or none can be kept (a remote store), or
  // the file only grew from it while it was read (a log a program appends to): the saved copy has
  // the file as it was read while it changed, which may be incomplete (a grown one holds the whole
  // earlier version as its start).
  std::vector<std::string> savedWhileChanging;

  [[nodiscard]] bool empty() const { return keptEarlierVersion.empty() && savedWhileChanging.empty(); }
  bool operator==(const ChangingFiles&) const = default;
};

}  // namespace tolvane
