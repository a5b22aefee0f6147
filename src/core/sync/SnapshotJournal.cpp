#include "core/sync/SnapshotJournal.h"

#include "core/rclone/RCloneArguments.h"
#include "core/sync/OrphanedTransfers.h"
#include "platform/DirectoryListing.h"
#include "platform/ParallelWalk.h"
#include "util/FileIO.h"
#include "util/SystemError.h"
#include "util/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace tolvane {
namespace fs = std::filesystem;

namespace {

constexpr char kDirectoryTag = 'd';
constexpr char kFileTag = 'f';
// How long a stopped transfer may take to go away before recovery goes on without it.
constexpr int kOrphanExitWaitMilliseconds = 10000;

fs::path withSuffix(const fs::path& path, std::string_view suffix) {
  return path.parent_path() / (path.filename().string() + std::string(suffix));
}

std::string relativeText(const fs::path& root, const fs::path& path) {
  return path.string().substr(root.string().size() + 1);
}

bool isDirectoryEntry(const fs::directory_entry& entry) { return fs::is_directory(entry.symlink_status()); }

// One folder of the snapshot, held open, with its path below the snapshot ("" for the snapshot).
struct ManifestJob {
  platform::UniqueFd folder;
  std::string relative;
};

// The entries of one folder as manifest records; its subfolders go to `walk`. The kind comes from
// the listing where the file system gives it, so a folder of files costs no stat.
std::string folderRecords(const ManifestJob& job, platform::ParallelWalk<ManifestJob>& walk) {
  platform::DirectoryListing listing;
  if (!listing.read(job.folder.get())) throwErrno("list " + job.relative);
  std::string records;
  const std::string prefix = job.relative.empty() ? std::string() : job.relative + "/";
  for (const auto& entry : listing.entries()) {
    bool directory = entry.type == DT_DIR;
    if (entry.type == DT_UNKNOWN) {
      struct stat info {};
      const std::string name(entry.name);
      if (::fstatat(job.folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        throwErrno("stat " + prefix + name);
      }
      directory = S_ISDIR(info.st_mode);
    }
    records += directory ? kDirectoryTag : kFileTag;
    records += prefix;
    records += entry.name;
    records += '\0';
    if (!directory) continue;
    std::string relative = prefix + std::string(entry.name);
    // The listing's name is not NUL-terminated; its copy at the end of `relative` is.
    platform::UniqueFd child(
        ::openat(job.folder.get(), relative.c_str() + prefix.size(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid()) throwErrno("open " + relative);
    walk.descend(ManifestJob{std::move(child), std::move(relative)});
  }
  return records;
}

// Every entry below `root` as tagged, NUL-terminated relative paths (names may hold any byte but
// NUL), in no particular order. A listing error is thrown: a manifest that misses entries would
// make a roll-back delete them.
std::string manifestOf(const fs::path& root) {
  if (!fs::exists(fs::symlink_status(root))) return {};
  platform::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) throwErrno("open " + root.string());
  std::string manifest;
  std::mutex manifestMutex;
  const auto list = [&](ManifestJob& job, platform::ParallelWalk<ManifestJob>& walk) {
    std::string records = folderRecords(job, walk);
    std::lock_guard lock(manifestMutex);
    manifest += records;
  };
  platform::ParallelWalk<ManifestJob>::run(ManifestJob{std::move(folder), {}}, list);
  return manifest;
}

struct Manifest {
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> directories;
};

std::optional<Manifest> readManifest(const fs::path& file) {
  std::error_code unreadable;
  const auto read = readWholeFile(file, unreadable);
  if (!read) return std::nullopt;
  const std::string& bytes = *read;
  Manifest manifest;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const auto end = bytes.find('\0', start);
    if (end == std::string::npos || end == start) return std::nullopt;
    const char tag = bytes[start];
    std::string path = bytes.substr(start + 1, end - start - 1);
    if (tag == kDirectoryTag) {
      manifest.directories.insert(std::move(path));
    } else if (tag == kFileTag) {
      manifest.files.insert(std::move(path));
    } else {
      return std::nullopt;
    }
    start = end + 1;
  }
  return manifest;
}

// Makes `relative` (below `root`) a chain of real directories, removing what stands in the way.
void makeDirectories(const fs::path& root, const fs::path& relative) {
  fs::path current = root;
  if (!fs::is_directory(fs::symlink_status(current))) {
    fs::remove(current);
    fs::create_directories(current);
  }
  for (const auto& component : relative) {
    current /= component;
    const auto status = fs::symlink_status(current);
    if (fs::is_directory(status)) continue;
    if (fs::exists(status)) fs::remove(current);
    fs::create_directory(current);
  }
}

platform::UniqueFd openLock(const fs::path& file) {
  platform::UniqueFd lock(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) throwErrno("open " + file.string());
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      throw std::system_error(EBUSY, std::generic_category(),
                              "a transfer into " + file.parent_path().string() + " is still running");
    }
    throwErrno("flock " + file.string());
  }
  return lock;
}

bool namesBackupDir(const std::vector<std::string>& arguments, const std::string& backupDir) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--backup-dir" && arguments[i + 1] == backupDir) return true;
  }
  return false;
}

}  // namespace

SnapshotJournal::SnapshotJournal(fs::path snapshot) : snapshot_(snapshot.lexically_normal()), journal_() {
  if (!snapshot_.has_filename()) snapshot_ = snapshot_.parent_path();
  journal_ = withSuffix(snapshot_, kJournalSuffix);
}

fs::path SnapshotJournal::backupDir() const { return journal_ / kBackupFolder; }

bool SnapshotJournal::isOpen() const {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(journal_, ignored));
}

