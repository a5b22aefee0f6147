#pragma once

#include <filesystem>

namespace tolvane {

// Marks that this process is inside an operation on the repository: a shared flock on the
// directory that holds the database, taken on construction. On destruction (after success and
// failure alike) it tries to turn the lock exclusive without waiting; when that works no other
// process is inside an operation, so an empty or absent "-wal" side file and the "-shm" side file
// are removed. The lock does not serialise operations; SQLite's own locking does that.
class RepositoryDirectoryLock {
 public:
  explicit RepositoryDirectoryLock(std::filesystem::path databasePath);
  ~RepositoryDirectoryLock();
  RepositoryDirectoryLock(const RepositoryDirectoryLock&) = delete;
  RepositoryDirectoryLock& operator=(const RepositoryDirectoryLock&) = delete;

  // The side files of a database: the path with "-wal" and "-shm" appended.
  [[nodiscard]] static std::filesystem::path walPath(const std::filesystem::path& databasePath);
  [[nodiscard]] static std::filesystem::path shmPath(const std::filesystem::path& databasePath);

 private:
  std::filesystem::path databasePath_;
  int directoryFd_ = -1;
};

}  // namespace tolvane
