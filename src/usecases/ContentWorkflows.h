#pragma once

#include "core/model/Volume.h"
#include "core/sync/RemountWithRestoreWorkflow.h"
#include "core/sync/SaveToStorageWorkflow.h"
#include "core/rclone/RCloneProgress.h"

#include <functional>
#include <stop_token>

namespace tolvane {

// The content transfers the use cases drive, as plain functions, so a test can put a workflow in
// that fails at a chosen moment. All three block: run them off the main executor.
struct ContentWorkflows {
  using VolumeAction = std::function<void(const Volume&)>;
  // Brings the folder's content into the restore source, calls `remount` (which mounts the tmpfs),
  // calls `onRestorePassStarted`, fills the tmpfs; when the fill fails after the mount, keeps what
  // was written into the tmpfs meanwhile in the folder, calls `unmount`, then throws.
  using Restore = std::function<void(const Volume& volume, const VolumeAction& remount, const VolumeAction& unmount,
                                     const std::function<void()>& onRestorePassStarted, std::stop_token stop,
                                     const RCloneProgressSink& progress)>;
  // Saves the mounted volume, calls `unmount`, calls `onMirrorPassStarted`, copies the saved content
  // back into the folder (SyncError partialSave when that copy fails).
  using Save = std::function<void(const Volume& volume, const VolumeAction& unmount,
                                  const std::function<void()>& onMirrorPassStarted, std::stop_token stop,
                                  const RCloneProgressSink& progress)>;
  // For a volume that is not mounted: when a marker says the folder is behind the saved copy (a
  // save never copied back into it, a copy back that failed, a fill that never completed), mirrors
  // the saved copy into the folder and clears those markers. Nothing otherwise. Throws the copy's
  // error (the markers stay, the failure noted) (RemountWithRestoreWorkflow::restoreFolder).
  using RestoreFolderIfBehind =
      std::function<void(const Volume& volume, std::stop_token stop, const RCloneProgressSink& progress)>;

  // For a volume found mounted while its fill is pending ("fill-pending.json"): copies what the
  // volume lacks or holds cut off from the saved copy, deleting nothing, then clears the marker.
  // Throws the copy's error (the marker stays).
  using CompleteFill = std::function<void(const Volume& volume, std::stop_token stop,
                                          const RCloneProgressSink& progress)>;

  Restore restore;
  Save save;
  RestoreFolderIfBehind restoreFolderIfBehind;
  CompleteFill completeFill;

  // The real workflows.
  [[nodiscard]] static ContentWorkflows of(RemountWithRestoreWorkflow remount, SaveToStorageWorkflow save);
};

}  // namespace tolvane
