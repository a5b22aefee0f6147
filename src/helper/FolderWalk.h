#pragma once

#include "util/UniqueFd.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvane::helper {

enum class FolderWalkFailure {
  symbolicLink,  // a component is a symbolic link
  notDirectory,  // a component exists and is not a directory
  createFailed,  // a missing component could not be created (error says why)
  openFailed,    // a component could not be opened (error says why)
};

struct FolderWalk {
  platform::UniqueFd folder;  // O_PATH descriptor of the folder, when the walk succeeded
  platform::UniqueFd parent;  // O_PATH descriptor of the folder holding it (none for "/")
  std::optional<FolderWalkFailure> failure;
  int error = 0;                      // errno of createFailed and openFailed
  std::vector<std::string> created;   // folders this walk made, outermost first
};

// Opens an absolute path one component at a time from "/", each opened relative to the one
// before, so what is checked is what is held. Every component is opened with openat2
// RESOLVE_NO_SYMLINKS: a symbolic link anywhere fails the walk. With `createMissing` a missing
// component is made (mode 0755, with the thread's file access, so a caller's folders are the
// caller's) and opened.
[[nodiscard]] FolderWalk walkToFolder(const std::string& path, bool createMissing);

}  // namespace tolvane::helper
