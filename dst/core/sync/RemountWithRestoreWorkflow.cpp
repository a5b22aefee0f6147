/*
 * Remounts a volume without losing what its folder holds: the folder's content is first brought
 * into the saved copy, then the volume is mounted, then it is filled from that copy. The saved
 * copy is the local snapshot or the remote target, chosen once and used for both directions.
 * Pending markers and the state record decide whether the folder may overwrite the saved copy or
 * only add to it. A failed fill unmounts the volume again and passes the error on.
 */
#include "core/sync/RemountWithRestoreWorkflow.h"

#include "core/persistence/SyncContainerLayout.h"
#include "core/sync/ContentTransfers.h"
#include "core/sync/PendingSyncs.h"
#include "core/sync/SnapshotJournal.h"

#include <system_error>

namespace tolvane {
namespace fs = std::filesystem;

namespace {

// A folder that is missing or cannot be opened counts as empty.
bool listsAnything(const fs::path& folder) {
  std::error_code error;
  const fs::directory_iterator it(folder, error);
  return !error && it != fs::directory_iterator();
}

bool somethingAt(const std::string& path) {
  std::error_code ignored;
  // The link itself is examined, not its target, so a dangling symbolic link still counts as
  // something there.
  return fs::exists(fs::symlink_status(path, ignored));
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
  auto target = resolver_.target(volume);
  if (!target.isRemote()) return target;
  const fs::path container = containerDir_(volume);
  const auto record = stateFileStore_.read(container / SyncContainerLayout::kStateFile);
  // When the record names the local side as the last sync location, the snapshot is restored in
  // place of the remote target.
  if (record && record->lastSyncLocation() == LatestContentState::SyncLocation::local) {
    return StorageTarget::local((container / SyncContainerLayout::kSnapshotFolder).string());
  }
  return target;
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

  // Throws when the folder cannot be created, which ends the run before any content is moved or
  // the volume is remounted.
  fs::create_directories(snapshot);
  // A save into the snapshot that was cut off is undone before anything reads the snapshot.
  SnapshotJournal(snapshot).recover();

  const PendingSyncs pending(volume, markerStore_, container);
  const bool restorePending = pending.restorePending();
  const auto record = stateFileStore_.read(container / SyncContainerLayout::kStateFile);
  // True also when there is no record or it names no remote. If the last sync went to remote A and
  // the volume now points to B, the folder was never matched against B and must not overwrite it.
  const bool remoteChanged =
      source.isRemote() && (!record || !record->lastSyncRemote() || record->lastSyncRemote() != source.remoteTarget());

  // A pending save marker means an earlier transfer may have been cut off, so its partial files
  // are cleared before they can be copied as content. The mount folder is cleared only if a
  // restore into it was pending too.
  if (pending.savePending()) {
    if (const auto* local = source.asLocal()) PendingSyncs::removePartialLeftovers(local->path);
    if (restorePending) PendingSyncs::removePartialLeftovers(mountPath);
  }

  if (somethingAt(mountPath)) {
    // With the folder possibly older than the saved copy, only what the saved copy lacks is added.
    const Verb verb = restorePending || remoteChanged ? Verb::copyIgnoreExisting : Verb::sync;
    // Must finish before the remount, because the later fill syncs the folder from the source. An
    // exception here leaves the method with the volume not yet remounted.
    pending.trackingSyncIntoSnapshot(PendingSyncMarker::Sync::importFolder, PendingSyncMarker::Trigger::mount, [&] {
      const auto folder = StorageTarget::local(mountPath);
      if (const auto* local = source.asLocal()) {
        ContentTransfers::transferIntoSnapshot(rcloneRunner_, folder, local->path, options, verb, stop, progress);
      } else {
        rcloneRunner_.runSync(folder, source, StorageTarget::SyncDirection::upload, options, verb, stop, progress);
      }
    });
  } else {
    // With no folder there is nothing left to save, so the pending save marker is dropped.
    markerStore_.remove(pending.saveURL());
    if (!restorePending) {
      // The folder is gone and nothing says it was behind the snapshot: the volume starts empty.
      std::error_code error;
      // Only the snapshot's entries go, not the folder itself. An entry that cannot be removed is
      // skipped, while an iteration error ends the loop.
      for (fs::directory_iterator it(snapshot, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
      }
    }
  }
  // Checked after the import and the emptying above, so it sees their result. A remote counts as
  // having content without being listed, which also keeps asLocal from being dereferenced for it.
  const bool hasSavedContent = source.isRemote() || listsAnything(source.asLocal()->path);

  remountAction(volume);
  // An empty snapshot leaves nothing to copy, so the volume stays mounted and onRestorePassStarted
  // is not called.
  if (!hasSavedContent) return;

  if (onRestorePassStarted) onRestorePassStarted();
  try {
    rcloneRunner_.runSync(source, StorageTarget::local(mountPath), StorageTarget::SyncDirection::download, options,
                          Verb::sync, stop, progress);
  } catch (...) {
    // The inner try keeps a std::exception from unmounting from replacing the transfer's own; it
    // is logged, and the rethrow below still delivers the original error.
    try {
      unmountAction(volume);
    } catch (const std::exception& error) {
      log()->error("could not unmount a volume whose filling failed", LogPrivacy::private_,
                   {{"mountPath", mountPath}, {"error", error.what()}});
    }
    throw;
  }
}

}  // namespace tolvane
