#pragma once

#include "core/model/MountState.h"
#include "core/model/Volume.h"

namespace tolvane::ExternalUnmountApprovalPolicy {

// What the app does about an unmount it did not start.
enum class Action {
  // Let it go through.
  approve,
  // Refuse it, and save and unmount the volume ourselves.
  dissentAndStartSave,
  // Refuse it: a save, mount, unmount or claim of the volume is already under way.
  dissentAlreadyInFlight,
};

// First match wins: saving off → approve; mounting, unmounting or saving → already in flight;
// mounted → dissent and save; unmounted → approve.
[[nodiscard]] Action action(const Volume& volume, const MountState& mountState);

}  // namespace tolvane::ExternalUnmountApprovalPolicy
