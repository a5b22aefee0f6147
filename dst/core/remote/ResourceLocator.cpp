/*
 * Lists candidate resource folders for an executable without checking that they exist, which is
 * left to the caller. The order of insertion is the order of preference.
 */
#include "core/remote/ResourceLocator.h"

#include "core/model/BuildSettings.h"

#include <fstream>
#include <string>
#include <system_error>

namespace tolvane::ResourceLocator {
namespace fs = std::filesystem;

std::optional<fs::path> sourceDirectoryOfBuildTree(const fs::path& start) {
  static constexpr std::string_view kHomeKey = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (fs::path folder = start; !folder.empty(); folder = folder.parent_path()) {
    std::ifstream cache(folder / "CMakeCache.txt");
    if (cache) {
      std::string line;
      while (std::getline(cache, line)) {
        if (line.starts_with(kHomeKey) && line.size() > kHomeKey.size()) return fs::path(line.substr(kHomeKey.size()));
      }
      // The nearest CMakeCache.txt that opens ends the search, even when it lacks the key; folders
      // further up are not tried.
      return std::nullopt;
    }
    // The parent of a root path is the root itself, so without this stop the loop would never end.
    if (folder == folder.root_path()) break;
  }
  return std::nullopt;
}

std::vector<fs::path> resourceDirectories(const fs::path& executable, std::string_view installedResourceDir) {
  std::vector<fs::path> directories;
  if (!executable.empty()) {
    // For /opt/x/bin/tool the first two candidates are /opt/x/share/tolvane and
    // /opt/x/bin/resources.
    const fs::path folder = executable.parent_path();
    directories.push_back(folder.parent_path() / "share" / "tolvane");
    directories.push_back(folder / "resources");
    if (const auto source = sourceDirectoryOfBuildTree(folder)) directories.push_back(*source / "resources");
  }
  if (!installedResourceDir.empty()) directories.emplace_back(installedResourceDir);
  return directories;
}

std::vector<fs::path> resourceDirectories() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  // If the link cannot be read, the empty path leaves the install prefix's folder as the only
  // candidate.
  return resourceDirectories(error ? fs::path() : executable, EnvironmentVariables::RESOURCE_DIR);
}

}  // namespace tolvane::ResourceLocator
