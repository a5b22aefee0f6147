#include "core/persistence/ContainerFileOperations.h"

#include "util/FileIO.h"
#include "util/SystemError.h"
#include "util/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>
#include <system_error>

namespace tolvane {
namespace {

// Opens `name` in `parent` as a directory, never through a symlink; -1 with errno otherwise.
int openDirectoryAt(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Unlinks whatever is not a directory in the open directory `fd` and answers the names of its
// subdirectories, which the caller removes one by one.
std::vector<std::string> unlinkFilesIn(int fd, const std::string& shownAs) {
  const int listFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listFd < 0) throwErrno("cannot list " + shownAs);
  DIR* directory = ::fdopendir(listFd);
  if (!directory) {
    const int error = errno;
    ::close(listFd);
    throwErrno(error, "cannot list " + shownAs);
  }
  std::vector<std::pair<std::string, unsigned char>> entries;
  errno = 0;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != "..") entries.emplace_back(entryName, entry->d_type);
  }
  const int listError = errno;
  ::closedir(directory);
  if (listError != 0) throwErrno(listError, "cannot list " + shownAs);

  std::vector<std::string> subdirectories;
  for (auto& [name, type] : entries) {
    if (type == DT_UNKNOWN) {
      struct stat info{};
      if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) type = DT_DIR;
    }
    if (type == DT_DIR) {
      subdirectories.push_back(std::move(name));
      continue;
    }
    if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    // Replaced by a directory since the listing.
    if (errno == EISDIR) {
      subdirectories.push_back(std::move(name));
      continue;
    }
    throwErrno("cannot remove " + shownAs + "/" + name);
  }
  return subdirectories;
}

// A directory on the way down: its name in its parent, its identity, and the subdirectories still
// to remove. Only names are kept, no descriptor, so no depth runs out of descriptors; the way back
// up goes through "..", checked against the identity seen on the way down.
struct Level {
  std::string name;
  dev_t device;
  ino_t inode;
  std::vector<std::string> subdirectories;
  std::size_t shownLength;  // of the shown path before this level's name was added
};

Level enter(const platform::UniqueFd& directory, std::string name, const std::string& shownAs) {
  struct stat info{};
  if (::fstat(directory.get(), &info) != 0) throwErrno("cannot inspect " + shownAs);
  return Level{std::move(name), info.st_dev, info.st_ino, unlinkFilesIn(directory.get(), shownAs), 0};
}

void removeDirectoryAt(int parent, const std::string& name, const std::string& shownAs) {
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) throwErrno("cannot remove " + shownAs);
}

// Removes `name` inside the open directory `topParent` without following symlinks: a directory is
// emptied depth first, holding one descriptor at a time; anything else is unlinked.
void removeAt(int topParent, const std::string& topName, const std::filesystem::path& top) {
  std::string shown = top.string();  // the path of the current directory, for error texts
  platform::UniqueFd current(openDirectoryAt(topParent, topName.c_str()));
  if (!current) {
    if (errno == ENOTDIR || errno == ELOOP) {
      if (::unlinkat(topParent, topName.c_str(), 0) != 0 && errno != ENOENT) throwErrno("cannot remove " + shown);
      return;
    }
    if (errno == ENOENT) return;
    throwErrno("cannot open " + shown);
  }
  std::vector<Level> levels;
  levels.push_back(enter(current, topName, shown));
  while (levels.size() > 1 || !levels.back().subdirectories.empty()) {
    if (!levels.back().subdirectories.empty()) {
      std::string child = std::move(levels.back().subdirectories.back());
      levels.back().subdirectories.pop_back();
      const std::size_t shownLength = shown.size();
      shown += '/';
      shown += child;
      platform::UniqueFd next(openDirectoryAt(current.get(), child.c_str()));
      if (!next) {
        // Replaced by a file or a link since the listing: remove it as itself.
        if (errno == ENOTDIR || errno == ELOOP) {
          if (::unlinkat(current.get(), child.c_str(), 0) != 0 && errno != ENOENT) throwErrno("cannot remove " + shown);
        } else if (errno != ENOENT) {
          throwErrno("cannot open " + shown);
        }
        shown.resize(shownLength);
        continue;
      }
      current = std::move(next);
      levels.push_back(enter(current, std::move(child), shown));
      levels.back().shownLength = shownLength;
      continue;
    }
    // Everything below this directory is gone: back to its parent, then remove it there.
    platform::UniqueFd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) throwErrno("cannot open the folder above " + shown);
    struct stat info{};
    if (::fstat(parent.get(), &info) != 0) throwErrno("cannot inspect the folder above " + shown);
    const Level& above = levels[levels.size() - 2];
    if (info.st_dev != above.device || info.st_ino != above.inode) {
      throwErrno(ESTALE, "cannot remove " + shown + ": it was moved while it was being removed");
    }
    current = std::move(parent);
    removeDirectoryAt(current.get(), levels.back().name, shown);
    shown.resize(levels.back().shownLength);
    levels.pop_back();
  }
  current.reset();
  removeDirectoryAt(topParent, topName, shown);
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
    if (error != 0) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
  }

  void createDirectories(const std::filesystem::path& directory) override {
    const auto error = createPrivateDirectories(directory);
    if (error == std::errc::not_a_directory) throwErrno(ENOTDIR, "not a directory: " + directory.string());
    if (error) throwErrno(error.value(), "cannot create directory " + directory.string());
  }

  void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL) throwErrno("cannot move " + from.string() + " to " + to.string());
    // A file system without RENAME_NOREPLACE: check, then rename.
    if (exists(to)) throwErrno(EEXIST, "cannot move " + from.string() + " to " + to.string());
    if (::rename(from.c_str(), to.c_str()) != 0) throwErrno("cannot move " + from.string() + " to " + to.string());
  }

  void removeTree(const std::filesystem::path& given) override {
    // "a/b/" names the directory b, as "a/b" does.
    const std::filesystem::path path = given.has_filename() ? given : given.parent_path();
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") throwErrno(EINVAL, "cannot remove " + path.string());
    const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) throwErrno("cannot open " + parent.string());
    struct stat info{};
    if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      ::close(parentFd);
      throwErrno(error, "cannot remove " + path.string());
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
