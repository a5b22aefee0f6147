#include "core/sync/SaveToStorageWorkflow.h"

#include "core/errors/SyncError.h"
#include "core/errors/UnmountError.h"
#include "core/mounting/RecordedMount.h"
#include "core/persistence/RemoteSaveRecord.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/sync/ContentTransfers.h"
#include "core/sync/PendingSyncs.h"
#include "core/sync/RootOnlyWrites.h"
#include "core/sync/SnapshotJournal.h"
#include "core/sync/VolumeRootMode.h"
#include "util/FileIO.h"
#include "util/OperationCancelled.h"
#include "util/UniqueFd.h"
#include "util/Utf8.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace tolvane {
namespace fs = std::filesystem;

namespace {

Seconds stateTimeNow() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

// Where a save reads the volume: `contentSource` when given; for root, a detached clone of the file
// system recorded for the volume, reached at its path without links (whatever the path leads to
// afterwards, the clone is that volume and nobody else can reach it); else its mount path.
struct VolumeSource {
  UniqueFd view;
  std::string path;
};

VolumeSource sourceOf(const Volume& volume, const fs::path& container,
                      const std::optional<std::string>& contentSource) {
  if (contentSource) return {UniqueFd(), *contentSource};
  if (!RecordedMount::applies()) return {UniqueFd(), volume.mountPath()};
  auto place = RecordedMount::locate(volume, container);
  using Kind = RecordedMount::Place::Kind;
  using Step = UnmountError::NotAtItsPath::Step;
  switch (place.kind) {
    case Kind::atItsPath: {
      // A volume mounted before records were kept is known from here on by what was read.
      if (!place.recorded) {
        try {
          RecordedMount::record(volume, container, place.root.get());
        } catch (const std::exception& error) {
          Log::shared()->warning("could not record the volume's file system", LogPrivacy::private_,
                                 {{"mountPath", volume.mountPath()}, {"error", error.what()}});
        }
      }
      UniqueFd view = RecordedMount::detachedView(place.root.get());
      std::string path = RecordedMount::heldFolderPath(view.get());
      return {std::move(view), std::move(path)};
    }
    case Kind::elsewhere:
      throw UnmountError::notAtItsPath(Step::save, volume.name(), volume.mountPath(), std::move(place.where));
    case Kind::notMounted:
      // The volume mounted for it is gone: what the path shows now is no content of it.
      if (place.recorded) throw UnmountError::notAtItsPath(Step::save, volume.name(), volume.mountPath(), {}, true);
      break;
  }
  return {UniqueFd(), volume.mountPath()};
}

}  // namespace

SaveToStorageWorkflow::SaveToStorageWorkflow(RCloneRunner rcloneRunner,
                                             JSONFileStore<LatestContentState> stateFileStore,
                                             MountPathReplacement mountPathReplacement,
                                             JSONFileStore<PendingSyncMarker> markerStore,
                                             StorageTargetResolver resolver, ContainerLocator containerDir)
    : rcloneRunner_(std::move(rcloneRunner)),
      stateFileStore_(stateFileStore),
      mountPathReplacement_(std::move(mountPathReplacement)),
      markerStore_(markerStore),
      resolver_(std::move(resolver)),
      containerDir_(std::move(containerDir)) {}

SaveToStorageWorkflow::Upload SaveToStorageWorkflow::upload(const Volume& volume, PendingSyncMarker::Trigger trigger,
                                                            std::stop_token stop, const RCloneProgressSink& progress,
                                                            const std::optional<std::string>& contentSource) const {
  const RCloneArguments::SyncOptions options(volume.options);
  const StorageTarget target = resolver_.target(volume);
  const fs::path container = containerDir_(volume);
  fs::create_directories(container);
  const VolumeSource held = sourceOf(volume, container, contentSource);
  const std::string& reading = held.path;

  const PendingSyncs pending(volume, markerStore_, container);
  if (pending.fillPending()) {
    // The volume was mounted and never completely filled: mirroring it now would delete from the
    // saved copy every file the fill had not reached yet. It is completed first (nothing in it is
    // deleted); when that fails, the save fails and the saved copy stays as it is.
    ContentTransfers::checkFillTarget(reading);
    const VolumeRootMode::OwnerAccess rootAccess(reading);
    ContentTransfers::completeFill(rcloneRunner_, ContentTransfers::restoreSource(target, container, stateFileStore_),
                                   reading, options, stop, progress);
    pending.fillCompleted();
  }
  auto uploaded = pending.trackingSyncIntoSnapshot(PendingSyncMarker::Sync::save, trigger, [&] {
    return ContentTransfers::uploadVolume(rcloneRunner_, reading, target, container, options, stop, progress);
  });
  const StorageTarget& actual = uploaded.target;

  std::optional<LatestContentState::SyncLocation> location;
  if (target.isRemote()) {
    location = actual.isRemote() ? LatestContentState::SyncLocation::remote : LatestContentState::SyncLocation::local;
  }
  const auto source = trigger == PendingSyncMarker::Trigger::periodic ? LatestContentState::Source::periodic
                                                                      : LatestContentState::Source::unmountSave;
  LatestContentState state(1, volume, stateTimeNow(), source, location, actual.remoteTarget());
  // The snapshot may be what "state.json" still names as the restore source; it goes only once
  // the record saying the remote has the content is on the disk.
  if (writeState(state, container, true) && actual.isRemote()) ContentTransfers::discardSnapshot(container);
  if (actual.isRemote()) recordRemoteSave(volume, actual, container, state.lastSyncDate(), stop);
  return Upload{actual,
                std::move(state),
                std::move(uploaded.changing),
                std::move(uploaded.targetModes),
                std::move(uploaded.discardedJournal),
                VolumeRootMode::read(reading)};
}

