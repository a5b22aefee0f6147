#pragma once

#include "async/Executor.h"
#include "core/model/ClaimRole.h"
#include "core/model/Volume.h"
#include "core/mounting/AutoVolumeBackend.h"
#include "core/mounting/PrivilegedCommandRunner.h"
#include "core/mounting/VolumeBackend.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "core/rclone/RCloneRunner.h"
#include "core/rclone/StorageTarget.h"
#include "frontend/VolumeRuntime.h"
#include "observability/Telemetry.h"
#include "usecases/BusyVolumeResolving.h"
#include "usecases/ErrorReporting.h"
#include "usecases/FileRevealing.h"
#include "usecases/SyncScheduling.h"
#include "usecases/UnmountOrForceEject.h"
#include "usecases/UnmountSelfBypassing.h"
#include "usecases/UseCaseEnvironment.h"
#include "usecases/UseCaseFactory.h"
#include "usecases/VolumeLifecycleReporting.h"
#include "usecases/VolumeSelectionStoring.h"
#include "usecases/VolumeStoring.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane::frontend {

// One program with its arguments, to be run as root.
using ::tolvane::PrivilegedCommand;

// What only a front end can supply: its volume list, how it tells the user of failures, its
// periodic saves, how it shows a folder, how it deals with processes that keep a volume busy, and
// (the app) its lifecycle reporting, outside-unmount approval and selection.
struct Ports {
  std::shared_ptr<VolumeStoring> store;
  std::shared_ptr<ErrorReporting> errorReporter;
  std::shared_ptr<SyncScheduling> scheduler;
  std::shared_ptr<FileRevealing> revealer;
  std::shared_ptr<BusyVolumeResolving> busyResolver;
  // None: the live lifecycle adapter (telemetry) on the executor.
  std::shared_ptr<VolumeLifecycleReporting> lifecycle;
  // The app's outside-unmount approval, opened around each of our own unmounts; the tool has none.
  std::shared_ptr<UnmountSelfBypassing> selfBypass;
  // The app's selected volume; the tool has none.
  std::shared_ptr<VolumeSelectionStoring> selection;
};

// How the front end reaches root for mounting and unmounting.
enum class PrivilegeRoute {
  // The helper when it answers a ping on first need, else sudo (the tool).
  helperOrSudo,
  // The helper only (the app).
  helper,
};

struct Options {
  // Who holds the claims this front end takes on volumes it saves and unmounts.
  ClaimRole claimRole = ClaimRole::cli;
  PrivilegeRoute privilegeRoute = PrivilegeRoute::helperOrSudo;
  // Used instead of the route's backend when given (the app's stub in preview and test runs).
  std::shared_ptr<VolumeBackend> volumeBackend;
  // The runtime store the front end shares with its views; a new, empty one when none.
  std::shared_ptr<VolumeRuntimeStore> runtimeStore;
  // The rclone runner to use; the installed rclone, logging into the volumes' containers, when none.
  std::optional<RCloneRunner> rcloneRunner;
  // The folder that holds the claim locks; the data directory when none.
  std::optional<std::filesystem::path> claimRoot;
  // The telemetry handle; the process's shared telemetry service when none.
  std::shared_ptr<TelemetryReporting> telemetry;
};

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

// The backends of `options`: the given backend as it is; on the helper route the helper backend
// (30 s per request); on the helper-or-sudo route one AutoVolumeBackend over the helper backend
// and sudo (directly when this process is root). Contacts nothing.
[[nodiscard]] Backends makeBackends(const Options& options);
// Everything of `options` that the use cases need besides the ports. Contacts nothing.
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

// The use cases and services of one front end, built once: per command in the tool, per process in
// the app. Build and use it on the main executor.
class FrontEnd {
 public:
  // Throws std::invalid_argument when the store, the error reporter or the scheduler is missing:
  // every use case works through them.
  [[nodiscard]] static FrontEnd build(const Ports& ports, const Options& options, async::Executor& executor);

  [[nodiscard]] const Services& services() const { return services_; }
  [[nodiscard]] const UseCaseFactory::Bundle& useCases() const { return useCases_; }
  [[nodiscard]] const std::shared_ptr<VolumeRuntimeStore>& runtimeStore() const { return services_.runtimeStore; }

  // Makes sure the privileged route will not stop half-way for a password, before an operation
  // changes anything: on the sudo route sudo is asked whether it runs `commands` without a
  // password, and with `interactive` a password is asked for on the terminal. Throws
  // PrivilegeError when refused. Nothing on the helper route or with a given backend.
  void preparePrivileges(bool interactive, const std::vector<PrivilegedCommand>& commands) const;

  // The commands a mount (create, mount) or an unmount (unmount, delete) of `volume` runs as root
  // on the sudo route.
  [[nodiscard]] static std::vector<PrivilegedCommand> mountCommands(const Volume& volume);
  [[nodiscard]] static std::vector<PrivilegedCommand> unmountCommands(const Volume& volume);

 private:
  FrontEnd(Services services, UseCaseFactory::Bundle useCases)
      : services_(std::move(services)), useCases_(std::move(useCases)) {}

  Services services_;
  UseCaseFactory::Bundle useCases_;
};

}  // namespace tolvane::frontend
