#pragma once

// The inside of the front-end library: the core's services a FrontEnd is built from. Only code that
// links the core includes it (the library itself and the tests); a front end that includes it does not compile.

#include "core/mounting/AutoVolumeBackend.h"
#include "core/mounting/VolumeBackend.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "core/persistence/VolumeRepository.h"
#include "core/rclone/RCloneProgress.h"
#include "core/rclone/RCloneRunner.h"
#include "core/rclone/StorageTarget.h"
#include "frontend/FrontEnd.h"
#include "frontend/PeriodicSave.h"
#include "frontend/VolumeMounting.h"
#include "frontend/VolumeOperations.h"
#include "frontend/VolumeRepository.h"
#include "usecases/UnmountOrForceEject.h"
#include "usecases/UseCaseEnvironment.h"
#include "usecases/UseCaseFactory.h"
#include "usecases/VolumeLifecycleReporting.h"

#include <memory>
#include <stop_token>

namespace tolvane::frontend {

// The volume backend and, on the helper-or-sudo route, the same object seen as the route that can
// be prepared before an operation.
struct Backends {
  std::shared_ptr<VolumeBackend> volumeBackend;
  std::shared_ptr<AutoVolumeBackend> privileges;
};

// What the front-end library builds itself from the options, before the use cases.
struct Services {
  Backends backends;
  std::shared_ptr<VolumeRuntimeStore> runtimeStore;
  RCloneRunner rcloneRunner;
  StorageTargetResolver storageTargets;
  // None when the data directory cannot be located (and no root was given).
  std::shared_ptr<VolumeUnmountClaimStore> claimStore;
  std::shared_ptr<TelemetryReporting> telemetry;
};

// A backend of the core as a front end's mounting (a test's fake, given in Options::volumeBackend).
[[nodiscard]] std::shared_ptr<VolumeMounting> mountingOver(std::shared_ptr<VolumeBackend> backend);
// The backend behind `mounting`: the very backend a mountingOver wraps, else one that calls it.
// None for none.
[[nodiscard]] std::shared_ptr<VolumeBackend> backendFor(std::shared_ptr<VolumeMounting> mounting);

// The backends of `options`: the given backend as it is (backendFor); on the helper route the helper backend
// (30 s per request); on the helper-or-sudo route one AutoVolumeBackend over the helper backend
// and sudo (directly when this process is root). Contacts nothing.
[[nodiscard]] Backends makeBackends(const Options& options);
// Everything of `options` that the use cases need besides the ports, with the installed rclone
// logging into the volumes' containers. Contacts nothing.
[[nodiscard]] Services makeServices(const Options& options);

// The use cases' environment: the front end's store, error reporter and scheduler, and the
// services' backend and runtime store.
[[nodiscard]] UseCaseEnvironment useCaseEnvironment(const Ports& ports, const Services& services);
// The factory's options: the front end's revealer, busy resolver, self-bypass, selection and
// lifecycle, and the services' telemetry and claim store; the default mount-point test.
[[nodiscard]] UseCaseFactory::Options factoryOptions(const Ports& ports, const Services& services);
// The step that takes a volume down: it opens and closes the front end's self-bypass around the
// unmount when it has one; a busy volume is left to the backend (no forced detach of our own).
[[nodiscard]] UnmountOrForceEject forceEjectStep(const Ports& ports);

// A store of the core (a test's own repository) as the front ends' volume repository.
[[nodiscard]] std::shared_ptr<VolumeRepository> repositoryOver(std::shared_ptr<::tolvane::VolumeRepository> stored);

// One save of a mounted volume that leaves it mounted: the save an unmount makes before it unmounts
// (a pending fill completed first, the upload under the pending-sync markers with trigger periodic,
// a remote that cannot be reached replaced by the local snapshot, "state.json" written durably with
// source periodic, a remote save's leftover snapshot removed after that). Files that kept changing
// while they were read are copied again as they read then; those refused once more keep their
// earlier version and are named in a warning. Blocking; throws the save's error.
using ProgressReportingSave =
    std::function<void(const Volume& volume, const RCloneProgressSink& progress, std::stop_token stop)>;
// The periodic save whose blocking part is `save`, its progress going into the runtime.
[[nodiscard]] PeriodicSave periodicSaveOver(ProgressReportingSave save);
// The periodic save with `runner` and `storageTargets` (a test's rclone and folders).
[[nodiscard]] PeriodicSave periodicSave(
    RCloneRunner runner, StorageTargetResolver storageTargets,
    StorageTargetResolver::ContainerLocator containerDir = StorageTargetResolver::defaultContainerLocator());
// With the services' rclone runner and storage targets.
[[nodiscard]] PeriodicSave periodicSave(const Services& services);

// The operations over use cases of the factory (a test's own bundle, which may leave out what the
// test never calls: calling it then throws std::logic_error).
[[nodiscard]] std::shared_ptr<const VolumeOperations> operationsOver(UseCaseFactory::Bundle useCases);
// A lifecycle of the core (a test's recording one) as the mounted report; none for none.
[[nodiscard]] std::shared_ptr<VolumeMountedReporting> mountedReportingOver(
    std::shared_ptr<VolumeLifecycleReporting> lifecycle);

// The commands a mount (create, mount) or an unmount (unmount, delete) of `volume` runs as root on
// the sudo route.
[[nodiscard]] std::vector<PrivilegedCommand> privilegedCommands(PrivilegedStep step, const Volume& volume);

}  // namespace tolvane::frontend
