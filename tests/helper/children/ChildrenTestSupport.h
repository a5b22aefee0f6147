#pragma once

#include "support/TempDir.h"

#include <string>
#include <string_view>

namespace tolvane::helper {

// A fresh folder, removed afterwards, whose path the tests join as text (the helper's own calls
// take paths as strings).
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tolvane-children") : dir_(prefix), path_(dir_.path().string()) {}

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  test::TempDir dir_;
  std::string path_;
};

}  // namespace tolvane::helper
