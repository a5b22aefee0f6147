#pragma once

#include <string>

namespace tolvane {

// Shows an item in the file browser. Returns at once; the showing happens afterwards and its
// outcome is not reported.
class FileRevealing {
 public:
  virtual ~FileRevealing() = default;
  virtual void reveal(const std::string& path) = 0;

 protected:
  FileRevealing() = default;
  FileRevealing(const FileRevealing&) = default;
  FileRevealing& operator=(const FileRevealing&) = default;
};

}  // namespace tolvane
