#pragma once

#include <string_view>

namespace tolvane::frontend {

// What the app's approval of outside unmounts shares with the helper: the text the helper gives
// when it refuses an unmount the user did not approve.
extern const std::string_view kDissentText;

// The source name of our tmpfs mounts in the mount table.
extern const std::string_view kVolumeMountSource;

}  // namespace tolvane::frontend
