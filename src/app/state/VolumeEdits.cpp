/*
 * Copies the user-editable fields of one volume into another and renews the folder bookmark only
 * when the mount path differs.
 */
#include "app/state/VolumeEdits.h"

#include "usecases/MountPathBookmarks.h"

namespace tolvane::app {

void applyEdits(Volume& volume, const Volume& edited, const BookmarkCapture& capture) {
  // Must be read before setMountPath below overwrites the old path.
  const bool pathChanged = edited.mountPath() != volume.mountPath();
  volume.size = edited.size;
  volume.setMountPath(edited.mountPath());
  volume.customName = edited.customName;
  volume.options = edited.options;
  // A null `capture` also clears the old bookmark.
  if (pathChanged) volume.mountPathBookmark = capture ? capture(volume.mountPath()) : std::nullopt;
}

void applyEdits(Volume& volume, const Volume& edited) { applyEdits(volume, edited, MountPathBookmarks::captureBookmark); }

}  // namespace tolvane::app
