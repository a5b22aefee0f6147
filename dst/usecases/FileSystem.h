#pragma once

#include <string>
#include <vector>

namespace tolvane {

// The file-system queries of the path validator, so its rules can be tried over a fake tree.
// May be called from any thread.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Something is there (a symbolic link is followed; a dangling one is nothing).
  [[nodiscard]] virtual bool fileExists(const std::string& path) const = 0;
  // A directory is there; a symbolic link to a directory counts.
  [[nodiscard]] virtual bool isDirectory(const std::string& path) const = 0;
  // The item itself is a symbolic link; false when it cannot be examined.
  [[nodiscard]] virtual bool isSymbolicLink(const std::string& path) const = 0;
  // The entry names, hidden ones included, without "." and "..". Throws std::system_error.
  [[nodiscard]] virtual std::vector<std::string> contentsOfDirectory(const std::string& path) const = 0;

 protected:
  FileSystem() = default;
  FileSystem(const FileSystem&) = default;
  FileSystem& operator=(const FileSystem&) = default;
};

// The real file system. No query triggers an automount.
class FileSystemReal final : public FileSystem {
 public:
  [[nodiscard]] bool fileExists(const std::string& path) const override;
  [[nodiscard]] bool isDirectory(const std::string& path) const override;
  [[nodiscard]] bool isSymbolicLink(const std::string& path) const override;
  [[nodiscard]] std::vector<std::string> contentsOfDirectory(const std::string& path) const override;
};

}  // namespace tolvane
