#pragma once

#include "core/model/Volume.h"
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/LatestContentState.h"
#include "core/persistence/PendingSyncMarker.h"
#include "core/rclone/RCloneRunner.h"
#include "core/rclone/StorageTarget.h"
#include "observability/Log.h"

#include <functional>
#include <stop_token>

namespace tolvane {

// Mounts a volume over its folder and fills it with the saved content. First the folder's own
// content (which the mount will hide) is brought into the restore source, then the caller mounts,
// then the source is copied into the new volume. Before anything is read, a save into the snapshot
// that was cut off is rolled back (SnapshotJournal), so only whole files are ever restored. Holds
// no state between calls; blocking.
class RemountWithRestoreWorkflow : LoggerInjectable<RemountWithRestoreWorkflow> {
 public:
  static constexpr std::string_view kLogTag = "RemountWithRestoreWorkflow";

  using VolumeAction = std::function<void(const Volume&)>;
  using ContainerLocator = StorageTargetResolver::ContainerLocator;

  RemountWithRestoreWorkflow(RCloneRunner rcloneRunner, JSONFileStore<PendingSyncMarker> markerStore,
                             StorageTargetResolver resolver, JSONFileStore<LatestContentState> stateFileStore,
                             ContainerLocator containerDir = StorageTargetResolver::defaultContainerLocator());

  // Where the saved content of `volume` is read from: the configured target, or the snapshot when
  // the target is remote and the last save fell back to the snapshot.
  [[nodiscard]] StorageTarget restoreSource(const Volume& volume) const;

  // A fill of `volume` began ("fill-pending.json") and was not seen to complete.
  [[nodiscard]] bool fillPending(const Volume& volume) const;
  // For a volume found mounted while its fill is pending: makes every file of the saved copy
  // present and whole in it, deleting and replacing nothing the user wrote there
  // (ContentTransfers::completeFill, which also refuses anything but the volume's own RAM disk),
  // then clears the marker. Throws the copy's error or the refusal; the marker then stays.
  void completeFill(const Volume& volume, std::stop_token stop = {},
                    const RCloneProgressSink& progress = RCloneProgressSink::noop()) const;

  // For a volume that is not mounted (taken down without a save, or deleted keeping its folder):
  // when a marker says the folder is behind the saved copy (a restore marker: a save since the mount
  // was never copied back, or its copy back failed; or a fill that never completed, so nothing since
  // the mount was ever saved over it), mirrors the saved copy into the folder, flushes it, and clears
  // the restore and fill markers, so the folder holds the last save and is the truth from then on.
  // Nothing is done, and false returned, when no marker says so. A copy back cut off (a kill) leaves
  // a copy-back marker the next mount finishes; one that fails notes the failure in the restore
  // marker, which stays with the fill marker, and throws its error (SyncError, OperationCancelled).
  bool restoreFolder(const Volume& volume, std::stop_token stop = {},
                     const RCloneProgressSink& progress = RCloneProgressSink::noop()) const;

  // `volume` is not mounted when the call starts. The fill is marked ("fill-pending.json", durably)
  // before the mount and cleared only once the volume holds the whole saved copy, so a process
  // killed anywhere in between leaves a volume that is never taken for a whole one. `remountAction`
  // mounts it at its mount path; `unmountAction` takes it down again when filling it fails, so no
  // half-filled volume stays mounted for a later save to mirror over the saved copy and the folder
  // (the marker goes with it; when the unmount fails it stays). What was written into the volume
  // since the mount goes into the folder first (ContentTransfers::keepWrittenEntries, through the
  // folder held open from before the mount, which is made here when the mount would make it).
  // The fill never deletes or replaces what appears in the volume after the mount
  // (ContentTransfers::fill). `onRestorePassStarted` is called once just before the copy into the
  // volume (not at all when there is nothing saved). Throws the first error: file-system errors of the container or the
  // snapshot's recovery, the import's error (nothing mounted), the mount action's error, the fill's
  // error (after the volume was unmounted again; an unmount failure then is logged). A folder the
  // mount had to create (with its missing parents) is removed again when the mount fails or the
  // volume is taken down, as long as it is empty.
  void execute(const Volume& volume, const VolumeAction& remountAction, const VolumeAction& unmountAction,
               const std::function<void()>& onRestorePassStarted = {}, std::stop_token stop = {},
               const RCloneProgressSink& progress = RCloneProgressSink::noop()) const;

 private:
  // Makes the folder `folder` an exact copy of the saved copy `source` (partial leftovers of a
  // transfer cut off go first) and flushes it to the disk.
  void mirrorIntoFolder(const StorageTarget& source, const std::string& folder,
                        const RCloneArguments::SyncOptions& options, std::stop_token stop,
                        const RCloneProgressSink& progress) const;

  RCloneRunner rcloneRunner_;
  JSONFileStore<PendingSyncMarker> markerStore_;
  StorageTargetResolver resolver_;
  JSONFileStore<LatestContentState> stateFileStore_;
  ContainerLocator containerDir_;
};

}  // namespace tolvane
