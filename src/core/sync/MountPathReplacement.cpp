/*
 * Runs the hooks that are set, retry before flag stripping, and returns true when stderr
 * classifies as a local I/O failure; other failures trigger neither.
 */
#include "core/sync/MountPathReplacement.h"

#include "core/rclone/RCloneOutput.h"

namespace tolvane {

bool MountPathReplacement::recoverIfEPERM(const std::string& mountPath, std::string_view stderrText) const {
  if (classifyRCloneFailure(rcloneErrorText(stderrText)) != RCloneFailureClass::localIO) return false;
  if (onRetry) onRetry();
  if (stripImmutableFlags) stripImmutableFlags(mountPath);
  return true;
}

void MountPathReplacement::realStripImmutableFlags(const std::string& /*path*/) noexcept {}

}  // namespace tolvane
