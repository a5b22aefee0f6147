#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace tolvane::app {

// What a new volume takes over from its folder: whether there is anything to keep and how many
// bytes it holds.
struct FolderMeasure {
  bool hasContent = false;
  std::int64_t bytes = 0;

  bool operator==(const FolderMeasure&) const = default;
};

// Blocking (it walks the whole tree): called off the main executor. Ends early, with what it has
// counted, once `stop` is requested.
using FolderMeasurer = std::function<FolderMeasure(const std::string& path, std::stop_token stop)>;

// The folder has content to preserve: it is a directory (a symbolic link to one counts) with at
// least one immediate entry that Volume::shouldIgnoreFile does not skip, hidden entries included.
// A folder that cannot be listed has none.
[[nodiscard]] bool folderHasContent(const std::string& path);

// The bytes of regular files below the folder (apparent sizes, symbolic links neither followed nor
// counted), skipping at every level only the entries Volume::shouldIgnoreFile skips, so hidden
// content (a large ".git") counts as the copy into the volume will carry it. Unreadable items are
// skipped. `hasContent` as folderHasContent; no bytes are counted without content.
[[nodiscard]] FolderMeasure measureFolder(const std::string& path, std::stop_token stop = {});

}  // namespace tolvane::app
