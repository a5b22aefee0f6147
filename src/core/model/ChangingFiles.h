#pragma once

#include <string>
#include <vector>

namespace tolvane {

// The files of a volume that changed while a save read them, by path below the volume, sorted by
// what the saved copy holds of each. A save that names any of them is a partial one. Held in memory
// only (a save's outcome, the runtime's last save): nothing stores it or sends it to another program.
struct ChangingFiles {
  // The saved copy keeps a whole version read before (the one an earlier save left).
  std::vector<std::string> keptEarlierVersion;
  // No earlier version exists (a first save, a new file) or none can be kept (a remote store): the
  // saved copy has the file as it was read while it changed, which may be incomplete.
  std::vector<std::string> savedWhileChanging;
  // The file only grew from the earlier version while it was read (a log a program appends to):
  // the saved copy has it as it was read, which holds the whole earlier version as its start.
  // (Initialised, so a brace list of the first two alone leaves it empty without a warning.)
  std::vector<std::string> grewWhileSaved{};

  [[nodiscard]] bool empty() const {
    return keptEarlierVersion.empty() && savedWhileChanging.empty() && grewWhileSaved.empty();
  }
  bool operator==(const ChangingFiles&) const = default;
};

}  // namespace tolvane