void SaveToStorageWorkflow::recordRemoteSave(const Volume& volume, const StorageTarget& remote,
                                             const fs::path& container, Seconds savedAt,
                                             std::stop_token stop) const noexcept {
  const fs::path file = container / kRemoteSaveRecordFile;
  try {
    writeFileAtomically(file, RemoteSaveRecord(volume, savedAt).toJson().dump(2) + "\n", 0600, Durability::atomic);
    rcloneRunner_.copyFileTo(file, remote, RemoteSaveRecord::kObjectName, std::move(stop));
  } catch (const std::exception& error) {
    // The content is saved; only a later setup on this path will not know it for this volume's.
    log()->warning("could not record the save beside the remote content", LogPrivacy::private_,
                   {{"error", error.what()}});
  }
  std::error_code ignored;
  fs::remove(file, ignored);
}

bool SaveToStorageWorkflow::writeState(const LatestContentState& state, const fs::path& container,
                                       bool durably) const {
  const fs::path stateFile = container / SyncContainerLayout::kStateFile;
  try {
    durably ? stateFileStore_.writeDurably(state, stateFile) : stateFileStore_.write(state, stateFile);
    return true;
  } catch (const std::exception& error) {
    log()->warning("could not write state.json", LogPrivacy::private_, {{"error", error.what()}});
    return false;
  }
}

void SaveToStorageWorkflow::execute(const Volume& volume, const VolumeAction& unmountAction,
                                    const std::function<void()>& onMirrorPassStarted, std::stop_token stop,
                                    const RCloneProgressSink& progress,
                                    const std::optional<std::string>& contentSource) const {
  const std::string mountPath = volume.mountPath();
  const RCloneArguments::SyncOptions options(volume.options);
  const fs::path container = containerDir_(volume);
  Upload uploaded = upload(volume, PendingSyncMarker::Trigger::unmount, stop, progress, contentSource);
  const StorageTarget& actual = uploaded.target;
  const PendingSyncs pending(volume, markerStore_, container);
  const auto writeState = [&](bool durably) { return this->writeState(uploaded.state, container, durably); };

  // The files the save replaced leave the disk (an unlink each) while this waits on the unmount
  // and the copy back; the thread ends before this returns, whatever happens meanwhile.
  std::jthread removingJournal;
  if (uploaded.discardedJournal.pending()) {
    removingJournal = std::jthread([discarded = std::move(uploaded.discardedJournal)]() mutable { discarded.remove(); });
  }

  // The root's mode goes back to the folder with the content, as every folder's below it does.
  const auto rootBits = uploaded.rootBits;
  unmountAction(volume);
  // From here the saved copy is whole and the volume gone: a process killed before the copy back
  // ends leaves a folder the next mount brings level with the saved copy, nothing lost.
  pending.beginCopyBack();
  if (onMirrorPassStarted) onMirrorPassStarted();
  // Root's volume over a folder another user can change stays in its storage: the marker keeps
  // the folder's older files from ever replacing it.
  if (auto refused = RootOnlyWrites::refuseCopyBack(actual, mountPath, uploaded.changing)) {
    writeState(false);
    pending.restoreFailed(std::nullopt);
    throw std::move(*refused);
  }

  const auto folder = StorageTarget::local(mountPath);
  // The saved copy's modes, as the save's own walk left them: the copy back's walk looks only at
  // the folder's side.
  auto backOptions = options;
  backOptions.sourceModes = uploaded.targetModes;
  const auto copyBack = [&] {
    rcloneRunner_.runSync(actual, folder, StorageTarget::SyncDirection::download, backOptions,
                          RCloneRunner::TransferVerb::sync, stop, progress);
  };
  VolumeRootMode::OwnerAccess folderAccess(mountPath);
  if (rootBits) folderAccess.setFinalBits(*rootBits);
  try {
    try {
      copyBack();
    } catch (const SyncError& error) {
      const auto* failed = std::get_if<SyncError::SyncFailed>(&error.value());
      const auto bytes = error.stderrData();
      if (failed == nullptr || !bytes || !isValidUtf8(*bytes) ||
          !mountPathReplacement_.recoverIfEPERM(mountPath, *bytes)) {
        throw;
      }
      log()->info("retrying the copy back into the folder once", LogPrivacy::public_);
      copyBack();
    }
    // The restore marker is the only thing that keeps the folder's older files from replacing the
    // saved copy at the next mount: it goes only once the folder's new content is on the disk.
    syncFileSystem(mountPath);
  } catch (const OperationCancelled&) {
    writeState(false);
    pending.restoreFailed(std::nullopt);
    throw;
  } catch (const std::exception& error) {
    writeState(false);
    std::optional<std::string> bytes;
    if (const auto* syncError = dynamic_cast<const SyncError*>(&error)) bytes = syncError->stderrData();
    pending.restoreFailed(bytes ? std::optional<std::string_view>(*bytes) : std::nullopt);
    throw SyncError::partialSave(bytes, uploaded.changing);
  }
  pending.restoreSucceeded();
  if (!uploaded.changing.empty()) throw SyncError::changingFiles(uploaded.changing);
}

}  // namespace tolvane
