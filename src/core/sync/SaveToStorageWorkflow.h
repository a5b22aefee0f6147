#pragma once

#include "core/model/Volume.h"
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/LatestContentState.h"
#include "core/persistence/PendingSyncMarker.h"
#include "core/rclone/RCloneRunner.h"
#include "core/rclone/StorageTarget.h"
#include "core/sync/MountPathReplacement.h"
#include "core/sync/SnapshotJournal.h"
#include "observability/Log.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Saves a mounted volume before it goes and puts its content back into the folder the mount path
// shows afterwards: upload to the storage target (the local snapshot when a remote cannot be
// reached), record the save in "state.json", let the caller unmount, copy the saved content back
// into the folder. Markers (PendingSyncs) make every step recoverable after a crash, and a save
// into the snapshot runs in a SnapshotJournal, so a save killed at any moment leaves the snapshot
// as it was before. Holds no state between calls; blocking.
class SaveToStorageWorkflow : LoggerInjectable<SaveToStorageWorkflow> {
 public:
  static constexpr std::string_view kLogTag = "SaveToStorageWorkflow";

  using VolumeAction = std::function<void(const Volume&)>;
  using ContainerLocator = StorageTargetResolver::ContainerLocator;

  SaveToStorageWorkflow(RCloneRunner rcloneRunner, JSONFileStore<LatestContentState> stateFileStore,
                        MountPathReplacement mountPathReplacement, JSONFileStore<PendingSyncMarker> markerStore,
                        StorageTargetResolver resolver,
                        ContainerLocator containerDir = StorageTargetResolver::defaultContainerLocator());

  // `volume` is mounted when the call starts. When its fill from the saved copy never completed
  // ("fill-pending.json"), the fill is completed before anything is saved (a copy into the volume
  // that deletes nothing); a failure there is thrown and nothing is saved. `unmountAction` must
  // unmount it so that the mount path shows the ordinary folder again; `onMirrorPassStarted` is
  // called once just before the copy back into the folder. Progress of the upload and then of the
  // copy back goes to `progress`. Throws: the container's file-system error; a marker's write
  // error; the upload's error (SyncError, OperationCancelled) with the volume still mounted; the
  // unmount action's error; SyncError partialSave when the copy back failed (the saved content
  // stays and the restore marker records the failure) or when files changed while they were saved
  // (the volume is then unmounted and copied back all the same; the error names them);
  // OperationCancelled when the copy back was cancelled (recorded the same way). `contentSource`,
  // when given, is where the upload reads the volume's content instead of its mount path (a volume
  // no longer attached there); the copy back still goes into the mount path. Root reads the file
  // system recorded for the volume (RecordedMount) through a clone of its mount, never the path;
  // when the path no longer leads there, or the recorded volume is gone, nothing is saved and
  // UnmountError notAtItsPath is thrown.
  void execute(const Volume& volume, const VolumeAction& unmountAction,
               const std::function<void()>& onMirrorPassStarted = {}, std::stop_token stop = {},
               const RCloneProgressSink& progress = RCloneProgressSink::noop(),
               const std::optional<std::string>& contentSource = std::nullopt) const;

  // What `upload` wrote: the target that received the content (the configured one, or the local
  // snapshot a remote fell back to), the record of the save, the files that changed while they
  // were read, with what the target holds of each (RCloneRunner::runSync), and a local target's
  // modes after the save when they are known (the copy back takes them).
  struct Upload {
    StorageTarget target;
    LatestContentState state;
    ChangingFiles changing;
    std::shared_ptr<const FolderModes::TreeModes> targetModes;
    // The snapshot's committed journal, still to be removed (with this value at the latest).
    SnapshotJournal::Discarded discardedJournal;
    // The volume root's carried mode bits as the save read them; none when unreadable.
    std::optional<mode_t> rootBits;
  };

  // The first half of `execute`, and all of a periodic save: completes a pending fill, uploads the
  // mounted volume under the markers (`trigger` names what started it), records the save in
  // "state.json" (source periodic for a periodic trigger, else unmountSave), written durably, and
  // after a remote save discards the snapshot once that record is on the disk and puts the save's
  // record (RemoteSaveRecord) beside the remote content. A failed record write is logged, not
  // thrown. The volume stays mounted. Throws what `execute` throws before its unmount action.
  Upload upload(const Volume& volume, PendingSyncMarker::Trigger trigger, std::stop_token stop = {},
                const RCloneProgressSink& progress = RCloneProgressSink::noop(),
                const std::optional<std::string>& contentSource = std::nullopt) const;

 private:
  // The local copy of the record a remote save leaves, while it is uploaded.
  static constexpr std::string_view kRemoteSaveRecordFile = "remote-save.json";

  // Puts the record of a save to `remote` beside its content; a failure is logged.
  void recordRemoteSave(const Volume& volume, const StorageTarget& remote, const std::filesystem::path& container,
                        Seconds savedAt, std::stop_token stop) const noexcept;
  // Writes `state` into the container's "state.json"; false (logged) when that failed.
  bool writeState(const LatestContentState& state, const std::filesystem::path& container, bool durably) const;

  RCloneRunner rcloneRunner_;
  JSONFileStore<LatestContentState> stateFileStore_;
  MountPathReplacement mountPathReplacement_;
  JSONFileStore<PendingSyncMarker> markerStore_;
  StorageTargetResolver resolver_;
  ContainerLocator containerDir_;
};

}  // namespace tolvane
