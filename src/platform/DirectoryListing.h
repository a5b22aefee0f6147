#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace tolvane::platform {

// One entry of a folder as the listing gives it: its name, its kind where the file system tells
// (a DT_* value; DT_UNKNOWN where it does not, and then only a stat says) and its inode number.
struct ListedEntry {
  std::string_view name;
  unsigned char type;
  ino_t inode;
};

// The whole listing of an open folder, read with getdents64 into one growing buffer (tens of
// kilobytes at a time), without the "." and ".." entries. The names point into the listing, so
// they are valid until the next `read` or the listing's end. One listing may read folder after
// folder, keeping its buffer; unlike a DIR stream it needs no second descriptor.
class DirectoryListing {
 public:
  // Lists `folder` from its first entry (the descriptor's offset is set back to the start first).
  // Returns false with errno set when the folder cannot be listed whole; the entries are then
  // those read before the error.
  bool read(int folder);

  [[nodiscard]] const std::vector<ListedEntry>& entries() const { return entries_; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
  std::vector<ListedEntry> entries_;
};

}  // namespace tolvane::platform
