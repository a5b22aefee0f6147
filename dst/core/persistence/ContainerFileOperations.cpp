/*
 * Implements the container file operations on POSIX calls and turns failures of the changing
 * operations into std::system_error, while the two queries answer false or nullopt instead. Tree
 * removal works through directory descriptors rather than full paths: removeTree opens the parent,
 * and removeAt then calls itself with the descriptor of each directory it enters. The path handed
 * down beside the descriptor serves error messages only. The one implementation holds no state and
 * is shared by all callers of live().
 */
#include "core/persistence/ContainerFileOperations.h"

#include "core/util/PrivateDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace tolvane {
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Removes `name` inside the open directory `parent` without following symlinks: a directory is
// opened with O_NOFOLLOW and emptied through its descriptor; anything else is unlinked.
void removeAt(int parent, const std::string& name, const std::filesystem::path& shownAs) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // With these flags a plain file or a symlink cannot be opened, so both arrive here and are
    // unlinked by name; a link's target stays untouched.
    if (errno == ENOTDIR || errno == ELOOP) {
      if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) fail(errno, "cannot remove " + shownAs.string());
      return;
    }
    // An entry that has vanished since it was listed already has the wanted result.
    if (errno == ENOENT) return;
    fail(errno, "cannot open " + shownAs.string());
  }
  DIR* directory = ::fdopendir(fd);
  if (!directory) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    fail(error, "cannot list " + shownAs.string());
  }
  // All names are collected before anything is deleted, so removals cannot disturb the running
  // listing.
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
  // the two apart.
  errno = 0;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.emplace_back(entryName);
  }
  const int listError = errno;
  // The stream now owns fd, so closedir releases both. It must stay open through the recursion,
  // because the children are removed relative to its descriptor.
  try {
    if (listError != 0) fail(listError, "cannot list " + shownAs.string());
    for (const auto& child : names) removeAt(::dirfd(directory), child, shownAs / child);
  } catch (...) {
    ::closedir(directory);
    throw;
  }
  ::closedir(directory);
  // Succeeds only once the directory is empty; an entry added after the listing makes this fail
  // with ENOTEMPTY.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    fail(errno, "cannot remove " + shownAs.string());
  }
}

class LiveContainerFileOperations final : public ContainerFileOperations {
 public:
  bool exists(const std::filesystem::path& path) const override {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
  }

  std::optional<std::vector<std::string>> entries(const std::filesystem::path& directory) const override {
    DIR* handle = ::opendir(directory.c_str());
    if (!handle) return std::nullopt;
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(handle)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    const int error = errno;
    ::closedir(handle);
    // A listing that broke off midway is dropped whole, so callers never take a partial one for
    // complete.
    if (error != 0) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
  }

  void createDirectories(const std::filesystem::path& directory) override {
    const auto error = createPrivateDirectories(directory);
    if (error == std::errc::not_a_directory) fail(ENOTDIR, "not a directory: " + directory.string());
    if (error) fail(error.value(), "cannot create directory " + directory.string());
  }

  void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    // Only EINVAL leads on to the fallback; an occupied target, for one, is reported here as
    // EEXIST.
    if (errno != EINVAL) fail(errno, "cannot move " + from.string() + " to " + to.string());
    // A file system without RENAME_NOREPLACE: check, then rename.
    if (exists(to)) fail(EEXIST, "cannot move " + from.string() + " to " + to.string());
    if (::rename(from.c_str(), to.c_str()) != 0) fail(errno, "cannot move " + from.string() + " to " + to.string());
  }

  void removeTree(const std::filesystem::path& given) override {
    // "a/b/" names the directory b, as "a/b" does.
    const std::filesystem::path path = given.has_filename() ? given : given.parent_path();
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string name = path.filename().string();
    // The last component must name an entry inside its parent: "/" gives an empty name, and "a/.."
    // gives "..", so both are refused with EINVAL.
    if (name.empty() || name == "." || name == "..") fail(EINVAL, "cannot remove " + path.string());
    const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) fail(errno, "cannot open " + parent.string());
    struct stat info{};
    // removeAt accepts a missing entry silently, so this check is what makes a missing top-level
    // path fail with ENOENT.
    if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      ::close(parentFd);
      fail(error, "cannot remove " + path.string());
    }
    try {
      removeAt(parentFd, name, path);
    } catch (...) {
      ::close(parentFd);
      throw;
    }
    ::close(parentFd);
  }
};

}  // namespace

ContainerFileOperations& ContainerFileOperations::live() {
  static LiveContainerFileOperations operations;
  return operations;
}

}  // namespace tolvane
