#pragma once

// TEMPORARY, for the desktop app only: the core's types and calls the app still takes through the
// front-end library while it moves onto frontend's own (the tool uses none of this). Every name
// below goes with the app code that uses it; the header goes with the last. It compiles only where
// the core is linked (the app's temporary tolvane_frontend_app_compatibility target), so no other
// front end can lean on it.

#include "core/model/Volume.h"
#include "core/mounting/HelperLivenessProbe.h"
#include "core/mounting/TmpfsXPCVolumeBackend.h"
#include "core/mounting/VolumeBackend.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "core/persistence/SharedPreferences.h"
#include "core/persistence/SupportContainerCleanup.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/rclone/RCloneProgress.h"
#include "core/rclone/RCloneRunner.h"
#include "core/rclone/StorageTarget.h"
#include "core/remote/RemoteProvisioner.h"
#include "core/remote/RemoteStorageError.h"
#include "frontend/FrontEndWiring.h"
#include "frontend/RemoteStorage.h"
#include "helper_protocol/HelperIdentity.h"
#include "helper_protocol/HelperProtocol.h"
#include "helper_protocol/LiveXPCTransport.h"
#include "helper_protocol/XPCTransport.h"

#include <functional>
#include <stop_token>

namespace tolvane::frontend {

// The volume backend the app's preview and test runs replace, and its privilege probe.
using ::tolvane::VolumeBackend;
// The preferences file both front ends share.
using ::tolvane::SharedPreferences;
// The claims of the tool and the helper's save jobs, which the app's periodic saves and outside
// unmounts respect.
using ::tolvane::VolumeUnmountClaimStore;
// The remote-storage vocabulary of the options editor.
using ::tolvane::RemoteProvisioner;
using RemoteContent = RemoteProvisioner::ExistingContent;
// The per-volume support containers under "sync" and the disposal of one that is no longer wanted.
namespace SupportContainerCleanup = ::tolvane::SupportContainerCleanup;
namespace SyncContainerLayout = ::tolvane::SyncContainerLayout;

// The user's analytics consent as stored in `preferences` (see storedAnalyticsConsent).
[[nodiscard]] bool analyticsConsent(const SharedPreferences& preferences);

// The installed rclone with "rclone.conf" and the credential store in the data directory.
[[nodiscard]] RemoteProvisioner liveProvisioner();

// remoteContentOwner for what the provisioner found.
[[nodiscard]] RemoteContentOwner remoteContentOwner(const Volume& volume,
                                                    const RemoteVolumeConfiguration& configuration,
                                                    const RemoteContent& content);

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
