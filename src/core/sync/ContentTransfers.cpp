#include "core/sync/ContentTransfers.h"

#include "core/errors/SyncError.h"
#include "core/model/FileComparisonMethod.h"
#include "core/mounting/OwnVolumeMount.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/rclone/FolderModes.h"
#include "core/rclone/RCloneOutput.h"
#include "core/sync/OrphanedTransfers.h"
#include "core/sync/PendingSyncs.h"
#include "core/sync/SnapshotJournal.h"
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

struct Entry {
  std::string name;
  struct stat info;
};

// The carried entries of an open folder, sorted by name; none when it cannot be listed whole.
std::optional<std::vector<Entry>> carriedEntries(int folder) {
  const int listing = ::dup(folder);
  if (listing < 0) return std::nullopt;
  DIR* stream = ::fdopendir(listing);
  if (stream == nullptr) {
    ::close(listing);
    return std::nullopt;
  }
  std::vector<Entry> entries;
  bool complete = true;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !isCarried(name)) continue;
    Entry item{std::string(name), {}};
    if (::fstatat(folder, entry->d_name, &item.info, AT_SYMLINK_NOFOLLOW) != 0) {
      complete = false;
      break;
    }
    entries.push_back(std::move(item));
  }
  if (errno != 0) complete = false;
  ::closedir(stream);
  if (!complete) return std::nullopt;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

