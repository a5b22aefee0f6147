#include "core/rclone/FolderModes.h"

#include "core/rclone/RCloneArguments.h"
#include "observability/Log.h"
#include "platform/ParallelWalk.h"
#include "util/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::FolderModes {
namespace {

LoggerPtr log() { return Log::shared()->tagged("FolderModes"); }

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What the transfer's filters leave in a listing.
bool isCarried(std::string_view name) { return name != "." && name != ".." && RCloneArguments::isCarried(name); }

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

// One folder of a walk: the destination's, with the source's counterpart when there is one.
struct ModeJob {
  platform::UniqueFd source;
  platform::UniqueFd destination;
  // The bits the destination folder itself gets once its entries are done; none for a root.
  std::optional<mode_t> bitsAfter;
};

struct Walk {
  const HeldModes& held;
  std::atomic<std::size_t> changed = 0;
  std::atomic<std::size_t> failed = 0;

  // The bits `to` should have: its own from before the transfer where `held` keeps them, else the
  // source's; none when it is to be left alone.
  [[nodiscard]] std::optional<mode_t> wanted(const struct stat& to, const struct stat* from) const {
    const auto kept = held.modes.find(identityOf(to));
    const bool sameKind = from != nullptr && (from->st_mode & S_IFMT) == (to.st_mode & S_IFMT);
    if (kept != held.modes.end() && (held.keepsExisting || !sameKind)) return kept->second;
    if (sameKind) return from->st_mode & kCarriedBits;
    return std::nullopt;
  }

  void setFolderBits(int folder, const std::optional<mode_t>& bits) {
    struct stat current {};
    if (!bits || ::fstat(folder, &current) != 0 || (current.st_mode & kCarriedBits) == *bits) return;
    if (::fchmod(folder, *bits) == 0) {
      ++changed;
    } else {
      ++failed;
    }
  }

  // `job.source` is not valid below a folder the source lacks.
  void folder(ModeJob& job, platform::ParallelWalk<ModeJob>& walk) {
    const int source = job.source.valid() ? job.source.get() : -1;
    const int destination = job.destination.get();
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
        platform::UniqueFd sourceChild(sourceFolder ? ::openat(source, name.c_str(), kFolderFlags) : -1);
        platform::UniqueFd destinationChild(::openat(destination, name.c_str(), kFolderFlags));
        if ((sourceFolder && !sourceChild.valid()) || !destinationChild.valid()) {
          ++failed;
          continue;
        }
        // Nothing below a folder the source lacks can change but what `held` lists.
        if (sourceFolder || !held.modes.empty()) {
          walk.descend(ModeJob{std::move(sourceChild), std::move(destinationChild), bits});
        } else {
          setFolderBits(destinationChild.get(), bits);
        }
      }
    }
    // After its content: a folder without write or search permission would stop the walk below it.
    setFolderBits(destination, job.bitsAfter);
  }
};

constexpr mode_t kOwnerFolderBits = S_IRUSR | S_IWUSR | S_IXUSR;

struct OpenJob {
  platform::UniqueFd folder;
};

struct Opening {
  explicit Opening(HeldModes* heldModes) : held(heldModes) {}

  HeldModes* held;
  std::mutex heldMutex;
  std::atomic<std::size_t> changed = 0;

  void folder(OpenJob& job, platform::ParallelWalk<OpenJob>& walk) {
    const int folder = job.folder.get();
    std::vector<std::pair<std::pair<dev_t, ino_t>, mode_t>> recorded;
    for (const auto& name : carriedNames(folder)) {
      struct stat info {};
      if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const mode_t kind = info.st_mode & S_IFMT;
      const mode_t needed = kind == S_IFDIR ? kOwnerFolderBits : kind == S_IFREG ? S_IWUSR : 0;
      if (needed == 0) continue;
      const bool opens = (info.st_mode & needed) != needed;
      if (held != nullptr && (opens || held->keepsExisting)) {
        recorded.emplace_back(identityOf(info), info.st_mode & kCarriedBits);
      }
      if (opens && ::fchmodat(folder, name.c_str(), (info.st_mode & kCarriedBits) | needed, AT_SYMLINK_NOFOLLOW) == 0) {
        ++changed;
      }
      if (kind != S_IFDIR) continue;
      platform::UniqueFd child(::openat(folder, name.c_str(), kFolderFlags));
      if (child.valid()) walk.descend(OpenJob{std::move(child)});
    }
    if (recorded.empty()) return;
    std::lock_guard lock(heldMutex);
    for (const auto& [identity, bits] : recorded) held->modes[identity] = bits;
  }
};

}  // namespace

std::size_t openForWriting(const std::filesystem::path& root, HeldModes* held) noexcept {
  platform::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return 0;
  Opening opening(held);
  try {
    platform::ParallelWalk<OpenJob>::run(
        OpenJob{std::move(folder)},
        [&opening](OpenJob& job, platform::ParallelWalk<OpenJob>& walk) { opening.folder(job, walk); });
  } catch (const std::exception&) {
    // Out of memory while listing: what was opened stays open.
  }
  return opening.changed;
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
  platform::UniqueFd sourceRoot(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  platform::UniqueFd destinationRoot(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!destinationRoot.valid() || (!sourceRoot.valid() && held.modes.empty())) return 0;
  Walk walk{held};
  try {
    platform::ParallelWalk<ModeJob>::run(
        ModeJob{std::move(sourceRoot), std::move(destinationRoot), std::nullopt},
        [&walk](ModeJob& job, platform::ParallelWalk<ModeJob>& parallel) { walk.folder(job, parallel); });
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
