#include "util/PrivateDirectory.h"

#include <sys/stat.h>

#include <cerrno>

namespace tolvane {

std::error_code createPrivateDirectories(const std::filesystem::path& directory) {
  if (directory.empty()) return {};
  struct stat info {};
  if (::stat(directory.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
  }
  if (const auto error = createPrivateDirectories(directory.parent_path())) return error;
  // Another process may make the same folder at the same moment.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  return {};
}

}  // namespace tolvane