std::optional<std::string> linkTarget(int folder, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// One folder of the volume with its counterpart in the snapshot.
struct FolderPair {
  platform::UniqueFd source;
  platform::UniqueFd snapshot;
};

// Whether the two folders hold the same carried entries; their subfolders go to `walk`.
bool sameEntries(const FolderPair& pair, platform::ParallelWalk<FolderPair>& walk) {
  const int source = pair.source.get();
  const int snapshot = pair.snapshot.get();
  const auto left = carriedEntries(source);
  const auto right = carriedEntries(snapshot);
  if (!left || !right || left->size() != right->size()) return false;
  for (std::size_t i = 0; i < left->size() && !walk.stopped(); ++i) {
    const Entry& a = (*left)[i];
    const Entry& b = (*right)[i];
    const auto kind = a.info.st_mode & S_IFMT;
    if (a.name != b.name || kind != (b.info.st_mode & S_IFMT)) return false;
    // A chmod alone is a change too: the transfer carries modes (FolderModes).
    constexpr auto kModeBits = FolderModes::kCarriedBits;
    if (kind != S_IFLNK && (a.info.st_mode & kModeBits) != (b.info.st_mode & kModeBits)) return false;
    if (kind == S_IFREG) {
      if (a.info.st_size != b.info.st_size || a.info.st_mtim.tv_sec != b.info.st_mtim.tv_sec ||
          a.info.st_mtim.tv_nsec != b.info.st_mtim.tv_nsec) {
        return false;
      }
    } else if (kind == S_IFLNK) {
      const auto from = linkTarget(source, a.name);
      if (!from || from != linkTarget(snapshot, b.name)) return false;
    } else if (kind == S_IFDIR) {
      constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      platform::UniqueFd sourceChild(::openat(source, a.name.c_str(), kFlags));
      platform::UniqueFd snapshotChild(::openat(snapshot, b.name.c_str(), kFlags));
      if (!sourceChild.valid() || !snapshotChild.valid()) return false;
      walk.descend(FolderPair{std::move(sourceChild), std::move(snapshotChild)});
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool snapshotIsUpToDate(const fs::path& source, const fs::path& snapshot) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  platform::UniqueFd sourceFolder(::open(source.c_str(), kFlags));
  platform::UniqueFd snapshotFolder(::open(snapshot.c_str(), kFlags | O_NOFOLLOW));
  if (!sourceFolder.valid() || !snapshotFolder.valid()) return false;
  // The folders are compared on a few threads; the first difference ends the walk.
  std::atomic<bool> differs = false;
  const auto compare = [&differs](FolderPair& pair, platform::ParallelWalk<FolderPair>& walk) {
    if (sameEntries(pair, walk)) return;
    differs = true;
    walk.stop();
  };
  try {
    platform::ParallelWalk<FolderPair>::run(FolderPair{std::move(sourceFolder), std::move(snapshotFolder)}, compare);
  } catch (const std::exception&) {
    return false;  // out of memory while listing: not known to be the same
  }
  return !differs;
}

RCloneRunner::TransferOutcome transferIntoSnapshot(const RCloneRunner& runner, const StorageTarget& source,
                                                   const fs::path& snapshot, RCloneArguments::SyncOptions options,
                                                   RCloneRunner::TransferVerb verb, std::stop_token stop,
                                                   const RCloneProgressSink& progress) {
  const SnapshotJournal journal(snapshot);
  const auto* folder = source.asLocal();
  // An open journal means the snapshot may be half-written: the transfer (with its recovery) runs.
  if (folder != nullptr && options.comparisonMethod == FileComparisonMethod::sizeAndModTime && !journal.isOpen() &&
      snapshotIsUpToDate(folder->path, journal.snapshot())) {
    log()->debug("the snapshot is up to date; nothing to transfer", LogPrivacy::private_,
                 {{"snapshot", snapshot.string()}});
    return {};
  }
  auto transaction = journal.begin();
  options.backupDir = journal.backupDir().string();
  try {
    auto outcome = runner.runSync(source, StorageTarget::local(journal.snapshot().string()),
                                  StorageTarget::SyncDirection::upload, options, verb, std::move(stop), progress);
    transaction.commit();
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
  if (const auto* local = target.asLocal()) {
    auto outcome = transferIntoSnapshot(runner, volume, local->path, options, Verb::sync, stop, progress);
    return {target, std::move(outcome.keptEarlierVersion)};
  }
  try {
    auto outcome =
        runner.runSync(volume, target, StorageTarget::SyncDirection::upload, options, Verb::sync, stop, progress);
    return {target, std::move(outcome.keptEarlierVersion)};
  } catch (const SyncError& error) {
    const auto bytes = error.stderrData();
    if (!bytes || !isNetworkFailure(rcloneErrorText(*bytes))) throw;
    log()->warning("remote unreachable; saving into the local snapshot instead", LogPrivacy::public_);
  }
  const auto snapshot = StorageTarget::local((containerDir / SyncContainerLayout::kSnapshotFolder).string());
  auto outcome = transferIntoSnapshot(runner, volume, snapshot.asLocal()->path, options, Verb::sync, stop, progress);
  return {snapshot, std::move(outcome.keptEarlierVersion)};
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
  // A relative path (the helper's detached volume) names no transfer a dead process could have left.
  if (!fs::path(volumePath).is_absolute()) return;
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

}  // namespace

void fill(const RCloneRunner& runner, const StorageTarget& source, const std::string& volumePath,
          const RCloneArguments::SyncOptions& options, std::stop_token stop, const RCloneProgressSink& progress) {
  // The volume was mounted a moment ago: the folder is new and only rclone writes into it, so a
  // plain copy. (Telling rclone to skip its look at this empty destination, --no-traverse or
  // --no-check-dest, made no measurable difference on 20,000 files.)
  fs::create_directory(fs::path(volumePath) / kFillFolder);
  fillThroughFolder(runner, source, volumePath, options, RCloneRunner::TransferVerb::copy, std::move(stop), progress);
}

std::string notOwnVolumeReason(const std::string& volumePath) {
  return "Something else than the volume's RAM disk is mounted at " + volumePath +
         ", so the restore an earlier mount left unfinished was not completed into it. Unmount what is mounted "
         "there, then mount the volume again.";
}

void completeFill(const RCloneRunner& runner, const StorageTarget& source, const std::string& volumePath,
                  const RCloneArguments::SyncOptions& options, std::stop_token stop,
                  const RCloneProgressSink& progress) {
  if (fs::path(volumePath).is_absolute() && !isOwnVolumeMount(volumePath, ::geteuid())) {
    log()->error("not completing a fill into something that is not the volume's RAM disk", LogPrivacy::private_,
                 {{"volume", volumePath}});
    throw SyncError::syncFailed(notOwnVolumeReason(volumePath));
  }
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
