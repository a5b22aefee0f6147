#pragma once

#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>
#include <string_view>

namespace tolvane::test {

// Writes `content` as the whole file, making its parent folders first.
inline void writeFile(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The whole file's bytes; empty when it cannot be read. A read error mid-file also gives empty:
// libstdc++'s filebuf throws it even with exceptions off (a /proc/<pid> file whose process exits
// while it is read fails with ESRCH).
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  try {
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

}  // namespace tolvane::test
