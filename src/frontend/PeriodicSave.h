#pragma once

#include "core/model/Volume.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "core/rclone/RCloneProgress.h"
#include "core/rclone/RCloneRunner.h"
#include "core/rclone/StorageTarget.h"

#include <functional>
#include <stop_token>

namespace tolvane::frontend {

struct Services;

// What the app's periodic saves need of the core: rclone's progress, and the claim a tool or a
// helper save job holds while it saves and unmounts a volume.
using ::tolvane::ClaimState;
using ::tolvane::RCloneProgressSink;
using ::tolvane::RCloneSyncStats;
using ::tolvane::VolumeUnmountClaimStore;

// One save of a mounted volume that leaves it mounted: the save an unmount makes before it unmounts
// (a pending fill completed first, the upload under the pending-sync markers with trigger periodic,
// a remote that cannot be reached replaced by the local snapshot, "state.json" written durably with
// source periodic, a remote save's leftover snapshot removed after that). Files that kept changing
// while they were read are copied again as they read then; those refused once more keep their
// earlier version and are named in a warning. Blocking: run it off the main executor. Throws the
// save's error; OperationCancelled once `stop` ended rclone.
using PeriodicSave = std::function<void(const Volume& volume, const RCloneProgressSink& progress, std::stop_token stop)>;

[[nodiscard]] PeriodicSave periodicSave(
    RCloneRunner runner, StorageTargetResolver storageTargets,
    StorageTargetResolver::ContainerLocator containerDir = StorageTargetResolver::defaultContainerLocator());
// With the services' rclone runner and storage targets.
[[nodiscard]] PeriodicSave periodicSave(const Services& services);

}  // namespace tolvane::frontend
