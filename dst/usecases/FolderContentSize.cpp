/*
 * Walks a folder tree with error codes, so one unreadable item does not end the sum, and adds up
 * the sizes of the regular files.
 */
#include "usecases/FolderContentSize.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tolvane::FolderContentSize {

std::int64_t bytes(const std::string& path) {
  std::error_code error;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error);
  if (error) return 0;
  std::int64_t total = 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    const auto status = entry.symlink_status(error);
    if (error) {
      error.clear();
      continue;
    }
    if (!name.empty() && name.front() == '.') {
      // Skipping the entry alone would still descend into it: for ".cache/data" the pending
      // recursion has to be cancelled too, or "data" would be counted.
      if (fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    const auto size = entry.file_size(error);
    if (error) {
      error.clear();
      continue;
    }
    total += static_cast<std::int64_t>(size);
  }
  return total;
}

}  // namespace tolvane::FolderContentSize
