#include "core/sync/RemountWithRestoreWorkflow.h"

#include "core/errors/SyncError.h"
#include "core/mounting/RecordedMount.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/sync/ContentTransfers.h"
#include "core/sync/PendingSyncs.h"
#include "core/sync/RootOnlyWrites.h"
#include "core/sync/SnapshotJournal.h"
#include "core/sync/VolumeRootMode.h"
#include "util/FileIO.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

namespace tolvane {
namespace fs = std::filesystem;

namespace {

bool listsAnything(const fs::path& folder) {
  std::error_code error;
  const fs::directory_iterator it(folder, error);
  return !error && it != fs::directory_iterator();
}

bool somethingAt(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

// The outermost folder on the way to `path` that does not exist yet: what a mount that creates
// the folder (with its missing parents) adds to the disk.
fs::path firstMissingFolder(const fs::path& path) {
  fs::path missing = path;
  for (fs::path parent = path.parent_path(); parent != missing && !somethingAt(parent.string());
       parent = parent.parent_path()) {
    missing = parent;
  }
  return missing;
}

// Takes back the empty folders a failed mount created, from `path` up to `outermost`. An empty
// folder left behind would later pass for a folder the user emptied. rmdir removes only an empty
// directory that nothing is mounted on, so nothing else can go.
void removeCreatedFolders(const fs::path& path, const fs::path& outermost) noexcept {
  for (fs::path folder = path;; folder = folder.parent_path()) {
    if (::rmdir(folder.c_str()) != 0 || folder == outermost || folder == folder.parent_path()) return;
  }
}

// A fill failed: what was written into the volume since its mount goes into the folder below
// before the volume is taken down. Where the folder does not hold the saved copy (it was empty, or
// the import only added what the saved copy lacked), a next mount must not mirror it over the
// saved copy: a restore marker says so, and a local saved copy takes the writes too, so they still
// win over its older files. When that cannot be done, it is said; the volume goes all the same,
// since a half-filled volume left mounted would later be saved over the saved copy.
void keepWrites(const std::string& mountPath, int folderBelow, bool folderHoldsSavedCopy, const PendingSyncs& pending,
                const StorageTarget& source) noexcept {
  const auto log = Log::shared()->tagged(std::string(RemountWithRestoreWorkflow::kLogTag));
  try {
    if (folderBelow < 0) throw std::system_error(EBADF, std::generic_category(), "the folder could not be opened");
    const std::size_t carried = ContentTransfers::keepWrittenEntries(mountPath, folderBelow);
    if (carried == 0) return;
    log->warning("the restore failed; what was written into the volume meanwhile was kept in the folder",
                 LogPrivacy::private_, {{"mountPath", mountPath}, {"entries", static_cast<std::int64_t>(carried)}});
    if (folderHoldsSavedCopy) return;
    pending.markFolderBehind(PendingSyncMarker::Trigger::mount);
    const auto* local = source.asLocal();
    if (local == nullptr) return;
    const platform::UniqueFd savedCopy(::open(local->path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!savedCopy.valid()) throw std::system_error(errno, std::generic_category(), "opening the saved copy");
    (void)ContentTransfers::keepWrittenEntries(mountPath, savedCopy.get());
  } catch (const std::exception& error) {
    log->error("the restore failed, and what was written into the volume meanwhile could not be kept whole",
               LogPrivacy::private_, {{"mountPath", mountPath}, {"error", error.what()}});
  }
}

}  // namespace

RemountWithRestoreWorkflow::RemountWithRestoreWorkflow(RCloneRunner rcloneRunner,
                                                       JSONFileStore<PendingSyncMarker> markerStore,
                                                       StorageTargetResolver resolver,
                                                       JSONFileStore<LatestContentState> stateFileStore,
                                                       ContainerLocator containerDir)
    : rcloneRunner_(std::move(rcloneRunner)),
      markerStore_(markerStore),
      resolver_(std::move(resolver)),
      stateFileStore_(stateFileStore),
      containerDir_(std::move(containerDir)) {}

StorageTarget RemountWithRestoreWorkflow::restoreSource(const Volume& volume) const {
  return ContentTransfers::restoreSource(resolver_.target(volume), containerDir_(volume), stateFileStore_);
}

bool RemountWithRestoreWorkflow::fillPending(const Volume& volume) const {
  return PendingSyncs(volume, markerStore_, containerDir_(volume)).fillPending();
}

void RemountWithRestoreWorkflow::completeFill(const Volume& volume, std::stop_token stop,
                                              const RCloneProgressSink& progress) const {
  const PendingSyncs pending(volume, markerStore_, containerDir_(volume));
  ContentTransfers::checkFillTarget(volume.mountPath());
  const VolumeRootMode::OwnerAccess rootAccess(volume.mountPath());
  ContentTransfers::completeFill(rcloneRunner_, restoreSource(volume), volume.mountPath(),
                                 RCloneArguments::SyncOptions(volume.options), std::move(stop), progress);
  pending.fillCompleted();
}

void RemountWithRestoreWorkflow::mirrorIntoFolder(const StorageTarget& source, const std::string& folder,
                                                  const RCloneArguments::SyncOptions& options, std::stop_token stop,
                                                  const RCloneProgressSink& progress) const {
  PendingSyncs::removePartialLeftovers(folder);
  const VolumeRootMode::OwnerAccess folderAccess(folder);
  rcloneRunner_.runSync(source, StorageTarget::local(folder), StorageTarget::SyncDirection::download, options,
                        RCloneRunner::TransferVerb::sync, std::move(stop), progress);
  // The restore marker is all that keeps the folder's older files from replacing the saved copy:
  // it goes only once the folder's new content is on the disk.
  syncFileSystem(folder);
}

bool RemountWithRestoreWorkflow::restoreFolder(const Volume& volume, std::stop_token stop,
                                               const RCloneProgressSink& progress) const {
  const fs::path container = containerDir_(volume);
  const PendingSyncs pending(volume, markerStore_, container);
  if (!pending.restorePending() && !pending.fillPending()) return false;
  const StorageTarget source = restoreSource(volume);
  // The markers stay: the saved copy is still the one to restore.
  if (auto refused = RootOnlyWrites::refuseCopyBack(source, volume.mountPath())) throw std::move(*refused);
  // A local saved copy that a killed save left half-written is put back first: only whole files
  // reach the folder.
  if (const auto* local = source.asLocal()) SnapshotJournal(local->path).recover();
  pending.beginCopyBack();
  try {
    mirrorIntoFolder(source, volume.mountPath(), RCloneArguments::SyncOptions(volume.options), std::move(stop),
                     progress);
  } catch (const SyncError& error) {
    const auto bytes = error.stderrData();
    pending.restoreFailed(bytes ? std::optional<std::string_view>(*bytes) : std::nullopt);
    throw;
  } catch (...) {
    pending.restoreFailed(std::nullopt);
    throw;
  }
  pending.restoreSucceeded();
  pending.fillCompleted();
  return true;
}

void RemountWithRestoreWorkflow::execute(const Volume& volume, const VolumeAction& remountAction,
                                         const VolumeAction& unmountAction,
                                         const std::function<void()>& onRestorePassStarted, std::stop_token stop,
                                         const RCloneProgressSink& progress) const {
  using Verb = RCloneRunner::TransferVerb;
  const std::string mountPath = volume.mountPath();
  const fs::path container = containerDir_(volume);
  const fs::path snapshot = container / SyncContainerLayout::kSnapshotFolder;
  const RCloneArguments::SyncOptions options(volume.options);
  const StorageTarget source = restoreSource(volume);

  // A first one is made no wider than the folder whose content it is to hold.
  if (fs::create_directories(snapshot)) {
    VolumeRootMode::giveSavedCopy(snapshot.string(), VolumeRootMode::read(mountPath));
  }
  // A save into the snapshot that was cut off is undone before anything reads the snapshot, and a
  // transfer into the folder that a killed mount or save left running stops before the folder is
  // read or covered (it would go on writing into the new volume).
  SnapshotJournal(snapshot).recover();
  ContentTransfers::stopStrayTransfersInto(mountPath, rcloneRunner_.executable());

  // What a mount that has to make the folder adds to the disk, and takes back when it fails.
  const bool folderWasThere = somethingAt(mountPath);
  std::optional<fs::path> createdFolder = folderWasThere ? std::nullopt : std::optional(firstMissingFolder(mountPath));
  // Root makes and checks the folder before anything reads it: nothing another user puts there
  // from now on is imported or covered.
  if (const auto made = RootOnlyWrites::makeMountFolder(mountPath); !made.empty()) createdFolder = made.front();
  const auto takeBackFolder = [&] {
    if (createdFolder) removeCreatedFolders(mountPath, *createdFolder);
  };

  const PendingSyncs pending(volume, markerStore_, container);
  const bool restorePending = pending.restorePending();
  // A fill that never completed: the folder was imported before it, so nothing the folder holds
  // may take anything away from the saved copy now.
  const bool fillPending = pending.fillPending();
  const auto record = stateFileStore_.read(container / SyncContainerLayout::kStateFile);
  const bool remoteChanged =
      source.isRemote() && (!record || !record->lastSyncRemote() || record->lastSyncRemote() != source.remoteTarget());

  if (pending.savePending()) {
    if (const auto* local = source.asLocal()) PendingSyncs::removePartialLeftovers(local->path);
    if (restorePending) PendingSyncs::removePartialLeftovers(mountPath);
  }

  // A save on unmount completed and its copy back into the folder was cut off (a kill, a crash):
  // the folder is older than the saved copy whatever it holds, files deleted in the volume
  // included. The copy back is finished as it was meant, a mirror; the folder is then the saved
  // copy and needs no import.
  bool folderIsSavedCopy = false;
  // Whether, once the import is done, the folder holds all the saved copy has.
  bool folderHoldsSavedCopy = false;
  // The saved copy's modes, where the import (or its finding that nothing needs importing) saw
  // them all: the fill's walk then looks at nothing of the saved copy.
  std::shared_ptr<const FolderModes::TreeModes> savedModes;
  if (pending.copyBackPending() && folderWasThere) {
    log()->warning("finishing the copy back of a completed save into the folder", LogPrivacy::private_,
                   {{"mountPath", mountPath}});
    mirrorIntoFolder(source, mountPath, options, stop, progress);
    pending.restoreSucceeded();
    folderIsSavedCopy = true;
    folderHoldsSavedCopy = true;
  }

  // Said once the volume holds what was restored: a new volume has no saved copy to speak of.
  bool restoresOverEmptyFolder = false;
  if (folderIsSavedCopy) {
    // Nothing to import.
  } else if (!ContentTransfers::holdsNothingToCarry(mountPath)) {
    // With the folder possibly older than the saved copy, only what the saved copy lacks is added.
    // When a save's copy back completed, the folder is what the user last saw (with what they
    // changed in it since): it is the truth for the target, also for a target set up or changed
    // since that save, where nothing older may win by being on the other side. Only a remote
    // with no record of any save may hold content the folder has never seen.
    const bool folderIsLatest = !restorePending && !fillPending && (record || !remoteChanged);
    const Verb verb = folderIsLatest ? Verb::sync : Verb::copyIgnoreExisting;
    folderHoldsSavedCopy = folderIsLatest;
    pending.trackingSyncIntoSnapshot(PendingSyncMarker::Sync::importFolder, PendingSyncMarker::Trigger::mount, [&] {
      const auto folder = StorageTarget::local(mountPath);
      if (const auto* local = source.asLocal()) {
        savedModes =
            ContentTransfers::transferIntoSnapshot(rcloneRunner_, folder, local->path, options, verb, stop, progress)
                .destinationModes;
      } else {
        rcloneRunner_.runSync(folder, source, StorageTarget::SyncDirection::upload, options, verb, stop, progress);
      }
    });
  } else {
    // A folder that is empty or gone is far more often a folder emptied or lost by accident (or
    // one a failed mount left behind) than a wish to throw the saved copy away: it never replaces
    // the saved copy, which is restored as it is. Deleting some files while unmounted still
    // carries over through the import above.
    // A marker of a save that was cut off stays until a save completes: the saved copy may be a
    // mix of older and newer files, and a mount after an unclean end says so.
    restoresOverEmptyFolder = true;
  }
  const bool hasSavedContent = source.isRemote() || listsAnything(source.asLocal()->path);

  // The folder the volume is about to cover, held open: a fill that fails puts what was written
  // into the volume meanwhile there before the volume goes. A folder the mount would make is made
  // here, so there is one to hold.
  platform::UniqueFd folderBelow;
  if (hasSavedContent) {
    std::error_code ignored;
    fs::create_directories(mountPath, ignored);
    folderBelow.reset(::open(mountPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }

  // On the disk before the volume is: a volume found mounted while this marker stands is not taken
  // for a whole one (by a later mount or a save) until its fill has been completed.
  pending.beginFill();
  // A record of an earlier mount would name a file system that is gone by now: were this process
  // killed between the mount and its record, the volume would count as mounted nowhere.
  if (RecordedMount::applies()) RecordedMount::forget(container);
  try {
    remountAction(volume);
  } catch (...) {
    takeBackFolder();
    throw;
  }
  // Root knows its volume from now on by the file system just mounted, not by the path.
  if (RecordedMount::applies()) {
    try {
      RecordedMount::record(volume, container);
    } catch (const std::exception& error) {
      log()->error("could not record the volume just mounted", LogPrivacy::private_,
                   {{"mountPath", mountPath}, {"error", error.what()}});
    }
  }
  if (!hasSavedContent) {
    pending.fillCompleted();
    return;
  }

  if (onRestorePassStarted) onRestorePassStarted();
  try {
    // The root has the folder's mode, which may keep its owner out (VolumeRootMode).
    const VolumeRootMode::OwnerAccess rootAccess(mountPath);
    auto fillOptions = options;
    fillOptions.sourceModes = savedModes;
    ContentTransfers::fill(rcloneRunner_, source, mountPath, fillOptions, stop, progress);
    pending.fillCompleted();
    if (restoresOverEmptyFolder && !ContentTransfers::holdsNothingToCarry(mountPath)) {
      log()->warning("the folder is empty or missing; the volume is restored from its saved copy",
                     LogPrivacy::private_, {{"mountPath", mountPath}});
    }
  } catch (...) {
    keepWrites(mountPath, folderBelow.get(), folderHoldsSavedCopy, pending, source);
    try {
      unmountAction(volume);
      // Nothing half-filled is left: the folder below is as the import left it, so the next mount
      // starts as this one did (a folder trimmed to fit a volume that was too small imports as usual).
      pending.fillCompleted();
      takeBackFolder();
    } catch (const std::exception& error) {
      log()->error("could not unmount a volume whose filling failed", LogPrivacy::private_,
                   {{"mountPath", mountPath}, {"error", error.what()}});
    }
    throw;
  }
}

}  // namespace tolvane
