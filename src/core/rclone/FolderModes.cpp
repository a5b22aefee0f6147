#include "core/rclone/FolderModes.h"

#include "core/rclone/RCloneArguments.h"
#include "observability/Log.h"
#include "platform/DirectoryListing.h"
#include "platform/ParallelWalk.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::FolderModes {

void TreeModes::FolderEntries::add(std::string_view name, mode_t mode, Folder folder) {
  items_.push_back({static_cast<std::uint32_t>(names_.size()), static_cast<std::uint16_t>(name.size()), mode, folder});
  names_.append(name);
}

TreeModes::TreeModes() : folders_(1) {}

TreeModes::Folder TreeModes::reserve() {
  std::lock_guard lock(mutex_);
  folders_.emplace_back();
  return static_cast<Folder>(folders_.size() - 1);
}

namespace {

std::string_view nameIn(const std::string& names, std::uint32_t offset, std::uint16_t length) {
  return {names.data() + offset, length};
}

}  // namespace

void TreeModes::set(Folder folder, FolderEntries&& entries) {
  const auto before = [&entries](const FolderEntries::Item& a, const FolderEntries::Item& b) {
    return nameIn(entries.names_, a.nameOffset, a.nameLength) < nameIn(entries.names_, b.nameOffset, b.nameLength);
  };
  // A walk that compares sorted listings adds them in order already.
  if (!std::is_sorted(entries.items_.begin(), entries.items_.end(), before)) {
    std::sort(entries.items_.begin(), entries.items_.end(), before);
  }
  std::lock_guard lock(mutex_);
  folders_.at(folder) = std::move(entries);
}

std::size_t TreeModes::size(Folder folder) const { return folders_.at(folder).items_.size(); }

TreeModes::Entry TreeModes::at(Folder folder, std::size_t index) const {
  const FolderEntries& entries = folders_.at(folder);
  const auto& item = entries.items_.at(index);
  return {nameIn(entries.names_, item.nameOffset, item.nameLength), item.mode, item.folder};
}

std::optional<TreeModes::Entry> TreeModes::find(Folder folder, std::string_view name) const {
  const FolderEntries& entries = folders_.at(folder);
  const auto found = std::lower_bound(entries.items_.begin(), entries.items_.end(), name,
                                      [&](const FolderEntries::Item& item, std::string_view wanted) {
                                        return nameIn(entries.names_, item.nameOffset, item.nameLength) < wanted;
                                      });
  if (found == entries.items_.end() || nameIn(entries.names_, found->nameOffset, found->nameLength) != name) {
    return std::nullopt;
  }
  return Entry{name, found->mode, found->folder};
}

std::size_t TreeModes::entryCount() const {
  std::size_t count = 0;
  for (const auto& folder : folders_) count += folder.items_.size();
  return count;
}

namespace {

LoggerPtr log() { return Log::shared()->tagged("FolderModes"); }

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What the transfer's filters leave in a listing ("." and ".." are never listed).
bool isCarried(std::string_view name) { return RCloneArguments::isCarried(name); }

// The names a listing's views point into end with the listing; system calls want them
// NUL-terminated.
std::string nameText(std::string_view name) { return std::string(name); }

std::pair<dev_t, ino_t> identityOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

constexpr mode_t kKindAndCarriedBits = S_IFMT | kCarriedBits;

// One folder of a walk: the destination's, with the source's counterpart when there is one (held
// open, or a folder of the source's TreeModes).
struct ModeJob {
  platform::UniqueFd source;
  TreeModes::Folder knownSource = TreeModes::kNoFolder;
  platform::UniqueFd destination;
  // The bits the destination folder itself gets once its entries are done; none for a root.
  std::optional<mode_t> bitsAfter;
  // The destination folder's index in the TreeModes being kept.
  TreeModes::Folder kept = TreeModes::kNoFolder;
  // Its path below the destination ("" for the root), where files that changed are named.
  std::string path;
};

bool notBefore(const timespec& time, const timespec& moment) {
  return time.tv_sec > moment.tv_sec || (time.tv_sec == moment.tv_sec && time.tv_nsec >= moment.tv_nsec);
}

struct Walk {
  const HeldModes& held;
  const TreeModes* sourceModes = nullptr;
  // What the destination's modes are being kept in; none when they are not.
  TreeModes* keeping = nullptr;
  std::atomic<std::size_t> changed = 0;
  std::atomic<std::size_t> failed = 0;
  // Something was not seen or not changed: what is being kept is not the destination's whole truth.
  std::atomic<bool> incomplete = false;
  // A fresh destination: the carried bits rclone gives every file and every folder it creates,
  // from the first of each looked at (-1: none looked at yet).
  std::atomic<int> createdFileBits = -1;
  // CarryOptions::changedSince, and the files found so.
  std::optional<timespec> changedSince = std::nullopt;
  std::mutex changedMutex{};
  std::vector<std::string> changedOnBothSides{};

