#pragma once

#include "core/errors/SyncError.h"
#include "core/model/ChangingFiles.h"
#include "core/rclone/StorageTarget.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// Root writes into a volume's folder, and into the volume itself, by path (rclone takes paths): it
// does so only where no other user can change the folder, the way to it or what it holds
// (platform::foreignControl), since whoever can rename a folder on the way can point root's copy at
// /etc between two of its steps. Another user's saves run as that user and are not looked at.
namespace RootOnlyWrites {

// The error that keeps the saved content where it is instead of copying it back into `folder`:
// none when the process is not root or only root controls the folder. Logged.
[[nodiscard]] std::optional<SyncError> refuseCopyBack(const StorageTarget& saved, const std::string& folder,
                                                      const ChangingFiles& changing = {});

// Throws SyncError (syncFailed) when the process is root and another user controls the mounted
// volume at `volumePath`, so that completing its fill would write where that user points.
void checkFillTarget(const std::string& volumePath);

// Before root imports from `folder` and mounts over it: what is missing of it is made there and
// then, each folder through the one held before it, and all of it is checked to be root's alone
// (platform::makeRootOnlyFolder). So whatever a user puts at a missing name after the path was
// checked makes the mount fail instead of being imported or covered; from here on no one else
// can change the way. The folders made, outermost first; nothing in another user's process.
// Throws MountError invalidPath (notRootsAlone) naming what another user controls, and
// std::system_error when a folder cannot be made.
std::vector<std::string> makeMountFolder(const std::string& folder);

}  // namespace RootOnlyWrites
}  // namespace tolvane
