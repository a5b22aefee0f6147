#include "core/persistence/RepositoryDirectoryLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {
namespace {

// Creates the directory and its missing parents; new folders are for the user only. Failures are
// left to the open that follows.
void makeDirectory(const std::filesystem::path& directory) {
  if (directory.empty()) return;
  struct stat info {};
  if (::stat(directory.c_str(), &info) == 0) return;
  makeDirectory(directory.parent_path());
  ::mkdir(directory.c_str(), 0700);
}

}  // namespace

std::filesystem::path RepositoryDirectoryLock::walPath(const std::filesystem::path& databasePath) {
  return std::filesystem::path(databasePath.string() + "-wal");
}

std::filesystem::path RepositoryDirectoryLock::shmPath(const std::filesystem::path& databasePath) {
  return std::filesystem::path(databasePath.string() + "-shm");
}

RepositoryDirectoryLock::RepositoryDirectoryLock(std::filesystem::path databasePath)
    : databasePath_(std::move(databasePath)) {
  const std::filesystem::path directory =
      databasePath_.parent_path().empty() ? std::filesystem::path(".") : databasePath_.parent_path();
  makeDirectory(directory);
  // Without a descriptor the operation runs unlocked and nothing is cleaned up afterwards.
  directoryFd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd_ < 0) return;
  while (::flock(directoryFd_, LOCK_SH) != 0 && errno == EINTR) {
  }
}

RepositoryDirectoryLock::~RepositoryDirectoryLock() {
  if (directoryFd_ < 0) return;
  if (::flock(directoryFd_, LOCK_EX | LOCK_NB) == 0) {
    const std::filesystem::path wal = walPath(databasePath_);
    struct stat info {};
    const bool walHoldsData = ::stat(wal.c_str(), &info) == 0 && info.st_size != 0;
    if (!walHoldsData) {
      ::unlink(wal.c_str());
      ::unlink(shmPath(databasePath_).c_str());
    }
  }
  ::close(directoryFd_);
}

}  // namespace tolvane
