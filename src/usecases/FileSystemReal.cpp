#include "usecases/FileSystem.h"

#include "util/SystemError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace tolvane {

namespace {

bool statFollowing(const std::string& path, struct stat& info) {
  return ::fstatat(AT_FDCWD, path.c_str(), &info, AT_NO_AUTOMOUNT) == 0;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool FileSystemReal::fileExists(const std::string& path) const {
  struct stat info {};
  return statFollowing(path, info);
}

bool FileSystemReal::isDirectory(const std::string& path) const {
  struct stat info {};
  return statFollowing(path, info) && S_ISDIR(info.st_mode);
}

bool FileSystemReal::isSymbolicLink(const std::string& path) const {
  struct stat info {};
  if (::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) return false;
  return S_ISLNK(info.st_mode);
}

std::vector<std::string> FileSystemReal::contentsOfDirectory(const std::string& path) const {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throwErrno("cannot list " + path);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    const int error = errno;
    ::close(fd);
    throwErrno(error, "cannot list " + path);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name(entry->d_name);
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  if (errno != 0) throwErrno("cannot list " + path);
  return names;
}

}  // namespace tolvane
