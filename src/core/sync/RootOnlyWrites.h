#pragma once

#include "core/errors/SyncError.h"
#include "core/model/ChangingFiles.h"
#include "core/rclone/StorageTarget.h"

#include <optional>
#include <string>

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

}  // namespace RootOnlyWrites
}  // namespace tolvane
