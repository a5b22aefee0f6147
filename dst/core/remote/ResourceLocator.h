#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvane {

// Where the programs' read-only resources (RemoteProviders.json, ...) are, in the order they are
// tried: the install data folder beside the running executable ("<exe>/../share/tolvane"), a
// "resources" folder next to it, the source tree's "resources" when the executable runs from a
// CMake build tree (found through the tree's CMakeCache.txt), and the data folder of this build's
// install prefix.
namespace ResourceLocator {

// The candidates for an executable at `executable` (no file-system access but reading a build
// tree's CMakeCache.txt); `installedResourceDir` is the install prefix's folder.
[[nodiscard]] std::vector<std::filesystem::path> resourceDirectories(const std::filesystem::path& executable,
                                                                     std::string_view installedResourceDir);
// The same for this process (its /proc/self/exe) and this build's install prefix.
[[nodiscard]] std::vector<std::filesystem::path> resourceDirectories();

// The source folder a build tree was configured from: the first folder on the way up from
// `start` that holds a CMakeCache.txt naming its CMAKE_HOME_DIRECTORY.
[[nodiscard]] std::optional<std::filesystem::path> sourceDirectoryOfBuildTree(const std::filesystem::path& start);

}  // namespace ResourceLocator
}  // namespace tolvane
