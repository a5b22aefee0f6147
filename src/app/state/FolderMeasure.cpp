/*
 * Tells whether a folder holds anything to keep and adds up the sizes of its regular files.
 * measureFolder asks folderHasContent first and walks the tree only after a yes.
 */
#include "app/state/FolderMeasure.h"

#include "core/model/Volume.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tolvane::app {

bool folderHasContent(const std::string& path) {
  std::error_code error;
  if (path.empty() || !fs::is_directory(path, error)) return false;
  fs::directory_iterator it(path, error);
  if (error) return false;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return false;
    if (!Volume::shouldIgnoreFile(it->path().filename().string())) return true;
  }
  return false;
}

FolderMeasure measureFolder(const std::string& path, std::stop_token stop) {
  FolderMeasure measure;
  measure.hasContent = folderHasContent(path);
  if (!measure.hasContent) return measure;
  std::error_code error;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error);
  if (error) return measure;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    // The stop request is polled once per entry, so the sum returned may be partial.
    if (error || stop.stop_requested()) break;
    const fs::directory_entry& entry = *it;
    // Describes the entry itself, not a link's target, so a link to a file fails the regular-file
    // test below and adds nothing.
    const auto status = entry.symlink_status(error);
    if (error) {
      error.clear();
      continue;
    }
    if (Volume::shouldIgnoreFile(entry.path().filename().string())) {
      // Skipping the entry is not enough: without this the next increment would descend into the
      // ignored directory and count its files.
      if (fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    const auto size = entry.file_size(error);
    if (error) {
      error.clear();
      continue;
    }
    measure.bytes += static_cast<std::int64_t>(size);
  }
  return measure;
}

}  // namespace tolvane::app
