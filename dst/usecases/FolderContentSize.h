#pragma once

#include <cstdint>
#include <string>

namespace tolvane {

// How many bytes of regular files a folder holds. Hidden items (names starting with ".") and
// everything inside hidden folders are left out, so a volume's ".fseventsd" and the like do not
// count; symbolic links are neither followed nor counted. Blocking (it walks the whole tree): run
// it off the main executor.
namespace FolderContentSize {

// Unreadable items are skipped; a missing folder gives 0.
[[nodiscard]] std::int64_t bytes(const std::string& path);

}  // namespace FolderContentSize
}  // namespace tolvane
