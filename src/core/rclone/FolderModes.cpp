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
#include <optional>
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

std::pair<dev_t, ino_t> identityOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

struct Walk {
  const HeldModes& held;
  std::size_t changed = 0;
  std::size_t failed = 0;

  // The bits `to` should have: its own from before the transfer where `held` keeps them, else the
  // source's; none when it is to be left alone.
  [[nodiscard]] std::optional<mode_t> wanted(const struct stat& to, const struct stat* from) const {
    const auto kept = held.modes.find(identityOf(to));
    const bool sameKind = from != nullptr && (from->st_mode & S_IFMT) == (to.st_mode & S_IFMT);
    if (kept != held.modes.end() && (held.keepsExisting || !sameKind)) return kept->second;
    if (sameKind) return from->st_mode & kCarriedBits;
    return std::nullopt;
  }

  // `source` is -1 below a folder the source lacks.
  void folders(int source, int destination) {
    for (const auto& name : carriedNames(destination)) {
      struct stat to {};
      if (::fstatat(destination, name.c_str(), &to, AT_SYMLINK_NOFOLLOW) != 0) continue;
      struct stat from {};
      const bool counterpart = source >= 0 && ::fstatat(source, name.c_str(), &from, AT_SYMLINK_NOFOLLOW) == 0;
      const auto bits = wanted(to, counterpart ? &from : nullptr);
      const mode_t kind = to.st_mode & S_IFMT;
      if (kind == S_IFREG) {
        if (!bits || (to.st_mode & kCarriedBits) == *bits) continue;
        // Refuses a symbolic link swapped in since the look above instead of changing its target.
        if (::fchmodat(destination, name.c_str(), *bits, AT_SYMLINK_NOFOLLOW) == 0) {
          ++changed;
        } else {
          ++failed;
        }
      } else if (kind == S_IFDIR) {
        const bool sourceFolder = counterpart && S_ISDIR(from.st_mode);
        const platform::UniqueFd sourceChild(sourceFolder ? ::openat(source, name.c_str(), kFolderFlags) : -1);
        const platform::UniqueFd destinationChild(::openat(destination, name.c_str(), kFolderFlags));
        if ((sourceFolder && !sourceChild.valid()) || !destinationChild.valid()) {
          ++failed;
          continue;
        }
        // Nothing below a folder the source lacks can change but what `held` lists.
        if (sourceFolder || !held.modes.empty()) folders(sourceChild.valid() ? sourceChild.get() : -1,
                                                         destinationChild.get());
        // After its content: a folder without write or search permission would stop the walk below it.
        struct stat current {};
        if (!bits || ::fstat(destinationChild.get(), &current) != 0 || (current.st_mode & kCarriedBits) == *bits) {
          continue;
        }
        if (::fchmod(destinationChild.get(), *bits) == 0) {
          ++changed;
        } else {
          ++failed;
        }
      }
    }
  }
};

constexpr mode_t kOwnerFolderBits = S_IRUSR | S_IWUSR | S_IXUSR;

std::size_t openFolder(int folder, HeldModes* held) {
  std::size_t changed = 0;
  for (const auto& name : carriedNames(folder)) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const mode_t kind = info.st_mode & S_IFMT;
    const mode_t needed = kind == S_IFDIR ? kOwnerFolderBits : kind == S_IFREG ? S_IWUSR : 0;
    if (needed == 0) continue;
    const bool opens = (info.st_mode & needed) != needed;
    if (held != nullptr && (opens || held->keepsExisting)) held->modes[identityOf(info)] = info.st_mode & kCarriedBits;
    if (opens && ::fchmodat(folder, name.c_str(), (info.st_mode & kCarriedBits) | needed, AT_SYMLINK_NOFOLLOW) == 0) {
      ++changed;
    }
    if (kind != S_IFDIR) continue;
    const platform::UniqueFd child(::openat(folder, name.c_str(), kFolderFlags));
    if (child.valid()) changed += openFolder(child.get(), held);
  }
  return changed;
}

}  // namespace

std::size_t openForWriting(const std::filesystem::path& root, HeldModes* held) noexcept {
  const platform::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return 0;
  try {
    return openFolder(folder.get(), held);
  } catch (const std::exception&) {
    return 0;
  }
}

HeldModes beforeTransfer(const StorageTarget& source, const StorageTarget& destination, bool keepsExisting) noexcept {
  HeldModes held;
  held.keepsExisting = keepsExisting;
  const auto* to = destination.asLocal();
  if (source.asLocal() == nullptr || to == nullptr) return held;
  (void)openForWriting(to->path, &held);
  return held;
}

bool transferCarriesMetadata(const StorageTarget& source, const StorageTarget& destination) {
  return !source.isRemote() && destination.isRemote();
}

std::size_t carryModes(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const HeldModes& held) noexcept {
  const platform::UniqueFd sourceRoot(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const platform::UniqueFd destinationRoot(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!destinationRoot.valid() || (!sourceRoot.valid() && held.modes.empty())) return 0;
  Walk walk{held};
  try {
    walk.folders(sourceRoot.valid() ? sourceRoot.get() : -1, destinationRoot.get());
  } catch (const std::exception&) {
    // Out of memory while listing: the modes already set stay, the rest keeps rclone's defaults.
  }
  if (walk.failed > 0) {
    log()->warning("some file modes could not be carried over", LogPrivacy::private_,
                   {{"destination", destination.string()}, {"failed", static_cast<std::int64_t>(walk.failed)}});
  }
  return walk.changed;
}

void afterTransfer(const StorageTarget& source, const StorageTarget& destination, const HeldModes& held) noexcept {
  const auto* from = source.asLocal();
  const auto* to = destination.asLocal();
  if (from == nullptr || to == nullptr) return;
  (void)carryModes(from->path, to->path, held);
}

}  // namespace tolvane::FolderModes
