#include "core/rclone/FolderModes.h"

#include "core/model/Volume.h"
#include "core/rclone/RCloneArguments.h"
#include "observability/Log.h"
#include "util/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tolvane::FolderModes {
namespace {

LoggerPtr log() { return Log::shared()->tagged("FolderModes"); }

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What the transfer's filters leave in a listing.
bool isCarried(std::string_view name) {
  return name != "." && name != ".." && !Volume::shouldIgnoreFile(name) &&
         !name.ends_with(RCloneArguments::partialSuffix);
}

std::vector<std::string> carriedNames(int folder) {
  std::vector<std::string> names;
  const int listing = ::dup(folder);
  if (listing < 0) return names;
  DIR* stream = ::fdopendir(listing);
  if (stream == nullptr) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(stream)) {
    if (isCarried(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(stream);
  return names;
}

struct Walk {
  std::size_t changed = 0;
  std::size_t failed = 0;

  void folders(int source, int destination) {
    for (const auto& name : carriedNames(source)) {
      struct stat from {};
      struct stat to {};
      if (::fstatat(source, name.c_str(), &from, AT_SYMLINK_NOFOLLOW) != 0 ||
          ::fstatat(destination, name.c_str(), &to, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      const mode_t kind = from.st_mode & S_IFMT;
      if (kind != (to.st_mode & S_IFMT)) continue;
      const mode_t wanted = from.st_mode & kCarriedBits;
      if (kind == S_IFREG) {
        if ((to.st_mode & kCarriedBits) == wanted) continue;
        // Refuses a symbolic link swapped in since the look above instead of changing its target.
        if (::fchmodat(destination, name.c_str(), wanted, AT_SYMLINK_NOFOLLOW) == 0) {
          ++changed;
        } else {
          ++failed;
        }
      } else if (kind == S_IFDIR) {
        const platform::UniqueFd sourceChild(::openat(source, name.c_str(), kFolderFlags));
        const platform::UniqueFd destinationChild(::openat(destination, name.c_str(), kFolderFlags));
        if (!sourceChild.valid() || !destinationChild.valid()) {
          ++failed;
          continue;
        }
        folders(sourceChild.get(), destinationChild.get());
        // After its content: a folder without write or search permission would stop the walk below it.
        struct stat held {};
        if (::fstat(destinationChild.get(), &held) != 0 || (held.st_mode & kCarriedBits) == wanted) continue;
        if (::fchmod(destinationChild.get(), wanted) == 0) {
          ++changed;
        } else {
          ++failed;
        }
      }
    }
  }
};

constexpr mode_t kOwnerFolderBits = S_IRUSR | S_IWUSR | S_IXUSR;

std::size_t openFolder(int folder) {
  std::size_t changed = 0;
  for (const auto& name : carriedNames(folder)) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const mode_t kind = info.st_mode & S_IFMT;
    const mode_t needed = kind == S_IFDIR ? kOwnerFolderBits : kind == S_IFREG ? S_IWUSR : 0;
    if (needed == 0) continue;
    if ((info.st_mode & needed) != needed &&
        ::fchmodat(folder, name.c_str(), (info.st_mode & kCarriedBits) | needed, AT_SYMLINK_NOFOLLOW) == 0) {
      ++changed;
    }
    if (kind != S_IFDIR) continue;
    const platform::UniqueFd child(::openat(folder, name.c_str(), kFolderFlags));
    if (child.valid()) changed += openFolder(child.get());
  }
  return changed;
}

}  // namespace

std::size_t openForWriting(const std::filesystem::path& root) noexcept {
  const platform::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return 0;
  try {
    return openFolder(folder.get());
  } catch (const std::exception&) {
    return 0;
  }
}

void beforeTransfer(const StorageTarget& source, const StorageTarget& destination) noexcept {
  const auto* to = destination.asLocal();
  if (source.asLocal() == nullptr || to == nullptr) return;
  (void)openForWriting(to->path);
}

bool transferCarriesMetadata(const StorageTarget& source, const StorageTarget& destination) {
  return !source.isRemote() && destination.isRemote();
}

std::size_t carryModes(const std::filesystem::path& source, const std::filesystem::path& destination) noexcept {
  const platform::UniqueFd sourceRoot(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const platform::UniqueFd destinationRoot(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!sourceRoot.valid() || !destinationRoot.valid()) return 0;
  Walk walk;
  try {
    walk.folders(sourceRoot.get(), destinationRoot.get());
  } catch (const std::exception&) {
    // Out of memory while listing: the modes already set stay, the rest keeps rclone's defaults.
  }
  if (walk.failed > 0) {
    log()->warning("some file modes could not be carried over", LogPrivacy::private_,
                   {{"destination", destination.string()}, {"failed", static_cast<std::int64_t>(walk.failed)}});
  }
  return walk.changed;
}

void afterTransfer(const StorageTarget& source, const StorageTarget& destination) noexcept {
  const auto* from = source.asLocal();
  const auto* to = destination.asLocal();
  if (from == nullptr || to == nullptr) return;
  (void)carryModes(from->path, to->path);
}

}  // namespace tolvane::FolderModes
