#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tolvane {

// An item on disk as it is: a final symbolic link is the link, not what it points at.
struct FileItem {
  enum class Kind { directory, regularFile, symbolicLink, other };

  Kind kind = Kind::other;
  // Which item it is: a folder keeps these through a rename or a move within its file system.
  std::uint32_t deviceMajor = 0;
  std::uint32_t deviceMinor = 0;
  std::uint64_t inode = 0;
  // Nanoseconds since the epoch, where the file system keeps a birth time: a new item that was
  // given the inode number of a deleted one has another.
  std::optional<std::int64_t> birthTimeNanoseconds;
  // An automount point not mounted yet: looking inside it would mount something.
  bool automountTrigger = false;

  bool operator==(const FileItem&) const = default;
};

// What the use cases read on disk (the path validator, the bookmark search, the lifecycle steps'
// markers), so their rules can be tried over a fake tree, faults included. May be called from any
// thread.
class FileSystem {
 public:
  static constexpr std::size_t kAllEntries = std::numeric_limits<std::size_t>::max();

  virtual ~FileSystem() = default;

  // Something is there (a symbolic link is followed; a dangling one is nothing).
  [[nodiscard]] virtual bool fileExists(const std::string& path) const = 0;
  // A directory is there; a symbolic link to a directory counts.
  [[nodiscard]] virtual bool isDirectory(const std::string& path) const = 0;
  // The item itself is a symbolic link; false when it cannot be examined.
  [[nodiscard]] virtual bool isSymbolicLink(const std::string& path) const = 0;
  // The entry names, hidden ones included, without "." and "..". Throws std::system_error.
  [[nodiscard]] std::vector<std::string> contentsOfDirectory(const std::string& path) const {
    return contentsOfDirectory(path, kAllEntries);
  }
  // As above, reading no more than `limit` names: a search through folders of any size stays
  // bounded.
  [[nodiscard]] virtual std::vector<std::string> contentsOfDirectory(const std::string& path,
                                                                     std::size_t limit) const = 0;
  // The item at `path` without following a final symbolic link or triggering an automount; none,
  // and `error` set (ENOENT or ENOTDIR when nothing is there), when it cannot be examined.
  [[nodiscard]] virtual std::optional<FileItem> examine(const std::string& path, std::error_code& error) const = 0;

 protected:
  FileSystem() = default;
  FileSystem(const FileSystem&) = default;
  FileSystem& operator=(const FileSystem&) = default;
};

// The real file system. No query triggers an automount, except listing an automount point.
class FileSystemReal final : public FileSystem {
 public:
  using FileSystem::contentsOfDirectory;

  [[nodiscard]] bool fileExists(const std::string& path) const override;
  [[nodiscard]] bool isDirectory(const std::string& path) const override;
  [[nodiscard]] bool isSymbolicLink(const std::string& path) const override;
  [[nodiscard]] std::vector<std::string> contentsOfDirectory(const std::string& path, std::size_t limit) const override;
  [[nodiscard]] std::optional<FileItem> examine(const std::string& path, std::error_code& error) const override;
};

}  // namespace tolvane