void SnapshotJournal::removeStaleFolders() const noexcept {
  // ".new": a journal that never got its name, so the transfer never began. ".discard": a journal
  // already finished with.
  for (const auto suffix : {".new", ".discard"}) {
    std::error_code ignored;
    fs::remove_all(withSuffix(journal_, suffix), ignored);
  }
}

void SnapshotJournal::recover() const {
  removeStaleFolders();
  if (!isOpen()) return;
  const auto lock = openLock(journal_ / kLockFile);
  log()->warning("rolling back an unfinished transfer into a snapshot", LogPrivacy::private_,
                 {{"snapshot", snapshot_.string()}});
  stopOrphanedTransfers();
  rollBackLocked();
}

SnapshotJournal::Transaction SnapshotJournal::begin() const {
  recover();
  const fs::path fresh = withSuffix(journal_, ".new");
  fs::create_directory(fresh);
  fs::create_directory(fresh / kBackupFolder);
  auto lock = openLock(fresh / kLockFile);
  writeFileAtomically(fresh / kManifestFile, manifestOf(snapshot_), 0600, Durability::durable);
  fsyncDirectory(fresh);
  fs::rename(fresh, journal_);
  fsyncDirectory(journal_.parent_path());
  return Transaction(*this, std::move(lock));
}

void SnapshotJournal::stopOrphanedTransfers() const {
  const std::string backup = backupDir().string();
  OrphanedTransfers::stopWhere(
      [&](const std::vector<std::string>& arguments) { return namesBackupDir(arguments, backup); }, snapshot_.string(),
      kOrphanExitWaitMilliseconds);
}

void SnapshotJournal::rollBackLocked() const {
  const auto manifest = readManifest(journal_ / kManifestFile);
  if (!manifest) {
    log()->error("snapshot journal without a readable manifest; only the replaced files are put back",
                 LogPrivacy::private_, {{"snapshot", snapshot_.string()}});
  }

  // 1. What the transfer replaced or deleted goes back in place. A second pass of the transfer
  //    moved what it replaced or deleted there under a suffix: the version from before the
  //    transfer where the first pass left the file alone (nothing there under the file's own
  //    name), else the first pass's copy, which is no version to put back.
  const fs::path backup = backupDir();
  std::vector<std::string> saved;
  if (fs::is_directory(fs::symlink_status(backup))) {
    for (fs::recursive_directory_iterator it(backup), end; it != end; ++it) {
      if (!isDirectoryEntry(*it)) saved.push_back(relativeText(backup, it->path()));
    }
  }
  const std::unordered_set<std::string> savedNames(saved.begin(), saved.end());
  constexpr std::string_view kSecondPass = RCloneArguments::secondPassBackupSuffix;
  for (const auto& relative : saved) {
    std::string original = relative;
    if (original.ends_with(kSecondPass)) {
      original.resize(original.size() - kSecondPass.size());
      if (savedNames.contains(original)) continue;
    }
    if (manifest && !manifest->files.contains(original)) continue;
    const fs::path target = snapshot_ / original;
    makeDirectories(snapshot_, fs::path(original).parent_path());
    if (fs::is_directory(fs::symlink_status(target))) fs::remove_all(target);
    fs::rename(backup / relative, target);
  }

  if (manifest) {
    // 2. Whatever the transfer created goes, the half-written files first of all.
    std::vector<fs::path> created;
    if (fs::is_directory(fs::symlink_status(snapshot_))) {
      for (fs::recursive_directory_iterator it(snapshot_), end; it != end; ++it) {
        const std::string relative = relativeText(snapshot_, it->path());
        if (isDirectoryEntry(*it)) {
          if (manifest->directories.contains(relative)) continue;
          it.disable_recursion_pending();
        } else if (manifest->files.contains(relative)) {
          continue;
        }
        created.push_back(it->path());
      }
    }
    for (const auto& path : created) fs::remove_all(path);
    // 3. Folders the transfer removed come back (their files came back in step 1).
    for (const auto& directory : manifest->directories) makeDirectories(snapshot_, directory);
  }

  if (fs::exists(fs::symlink_status(snapshot_))) syncFileSystem(snapshot_);
  setJournalAside().remove();
}

SnapshotJournal::Discarded SnapshotJournal::setJournalAside() const {
  const fs::path discarded = withSuffix(journal_, ".discard");
  fs::remove_all(discarded);
  fs::rename(journal_, discarded);
  fsyncDirectory(journal_.parent_path());
  return Discarded(discarded);
}

SnapshotJournal::Discarded& SnapshotJournal::Discarded::operator=(Discarded&& other) noexcept {
  if (this != &other) {
    remove();
    folder_ = std::exchange(other.folder_, std::nullopt);
  }
  return *this;
}

void SnapshotJournal::Discarded::remove() noexcept {
  if (!folder_) return;
  std::error_code error;
  fs::remove_all(*folder_, error);
  if (error) {
    log()->warning("could not remove a finished journal; the next transfer into the snapshot removes it",
                   LogPrivacy::private_, {{"journal", folder_->string()}, {"error", error.message()}});
  }
  folder_.reset();
}

SnapshotJournal::Transaction::Transaction(const SnapshotJournal& journal, platform::UniqueFd lock)
    : snapshot_(journal.snapshot()), lock_(std::move(lock)) {}

SnapshotJournal::Discarded SnapshotJournal::Transaction::commit() {
  const SnapshotJournal journal(snapshot_);
  syncFileSystem(fs::exists(fs::symlink_status(snapshot_)) ? snapshot_ : snapshot_.parent_path());
  Discarded discarded = journal.setJournalAside();
  lock_.reset();
  return discarded;
}

void SnapshotJournal::Transaction::rollBack() {
  const SnapshotJournal journal(snapshot_);
  journal.rollBackLocked();
  lock_.reset();
}

}  // namespace tolvane