  bool fromRecord() const { return sourceModes != nullptr; }

  // The source's kind and carried bits for `name`; none where it has no such entry. With
  // `changedAt`, also when it changed (none from a record).
  std::optional<mode_t> sourceMode(const ModeJob& job, const std::string& name,
                                   std::optional<timespec>* changedAt = nullptr) const {
    if (fromRecord()) {
      if (job.knownSource == TreeModes::kNoFolder) return std::nullopt;
      const auto entry = sourceModes->find(job.knownSource, name);
      return entry ? std::optional<mode_t>(entry->mode) : std::nullopt;
    }
    struct stat from {};
    if (!job.source.valid() || ::fstatat(job.source.get(), name.c_str(), &from, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::nullopt;
    }
    if (changedAt != nullptr) *changedAt = from.st_ctim;
    return from.st_mode & kKindAndCarriedBits;
  }

  // Names the regular file `name` when both of its sides changed since `changedSince`.
  void lookAtChange(const ModeJob& job, std::string_view name, const struct stat& to,
                    const std::optional<timespec>& sourceChanged) {
    if (!changedSince || !sourceChanged || !notBefore(to.st_ctim, *changedSince) ||
        !notBefore(*sourceChanged, *changedSince)) {
      return;
    }
    std::string path = job.path.empty() ? std::string(name) : job.path + "/" + std::string(name);
    std::lock_guard lock(changedMutex);
    changedOnBothSides.push_back(std::move(path));
  }

  // The source's counterpart of the folder `name` for the job below it.
  void sourceChild(const ModeJob& job, const std::string& name, const TreeModes::Folder known, ModeJob& child,
                   bool& unreadable) const {
    if (fromRecord()) {
      child.knownSource = known;
      return;
    }
    child.source.reset(::openat(job.source.get(), name.c_str(), kFolderFlags));
    unreadable = !child.source.valid();
  }

  // The bits `to` should have: its own from before the transfer where `held` keeps them, else the
  // source's; none when it is to be left alone.
  [[nodiscard]] std::optional<mode_t> wanted(const struct stat& to, const std::optional<mode_t>& from) const {
    const auto kept = held.modes.find(identityOf(to));
    const bool sameKind = from && (*from & S_IFMT) == (to.st_mode & S_IFMT);
    if (kept != held.modes.end() && (held.keepsExisting || !sameKind)) return kept->second;
    if (sameKind) return *from & kCarriedBits;
    return std::nullopt;
  }

  void setFolderBits(int folder, const std::optional<mode_t>& bits) {
    struct stat current {};
    if (!bits || ::fstat(folder, &current) != 0 || (current.st_mode & kCarriedBits) == *bits) return;
    if (::fchmod(folder, *bits) == 0) {
      ++changed;
    } else {
      ++failed;
      incomplete = true;
    }
  }

  void chmodAt(int folder, const std::string& name, mode_t bits) {
    // Refuses a symbolic link swapped in since the look before instead of changing its target.
    if (::fchmodat(folder, name.c_str(), bits, AT_SYMLINK_NOFOLLOW) == 0) {
      ++changed;
    } else {
      ++failed;
      incomplete = true;
    }
  }

  // The destination listed: each entry looked at and given its source's bits.
  void folder(ModeJob& job, platform::ParallelWalk<ModeJob>& walk) {
    const int destination = job.destination.get();
    TreeModes::FolderEntries kept;
    platform::DirectoryListing listing;
    if (!listing.read(destination)) incomplete = true;
    for (const auto& entry : listing.entries()) {
      if (!isCarried(entry.name)) continue;
      const std::string name = nameText(entry.name);
      struct stat to {};
      if (::fstatat(destination, name.c_str(), &to, AT_SYMLINK_NOFOLLOW) != 0) {
        incomplete = true;
        continue;
      }
      std::optional<timespec> sourceChanged;
      const auto from = sourceMode(job, name, changedSince ? &sourceChanged : nullptr);
      const auto bits = wanted(to, from);
      const mode_t kind = to.st_mode & S_IFMT;
      mode_t after = to.st_mode & kKindAndCarriedBits;
      if (kind == S_IFREG) {
        if (from && S_ISREG(*from)) lookAtChange(job, entry.name, to, sourceChanged);
        if (bits && (to.st_mode & kCarriedBits) != *bits) {
          chmodAt(destination, name, *bits);
          after = kind | *bits;
        }
        if (keeping != nullptr) kept.add(entry.name, after);
      } else if (kind == S_IFDIR) {
        const bool sourceFolder = from && S_ISDIR(*from);
        ModeJob child;
        child.bitsAfter = bits;
        if (changedSince) child.path = job.path.empty() ? name : job.path + "/" + name;
        if (bits) after = kind | *bits;
        bool unreadable = false;
        if (sourceFolder) {
          const auto known = fromRecord() ? sourceModes->find(job.knownSource, name) : std::nullopt;
          sourceChild(job, name, known ? known->folder : TreeModes::kNoFolder, child, unreadable);
        }
        child.destination.reset(::openat(destination, name.c_str(), kFolderFlags));
        if (unreadable || !child.destination.valid()) {
          ++failed;
          incomplete = true;
          continue;
        }
        // Nothing below a folder the source lacks can change but what `held` lists.
        if (sourceFolder || !held.modes.empty()) {
          if (keeping != nullptr) {
            child.kept = keeping->reserve();
            kept.add(entry.name, after, child.kept);
          }
          walk.descend(std::move(child));
        } else {
          setFolderBits(child.destination.get(), bits);
          incomplete = true;
        }
      } else if (keeping != nullptr) {
        kept.add(entry.name, after);
      }
    }
    // After its content: a folder without write or search permission would stop the walk below it.
    setFolderBits(destination, job.bitsAfter);
    if (keeping != nullptr && job.kept != TreeModes::kNoFolder) keeping->set(job.kept, std::move(kept));
  }

  // A file rclone created: its source's bits unless it already has them. The first one looked at
  // tells the bits rclone gives every file it creates.
  void carryIntoCreatedFile(int destination, const std::string& name, mode_t bits) {
    const int created = createdFileBits.load(std::memory_order_relaxed);
    if (created >= 0) {
      if (static_cast<mode_t>(created) != bits) chmodAt(destination, name, bits);
      return;
    }
    struct stat to {};
    if (::fstatat(destination, name.c_str(), &to, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(to.st_mode)) return;
    int expected = -1;
    createdFileBits.compare_exchange_strong(expected, static_cast<int>(to.st_mode & kCarriedBits));
    if ((to.st_mode & kCarriedBits) != bits) chmodAt(destination, name, bits);
  }

  // A destination rclone filled from empty: the source's entries are gone through and the
  // destination's looked at only where the source's bits differ from what rclone gives. A folder's
  // own bits are read from its open descriptor (no look-up by name).
  void freshFolder(ModeJob& job, platform::ParallelWalk<ModeJob>& walk) {
    const int destination = job.destination.get();
    const auto visit = [&](std::string_view entryName, mode_t mode, TreeModes::Folder known) {
      if (!isCarried(entryName)) return;
      const std::string name = nameText(entryName);
      const mode_t kind = mode & S_IFMT;
      if (kind == S_IFREG) {
        carryIntoCreatedFile(destination, name, mode & kCarriedBits);
      } else if (kind == S_IFDIR) {
        ModeJob child;
        child.bitsAfter = mode & kCarriedBits;
        bool unreadable = false;
        sourceChild(job, name, known, child, unreadable);
        child.destination.reset(::openat(destination, name.c_str(), kFolderFlags));
        // A folder rclone did not make (nothing of it was carried) is not ours to change.
        if (!child.destination.valid() && errno == ENOENT) return;
        if (unreadable || !child.destination.valid()) {
          ++failed;
          return;
        }
        walk.descend(std::move(child));
      }
    };
    if (fromRecord()) {
      if (job.knownSource != TreeModes::kNoFolder) {
        for (std::size_t i = 0, count = sourceModes->size(job.knownSource); i < count; ++i) {
          const auto entry = sourceModes->at(job.knownSource, i);
          visit(entry.name, entry.mode, entry.folder);
        }
      }
    } else {
      platform::DirectoryListing listing;
      if (!listing.read(job.source.get())) ++failed;
      for (const auto& entry : listing.entries()) {
        if (!isCarried(entry.name)) continue;
        const std::string name = nameText(entry.name);
        struct stat from {};
        if (::fstatat(job.source.get(), name.c_str(), &from, AT_SYMLINK_NOFOLLOW) != 0) continue;
        visit(entry.name, from.st_mode & kKindAndCarriedBits, TreeModes::kNoFolder);
      }
    }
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
    platform::DirectoryListing listing;
    (void)listing.read(folder);
    for (const auto& entry : listing.entries()) {
      if (!isCarried(entry.name)) continue;
      const std::string name = nameText(entry.name);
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

CarryResult carryModes(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const CarryOptions& options) noexcept {
  const TreeModes* known = options.sourceModes.get();
  platform::UniqueFd sourceRoot(known != nullptr ? -1 : ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  platform::UniqueFd destinationRoot(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const bool hasSource = known != nullptr || sourceRoot.valid();
  if (!destinationRoot.valid() || (!hasSource && options.held.modes.empty())) return {};
  const bool fresh = options.freshDestination && options.held.modes.empty() && hasSource;
  std::shared_ptr<TreeModes> keeping;
  if (options.keepDestinationModes && !fresh) keeping = std::make_shared<TreeModes>();
  Walk walk{options.held, known, keeping.get()};
  if (known == nullptr) walk.changedSince = options.changedSince;
  ModeJob root;
  root.source = std::move(sourceRoot);
  root.knownSource = known != nullptr ? TreeModes::kRoot : TreeModes::kNoFolder;
  root.destination = std::move(destinationRoot);
  root.kept = keeping ? TreeModes::kRoot : TreeModes::kNoFolder;
  try {
    platform::ParallelWalk<ModeJob>::run(std::move(root),
                                         [&walk, fresh](ModeJob& job, platform::ParallelWalk<ModeJob>& parallel) {
                                           fresh ? walk.freshFolder(job, parallel) : walk.folder(job, parallel);
                                         });
  } catch (const std::exception&) {
    // Out of memory while listing: the modes already set stay, the rest keeps rclone's defaults.
    walk.incomplete = true;
  }
  if (walk.failed > 0) {
    log()->warning("some file modes could not be carried over", LogPrivacy::private_,
                   {{"destination", destination.string()}, {"failed", static_cast<std::int64_t>(walk.failed)}});
  }
  CarryResult result;
  result.changed = walk.changed;
  if (keeping && !walk.incomplete) result.destinationModes = std::move(keeping);
  result.changedOnBothSides = std::move(walk.changedOnBothSides);
  return result;
}

std::size_t carryModes(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const HeldModes& held) noexcept {
  CarryOptions options;
  options.held = held;
  return carryModes(source, destination, options).changed;
}

CarryResult afterTransfer(const StorageTarget& source, const StorageTarget& destination,
                          const CarryOptions& options) noexcept {
  const auto* from = source.asLocal();
  const auto* to = destination.asLocal();
  if (from == nullptr || to == nullptr) return {};
  return carryModes(from->path, to->path, options);
}

}  // namespace tolvane::FolderModes
