#include "core/sync/ContentTransfers.h"

#include "core/errors/SyncError.h"
#include "core/model/FileComparisonMethod.h"
#include "core/mounting/OwnVolumeMount.h"
#include "core/mounting/RecordedMount.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/rclone/AsReadCopy.h"
#include "core/rclone/FolderModes.h"
#include "core/rclone/RCloneOutput.h"
#include "core/sync/OrphanedTransfers.h"
#include "core/sync/PendingSyncs.h"
#include "core/sync/RootOnlyWrites.h"
#include "core/sync/SnapshotJournal.h"
#include "core/sync/VolumeRootMode.h"
#include "platform/DirectoryListing.h"
#include "platform/ParallelWalk.h"
#include "util/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

namespace tolvane::ContentTransfers {
namespace fs = std::filesystem;

namespace {

struct Tag {
  static constexpr std::string_view kLogTag = "ContentTransfers";
};
LoggerPtr log() { return Log::shared()->tagged(std::string(Tag::kLogTag)); }

// What rclone's filters of the common flag block leave in a listing.
bool isCarried(std::string_view name) { return RCloneArguments::isCarried(name); }

std::optional<std::string> linkTarget(int folder, const char* name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(folder, name, target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The carried names of a folder's listing, sorted; none when it cannot be listed whole. The names
// point into `listing`.
std::optional<std::vector<std::string_view>> carriedNames(int folder, platform::DirectoryListing& listing) {
  if (!listing.read(folder)) return std::nullopt;
  std::vector<std::string_view> names;
  names.reserve(listing.entries().size());
  for (const auto& entry : listing.entries()) {
    if (isCarried(entry.name)) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One folder of the volume with its counterpart in the snapshot, and the snapshot folder's index
// in the modes being kept.
struct FolderPair {
  platform::UniqueFd source;
  platform::UniqueFd snapshot;
  FolderModes::TreeModes::Folder kept = FolderModes::TreeModes::kNoFolder;
};

// Whether the two folders hold the same carried entries; their subfolders go to `walk`. The names
// are compared before any entry is looked at; `keeping` gets the snapshot folder's modes.
bool sameEntries(FolderPair& pair, platform::ParallelWalk<FolderPair>& walk, FolderModes::TreeModes* keeping) {
  const int source = pair.source.get();
  const int snapshot = pair.snapshot.get();
  platform::DirectoryListing sourceListing;
  platform::DirectoryListing snapshotListing;
  const auto left = carriedNames(source, sourceListing);
  const auto right = carriedNames(snapshot, snapshotListing);
  if (!left || !right || *left != *right) return false;
  FolderModes::TreeModes::FolderEntries kept;
  std::string name;
  for (const std::string_view entryName : *left) {
    if (walk.stopped()) return true;
    name.assign(entryName);
    struct stat a {};
    struct stat b {};
    if (::fstatat(source, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(snapshot, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0) {
      return false;
    }
    const auto kind = a.st_mode & S_IFMT;
    if (kind != (b.st_mode & S_IFMT)) return false;
    // A chmod alone is a change too: the transfer carries modes (FolderModes).
    constexpr auto kModeBits = FolderModes::kCarriedBits;
    if (kind != S_IFLNK && (a.st_mode & kModeBits) != (b.st_mode & kModeBits)) return false;
    const mode_t mode = b.st_mode & (S_IFMT | kModeBits);
    if (kind == S_IFREG) {
      if (a.st_size != b.st_size || a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec) {
        return false;
      }
      if (keeping != nullptr) kept.add(entryName, mode);
    } else if (kind == S_IFLNK) {
      const auto from = linkTarget(source, name.c_str());
      if (!from || from != linkTarget(snapshot, name.c_str())) return false;
      if (keeping != nullptr) kept.add(entryName, mode);
    } else if (kind == S_IFDIR) {
      constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      FolderPair child{platform::UniqueFd(::openat(source, name.c_str(), kFlags)),
                       platform::UniqueFd(::openat(snapshot, name.c_str(), kFlags))};
      if (!child.source.valid() || !child.snapshot.valid()) return false;
      if (keeping != nullptr) {
        child.kept = keeping->reserve();
        kept.add(entryName, mode, child.kept);
      }
      walk.descend(std::move(child));
    } else {
      return false;
    }
  }
  if (keeping != nullptr) keeping->set(pair.kept, std::move(kept));
  return true;
}

}  // namespace

bool snapshotIsUpToDate(const fs::path& source, const fs::path& snapshot,
                        std::shared_ptr<const FolderModes::TreeModes>* snapshotModes) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  platform::UniqueFd sourceFolder(::open(source.c_str(), kFlags));
  platform::UniqueFd snapshotFolder(::open(snapshot.c_str(), kFlags | O_NOFOLLOW));
  if (!sourceFolder.valid() || !snapshotFolder.valid()) return false;
  const auto keeping = snapshotModes != nullptr ? std::make_shared<FolderModes::TreeModes>() : nullptr;
  // The folders are compared on a few threads; the first difference ends the walk.
  std::atomic<bool> differs = false;
  const auto compare = [&differs, &keeping](FolderPair& pair, platform::ParallelWalk<FolderPair>& walk) {
    if (sameEntries(pair, walk, keeping.get())) return;
    differs = true;
    walk.stop();
  };
  try {
    platform::ParallelWalk<FolderPair>::run(
        FolderPair{std::move(sourceFolder), std::move(snapshotFolder), FolderModes::TreeModes::kRoot}, compare);
  } catch (const std::exception&) {
    return false;  // out of memory while listing: not known to be the same
  }
  if (differs) return false;
  if (snapshotModes != nullptr) *snapshotModes = keeping;
  return true;
}

RCloneRunner::TransferOutcome transferIntoSnapshot(const RCloneRunner& runner, const StorageTarget& source,
                                                   const fs::path& snapshot, RCloneArguments::SyncOptions options,
                                                   RCloneRunner::TransferVerb verb, std::stop_token stop,
                                                   const RCloneProgressSink& progress,
                                                   SnapshotJournal::Discarded* discarded) {
  const SnapshotJournal journal(snapshot);
  const auto* folder = source.asLocal();
  // The saved copy's top folder takes the mode of the folder it is saved from (a volume's root took
  // its folder's at the mount), before anything of it lands there; a chmod of that root alone
  // changes nothing below it, so a transfer found needless gives it all the same.
  const auto folderBits = folder != nullptr ? VolumeRootMode::read(folder->path) : std::nullopt;
  // An open journal means the snapshot may be half-written: the transfer (with its recovery) runs.
  RCloneRunner::TransferOutcome upToDate;
  if (folder != nullptr && options.comparisonMethod == FileComparisonMethod::sizeAndModTime && !journal.isOpen() &&
      snapshotIsUpToDate(folder->path, journal.snapshot(), &upToDate.destinationModes)) {
    log()->debug("the snapshot is up to date; nothing to transfer", LogPrivacy::private_,
                 {{"snapshot", snapshot.string()}});
    VolumeRootMode::giveSavedCopy(journal.snapshot().string(), folderBits);
    return upToDate;
  }
  // rclone makes no destination folder for a source with nothing in it, and the copy back out of
  // a snapshot that is not there fails ("directory not found"): an empty save leaves an empty one.
  fs::create_directories(journal.snapshot());
  VolumeRootMode::giveSavedCopy(journal.snapshot().string(), folderBits);
  auto transaction = journal.begin();
  options.backupDir = journal.backupDir().string();
  // The snapshot's modes as the transfer leaves them, for a transfer out of it later in the same
  // operation (the copy back of an unmount, the fill of a mount).
  options.keepDestinationModes = true;
  try {
    auto outcome = runner.runSync(source, StorageTarget::local(journal.snapshot().string()),
                                  StorageTarget::SyncDirection::upload, options, verb, std::move(stop), progress);
    auto committed = transaction.commit();
    if (discarded != nullptr) *discarded = std::move(committed);
    return outcome;
  } catch (...) {
    try {
      transaction.rollBack();
    } catch (const std::exception& error) {
      log()->error("rolling back a failed transfer into the snapshot failed; the next mount retries",
                   LogPrivacy::private_, {{"snapshot", snapshot.string()}, {"error", error.what()}});
    }
    throw;
  }
}

VolumeUpload uploadVolume(const RCloneRunner& runner, const std::string& mountPath, const StorageTarget& target,
                          const fs::path& containerDir, const RCloneArguments::SyncOptions& options,
                          std::stop_token stop, const RCloneProgressSink& progress) {
  const auto volume = StorageTarget::local(mountPath);
  using Verb = RCloneRunner::TransferVerb;
  // Into a local snapshot: its journal's removal is left to the caller (VolumeUpload).
  const auto intoSnapshot = [&](const StorageTarget& snapshot) -> VolumeUpload {
    SnapshotJournal::Discarded discarded;
    auto outcome =
        transferIntoSnapshot(runner, volume, snapshot.asLocal()->path, options, Verb::sync, stop, progress, &discarded);
    return {snapshot, std::move(outcome.changing), std::move(outcome.destinationModes), std::move(discarded)};
  };
  if (target.asLocal() != nullptr) return intoSnapshot(target);
  try {
    auto remoteOptions = options;
    remoteOptions.stagingDir = containerDir.string();
    auto outcome =
        runner.runSync(volume, target, StorageTarget::SyncDirection::upload, remoteOptions, Verb::sync, stop, progress);
    return {target, std::move(outcome.changing), nullptr, {}};
  } catch (const SyncError& error) {
    const auto bytes = error.stderrData();
    if (!bytes || !isNetworkFailure(rcloneErrorText(*bytes))) throw;
    log()->warning("remote unreachable; saving into the local snapshot instead", LogPrivacy::public_);
  }
  return intoSnapshot(StorageTarget::local((containerDir / SyncContainerLayout::kSnapshotFolder).string()));
}

StorageTarget restoreSource(const StorageTarget& configured, const fs::path& containerDir,
                            const JSONFileStore<LatestContentState>& stateFiles) {
  if (!configured.isRemote()) return configured;
  const auto record = stateFiles.read(containerDir / SyncContainerLayout::kStateFile);
  if (!record) return configured;
  const fs::path snapshot = containerDir / SyncContainerLayout::kSnapshotFolder;
  // The last save went into the snapshot: it fell back there, or the remote was set up after it
  // (saved while the volume had none). The snapshot is then newer than anything the remote holds.
  if (record->lastSyncLocation() == LatestContentState::SyncLocation::local ||
      (!record->lastSyncRemote() && !holdsNothingToCarry(snapshot))) {
    return StorageTarget::local(snapshot.string());
  }
  return configured;
}

void stopStrayTransfersInto(const std::string& volumePath, const std::optional<fs::path>& program) noexcept {
  // A relative path (the helper's detached volume) or a held clone names no transfer a dead
  // process could have left.
  if (!fs::path(volumePath).is_absolute() || RecordedMount::heldFolderOf(volumePath)) return;
  try {
    const std::vector<std::string> destinations{
        StorageTarget::local(volumePath).rcloneString(),
        StorageTarget::local((fs::path(volumePath) / kFillFolder).string()).rcloneString()};
    OrphanedTransfers::stopWhere(
        [&](const std::vector<std::string>& arguments) {
          return OrphanedTransfers::isTransferInto(arguments, destinations, program);
        },
        volumePath);
  } catch (const std::exception& error) {
    log()->error("looking for stray transfers failed", LogPrivacy::public_, {{"error", error.what()}});
  }
}

namespace {

[[noreturn]] void throwMoveError(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

bool isFolderAt(int parent, const char* name) {
  struct stat info {};
  return ::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// Whether `name` could be moved from `from` into `to` without replacing anything there. On a file
// system without RENAME_NOREPLACE the test and the move are two steps, still never replacing a
// folder that holds something.
bool moveUnlessPresent(int from, int to, const char* name) {
  if (::renameat2(from, name, to, name, RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS)
    throwMoveError(errno, std::string("moving a filled entry into place: ") + name);
  struct stat info {};
  if (::fstatat(to, name, &info, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (errno != ENOENT) throwMoveError(errno, std::string("looking at the volume's entry: ") + name);
  if (::renameat(from, name, to, name) == 0) return true;
  if (errno == EEXIST || errno == ENOTEMPTY) return false;
  throwMoveError(errno, std::string("moving a filled entry into place: ") + name);
}

// Moves every entry of the folder `from` into the folder `to` that `to` has none of; a folder both
// have is merged the same way; any other entry `to` has stays as it is (it appeared after the
// volume was mounted: it is newer than the saved copy). What was not moved stays in `from`.
void mergeInto(int from, int to) {
  std::vector<std::string> names;
  {
    const int listing = ::dup(from);
    if (listing < 0) throwMoveError(errno, "listing the fill folder");
    DIR* stream = ::fdopendir(listing);
    if (stream == nullptr) {
      const int error = errno;
      ::close(listing);
      throwMoveError(error, "listing the fill folder");
    }
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
    const int error = errno;
    ::closedir(stream);
    if (error != 0) throwMoveError(error, "listing the fill folder");
  }
  for (const std::string& name : names) {
    if (moveUnlessPresent(from, to, name.c_str())) continue;
    if (!isFolderAt(from, name.c_str()) || !isFolderAt(to, name.c_str())) continue;
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    platform::UniqueFd fromChild(::openat(from, name.c_str(), kFlags));
    platform::UniqueFd toChild(::openat(to, name.c_str(), kFlags));
    if (!fromChild.valid() || !toChild.valid()) throwMoveError(errno, "opening a folder to merge: " + name);
    mergeInto(fromChild.get(), toChild.get());
  }
}

// Moves the fill folder's content into the volume and removes what is left of it.
void moveFilledIntoPlace(const fs::path& volume) {
  const fs::path filled = volume / kFillFolder;
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  platform::UniqueFd to(::open(volume.c_str(), kFlags));
  if (!to.valid()) throwMoveError(errno, "opening the volume");
  platform::UniqueFd from(::openat(to.get(), std::string(kFillFolder).c_str(), kFlags));
  if (!from.valid()) throwMoveError(errno, "opening the fill folder");
  mergeInto(from.get(), to.get());
  fs::remove_all(filled);
}

void fillThroughFolder(const RCloneRunner& runner, const StorageTarget& source, const std::string& volumePath,
                       const RCloneArguments::SyncOptions& options, RCloneRunner::TransferVerb verb,
                       std::stop_token stop, const RCloneProgressSink& progress) {
  const fs::path filled = fs::path(volumePath) / kFillFolder;
  runner.runSync(source, StorageTarget::local(filled.string()), StorageTarget::SyncDirection::download, options, verb,
                 std::move(stop), progress);
  moveFilledIntoPlace(volumePath);
}

// What keepWrittenEntries carries, one entry of the folder `from` into the folder `to`.
class WrittenEntries {
 public:
  std::size_t carried = 0;

  void carryFolder(int from, int to) {
    platform::DirectoryListing listing;
    if (!listing.read(from)) throwMoveError(errno, "listing what was written into the volume");
    std::vector<std::string> names;
    for (const auto& entry : listing.entries()) names.emplace_back(entry.name);
    for (const std::string& name : names) carry(from, to, name, name);
  }

  void carry(int from, int to, const std::string& name, const std::string& target) {
    struct stat written {};
    if (::fstatat(from, name.c_str(), &written, AT_SYMLINK_NOFOLLOW) != 0) {
      throwMoveError(errno, "looking at a written entry: " + name);
    }
    struct stat present {};
    const bool exists = ::fstatat(to, target.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) throwMoveError(errno, "looking at the folder's entry: " + target);
    const bool bothFolders = exists && S_ISDIR(written.st_mode) && S_ISDIR(present.st_mode);
    if (exists && !bothFolders && (S_ISDIR(written.st_mode) || S_ISDIR(present.st_mode))) {
      // Never in place of a folder, never a folder in place of a file.
      carry(from, to, name, asideName(to, name));
      return;
    }
    if (S_ISDIR(written.st_mode)) {
      if (!exists && ::mkdirat(to, target.c_str(), 0700) != 0) throwMoveError(errno, "making the folder " + target);
      constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      platform::UniqueFd fromChild(::openat(from, name.c_str(), kFlags));
      platform::UniqueFd toChild(::openat(to, target.c_str(), kFlags));
      if (!fromChild.valid() || !toChild.valid()) throwMoveError(errno, "opening a folder to carry: " + name);
      carryFolder(fromChild.get(), toChild.get());
      keepModeAndTimes(toChild.get(), written);
    } else if (S_ISREG(written.st_mode)) {
      copyFile(from, to, name, target, written);
    } else if (S_ISLNK(written.st_mode)) {
      const auto pointsTo = linkTarget(from, name.c_str());
      if (!pointsTo) throwMoveError(errno, "reading the link " + name);
      replaceWith(to, target, [&](const std::string& temporary) {
        if (::symlinkat(pointsTo->c_str(), to, temporary.c_str()) != 0) throwMoveError(errno, "linking " + target);
      });
    } else {
      return;
    }
    ++carried;
  }

 private:
  static std::string asideName(int to, const std::string& name) {
    std::string aside = name + std::string(kWrittenDuringFillSuffix);
    struct stat ignored {};
    for (int n = 2; ::fstatat(to, aside.c_str(), &ignored, AT_SYMLINK_NOFOLLOW) == 0; ++n) {
      aside = name + std::string(kWrittenDuringFillSuffix) + " " + std::to_string(n);
    }
    return aside;
  }

  static void keepModeAndTimes(int fd, const struct stat& from) {
    const timespec times[2] = {from.st_atim, from.st_mtim};
    if (::fchmod(fd, from.st_mode & 07777) != 0 || ::futimens(fd, times) != 0) {
      throwMoveError(errno, "keeping a carried entry's mode and time");
    }
  }

  // Makes the entry under a temporary name with `make`, then renames it over `target`, so the
  // folder never holds a cut-off file under the name.
  template <typename Make>
  static void replaceWith(int to, const std::string& target, Make&& make) {
    const std::string temporary = target + std::string(RCloneArguments::partialSuffix);
    ::unlinkat(to, temporary.c_str(), 0);
    try {
      make(temporary);
      if (::renameat(to, temporary.c_str(), to, target.c_str()) != 0) throwMoveError(errno, "placing " + target);
    } catch (...) {
      ::unlinkat(to, temporary.c_str(), 0);
      throw;
    }
  }

  static void copyFile(int from, int to, const std::string& name, const std::string& target,
                       const struct stat& written) {
    platform::UniqueFd source(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.valid()) throwMoveError(errno, "opening a written file: " + name);
    replaceWith(to, target, [&](const std::string& temporary) {
      platform::UniqueFd copy(
          ::openat(to, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!copy.valid()) throwMoveError(errno, "creating " + temporary);
      copyRest(source.get(), copy.get(), "a written file: " + name, temporary);
      keepModeAndTimes(copy.get(), written);
    });
  }
};

}  // namespace

std::size_t keepWrittenEntries(const std::string& volumePath, int folderBelow) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  platform::UniqueFd volume(::open(volumePath.c_str(), kFlags));
  if (!volume.valid()) throwMoveError(errno, "opening the volume");
  struct stat root {};
  struct stat below {};
  if (::fstat(volume.get(), &root) != 0 || ::fstat(folderBelow, &below) != 0) {
    throwMoveError(errno, "looking at the volume");
  }
  // No volume covers the folder any more: nothing was written anywhere but into the folder.
  if (root.st_dev == below.st_dev) return 0;
  platform::DirectoryListing listing;
  if (!listing.read(volume.get())) throwMoveError(errno, "listing the volume");
  std::vector<std::string> names;
  for (const auto& entry : listing.entries()) {
    if (entry.name != kFillFolder && isCarried(entry.name)) names.emplace_back(entry.name);
  }
  WrittenEntries written;
  for (const std::string& name : names) written.carry(volume.get(), folderBelow, name, name);
  // On the disk before the volume, the only other copy, goes.
  if (::syncfs(folderBelow) != 0) throwMoveError(errno, "flushing the folder");
  return written.carried;
}

void fill(const RCloneRunner& runner, const StorageTarget& source, const std::string& volumePath,
          const RCloneArguments::SyncOptions& options, std::stop_token stop, const RCloneProgressSink& progress) {
  // The volume was mounted a moment ago: the folder is new and only rclone writes into it, so a
  // plain copy. (Telling rclone to skip its look at this empty destination, --no-traverse or
  // --no-check-dest, made no measurable difference on 20,000 files.) A fill folder made here holds
  // only what rclone creates: the modes are carried without a look at each of its entries.
  auto fillOptions = options;
  fillOptions.freshDestination = fs::create_directory(fs::path(volumePath) / kFillFolder);
  fillThroughFolder(runner, source, volumePath, fillOptions, RCloneRunner::TransferVerb::copy, std::move(stop),
                    progress);
}

std::string notOwnVolumeReason(const std::string& volumePath) {
  return "Something else than the volume's RAM disk is mounted at " + volumePath +
         ", so the restore an earlier mount left unfinished was not completed into it. Unmount what is mounted "
         "there, then mount the volume again.";
}

namespace {

void refuseAllButOwnVolume(const std::string& volumePath) {
  // A relative path (the helper's detached volume) and a held clone of the recorded mount were
  // checked when they were opened.
  if (fs::path(volumePath).is_absolute() && !RecordedMount::heldFolderOf(volumePath) &&
      !isOwnVolumeMount(volumePath, ::geteuid())) {
    log()->error("not completing a fill into something that is not the volume's RAM disk", LogPrivacy::private_,
                 {{"volume", volumePath}});
    throw SyncError::syncFailed(notOwnVolumeReason(volumePath));
  }
}

}  // namespace

void checkFillTarget(const std::string& volumePath) {
  refuseAllButOwnVolume(volumePath);
  RootOnlyWrites::checkFillTarget(volumePath);
}

void completeFill(const RCloneRunner& runner, const StorageTarget& source, const std::string& volumePath,
                  const RCloneArguments::SyncOptions& options, std::stop_token stop,
                  const RCloneProgressSink& progress) {
  // Its callers asked checkFillTarget, the whole tree's walk included, before they changed anything.
  refuseAllButOwnVolume(volumePath);
  stopStrayTransfersInto(volumePath, runner.executable());
  if (const auto* local = source.asLocal()) SnapshotJournal(local->path).recover();
  log()->warning("completing a fill of a volume that was cut off", LogPrivacy::private_, {{"volume", volumePath}});
  const fs::path filled = fs::path(volumePath) / kFillFolder;
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(filled, error))) {
    PendingSyncs::removePartialLeftovers(filled);
    fillThroughFolder(runner, source, volumePath, options, RCloneRunner::TransferVerb::sync, std::move(stop), progress);
    return;
  }
  PendingSyncs::removePartialLeftovers(volumePath);
  runner.runSync(source, StorageTarget::local(volumePath), StorageTarget::SyncDirection::download, options,
                 RCloneRunner::TransferVerb::copy, std::move(stop), progress);
}

bool holdsNothingToCarry(const fs::path& folder) {
  std::error_code error;
  const auto status = fs::symlink_status(folder, error);
  if (!fs::exists(status)) return true;
  if (!fs::is_directory(status)) return false;
  fs::directory_iterator it(folder, error);
  for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
    if (isCarried(it->path().filename().string())) return false;
  }
  // A folder that cannot be listed whole is not known to be empty.
  return !error;
}

void discardSnapshot(const fs::path& containerDir) noexcept {
  try {
    const fs::path snapshot = containerDir / SyncContainerLayout::kSnapshotFolder;
    const SnapshotJournal journal(snapshot);
    // A journal left open describes a snapshot that is about to go: nothing to roll back into.
    std::error_code ignored;
    fs::remove_all(journal.journalDir(), ignored);
    if (!fs::exists(fs::symlink_status(snapshot))) return;
    const fs::path aside = containerDir / (std::string(SyncContainerLayout::kSnapshotFolder) + ".discard");
    fs::remove_all(aside);
    fs::rename(snapshot, aside);
    fs::remove_all(aside, ignored);
  } catch (const std::exception& error) {
    log()->warning("removing a leftover snapshot failed", LogPrivacy::private_, {{"error", error.what()}});
  }
}

}  // namespace tolvane::ContentTransfers
