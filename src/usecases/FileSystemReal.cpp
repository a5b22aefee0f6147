/*
 * Answers path queries with direct system calls and keeps nothing between them, so a result holds
 * only for the moment of the call. The yes/no queries turn a failed stat, whatever its cause, into
 * false; listing throws, and examining hands the cause back through its error argument. The stat
 * calls ask the kernel not to trigger an automount on the last path component.
 */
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

FileItem::Kind kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return FileItem::Kind::directory;
  if (S_ISREG(mode)) return FileItem::Kind::regularFile;
  if (S_ISLNK(mode)) return FileItem::Kind::symbolicLink;
  return FileItem::Kind::other;
}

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

std::vector<std::string> FileSystemReal::contentsOfDirectory(const std::string& path, std::size_t limit) const {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throwErrno("cannot list " + path);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    // Until fdopendir succeeds the descriptor is still ours to close, and close may overwrite
    // errno, so the cause is saved first.
    const int error = errno;
    ::close(fd);
    throwErrno(error, "cannot list " + path);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it is
  // cleared before each call. A limit of 0 gives an empty list.
  errno = 0;
  while (names.size() < limit) {
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string name(entry->d_name);
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  if (errno != 0) throwErrno("cannot list " + path);
  return names;
}

std::optional<FileItem> FileSystemReal::examine(const std::string& path, std::error_code& error) const {
  error.clear();
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &info) !=
      0) {
    error = lastErrno();
    return std::nullopt;
  }
  FileItem item;
  item.kind = kindOf(info.stx_mode);
  item.deviceMajor = info.stx_dev_major;
  item.deviceMinor = info.stx_dev_minor;
  item.inode = info.stx_ino;
  // The bit is set only when a birth time was filled in; 2 s and 5 ns become 2'000'000'005.
  if (info.stx_mask & STATX_BTIME) {
    item.birthTimeNanoseconds = static_cast<std::int64_t>(info.stx_btime.tv_sec) * 1'000'000'000 + info.stx_btime.tv_nsec;
  }
  // The mask tells whether the attribute is supported here at all; without that, the flag itself
  // means nothing.
  item.automountTrigger = (info.stx_attributes_mask & STATX_ATTR_AUTOMOUNT) != 0 &&
                          (info.stx_attributes & STATX_ATTR_AUTOMOUNT) != 0;
  return item;
}

}  // namespace tolvane
