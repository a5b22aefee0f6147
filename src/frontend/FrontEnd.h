#pragma once

#include "async/Executor.h"
#include "async/Task.h"
#include "core/model/ClaimRole.h"
#include "core/model/Volume.h"
#include "frontend/PeriodicSave.h"
#include "frontend/VolumeMounting.h"
#include "frontend/VolumeOperations.h"
#include "observability/Telemetry.h"
#include "usecases/BusyVolumeResolving.h"
#include "usecases/DeleteVolumeOutcome.h"
#include "usecases/ErrorReporting.h"
#include "usecases/FileRevealing.h"
#include "usecases/SyncScheduling.h"
#include "usecases/UnmountSelfBypassing.h"
#include "usecases/UnmountVolumeOutcome.h"
#include "usecases/VolumeRuntimeStore.h"
#include "usecases/VolumeSelectionStoring.h"
#include "usecases/VolumeStoring.h"
#include "util/Uuid.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace tolvane {

// Named here only as the slots of the app's wiring; the front ends never see their definitions.
class VolumeLifecycleReporting;
namespace UseCaseFactory {
struct Bundle;
}  // namespace UseCaseFactory

}  // namespace tolvane

namespace tolvane::frontend {

struct Services;
class VolumeClaims;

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
  std::shared_ptr<VolumeMounting> volumeBackend;
  // The runtime store the front end shares with its views; a new, empty one when none.
  std::shared_ptr<VolumeRuntimeStore> runtimeStore;
  // The folder that holds the claim locks; the data directory when none.
  std::optional<std::filesystem::path> claimRoot;
  // The telemetry handle; the process's shared telemetry service when none.
  std::shared_ptr<TelemetryReporting> telemetry;
};

// What the app needs before its front end is built (the periodic saves' scheduler is one of the
// front end's ports), each made as FrontEnd::build makes its own. Contact nothing.
//
// The periodic save with the installed rclone and the storage targets of the data directory.
[[nodiscard]] PeriodicSave livePeriodicSave();
// The volumes' claims under the options' claim root and role, through a claim store of their own (a
// claim the front end takes still reads as held by this role); none when the data directory cannot
// be located.
[[nodiscard]] std::shared_ptr<const VolumeClaims> volumeClaims(const Options& options);

// What a privileged step of an operation does to a volume's tmpfs: mount it (create, mount) or take
// it down (unmount, delete).
enum class PrivilegedStep { mount, unmount };

// The use cases and services of one front end, built once: per command in the tool, per process in
// the app. Build and use it on the main executor. Copies share the same use cases.
class FrontEnd {
 public:
  // Throws std::invalid_argument when the store, the error reporter or the scheduler is missing:
  // every use case works through them.
  [[nodiscard]] static FrontEnd build(const Ports& ports, const Options& options, async::Executor& executor);

  [[nodiscard]] const std::shared_ptr<VolumeRuntimeStore>& runtimeStore() const;
  // The volumes' claims as this front end sees them (its own read as held by itself, under its
  // claim role); none when the data directory could not be located.
  [[nodiscard]] const std::shared_ptr<const VolumeClaims>& claims() const;

  // The four operations (VolumeOperations says what each does). Call inside a task on the main
  // executor.
  [[nodiscard]] async::Task<void> create(Volume volume) const;
  [[nodiscard]] async::Task<bool> mount(Volume volume, bool silentErrors) const;
  [[nodiscard]] async::Task<UnmountVolumeOutcome> unmount(Volume volume, bool skipSave) const;
  [[nodiscard]] async::Task<UnmountVolumeOutcome> unmountForQuit(Uuid volumeId) const;
  [[nodiscard]] async::Task<DeleteVolumeOutcome> deleteKeepingContent(Volume volume) const;
  [[nodiscard]] async::Task<DeleteVolumeOutcome> deleteWithFolder(Volume volume) const;
  // The same operations as an object a front end can hold and hand on (the app's context).
  [[nodiscard]] const std::shared_ptr<const VolumeOperations>& operations() const;
  // What follows on disk when a volume was mounted outside the operations: the lifecycle's.
  [[nodiscard]] const std::shared_ptr<VolumeMountedReporting>& mountedReporting() const;

  // Makes sure the privileged route will not stop half-way for a password, before an operation
  // changes anything: on the sudo route sudo is asked whether it runs the exact commands `step`
  // runs for `volume` without a password, and with `interactive` a password is asked for on the
  // terminal. Throws the refusal (its kind is FailureKind::privilegesUnavailable). Nothing on the
  // helper route or with a given backend.
  void preparePrivileges(PrivilegedStep step, const Volume& volume, bool interactive) const;

  // The wiring itself, for the tests (frontend/FrontEndWiring.h defines both types; a front end,
  // which does not link the core, cannot use them).
  [[nodiscard]] const Services& services() const;
  [[nodiscard]] const UseCaseFactory::Bundle& useCases() const;

 private:
  struct Wiring;
  explicit FrontEnd(std::shared_ptr<const Wiring> wiring) : wiring_(std::move(wiring)) {}

  std::shared_ptr<const Wiring> wiring_;
};

}  // namespace tolvane::frontend
