/*
 * Decides whether an outside unmount may proceed; with saving off it is approved even while other
 * work on the volume is in progress.
 */
#include "core/model/ExternalUnmountApprovalPolicy.h"

namespace tolvane::ExternalUnmountApprovalPolicy {

Action action(const Volume& volume, const MountState& mountState) {
  if (!volume.options.syncEnabled) return Action::approve;
  if (mountState.isInProgress()) return Action::dissentAlreadyInFlight;
  if (mountState.isMounted()) return Action::dissentAndStartSave;
  return Action::approve;
}

}  // namespace tolvane::ExternalUnmountApprovalPolicy
