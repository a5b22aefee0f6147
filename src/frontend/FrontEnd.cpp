/*
 * Assembles a front end from the ports its caller supplies and the services its options select.
 * FrontEnd::build checks the ports, makes the services, lets the use case factory combine both
 * into a bundle, and stores the result in a constant Wiring that copies of the FrontEnd share. An
 * operation then passes from FrontEnd through BundleOperations to a use case, whose task is
 * returned as it is. The operations do not call preparePrivileges, so a caller that wants the
 * password question settled first has to call it before the operation. A data directory that
 * cannot be located is logged and leaves the claims out instead of failing the build.
 */
#include "frontend/FrontEnd.h"

#include "frontend/FrontEndWiring.h"

#include "core/mounting/HelperLivenessProbe.h"
#include "core/mounting/SudoTmpfsVolumeBackend.h"
#include "core/mounting/SystemProcessRunner.h"
#include "core/mounting/TmpfsXPCVolumeBackend.h"
#include "core/persistence/AppSupportLocator.h"
#include "core/remote/RemoteCredentialStore.h"
#include "core/remote/RemoteProvisioner.h"
#include "frontend/ErrorQueries.h"
#include "frontend/VolumeClaims.h"
#include "helper_protocol/LiveXPCTransport.h"
#include "observability/Log.h"
#include "usecases/CreateVolumeUseCase.h"
#include "usecases/DeleteVolumeUseCase.h"
#include "usecases/MountVolumeUseCase.h"
#include "usecases/UnmountVolumeUseCase.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace tolvane::frontend {
namespace {

using namespace std::chrono_literals;

// How long the helper may take for one request before the front end gives up on it.
constexpr auto kHelperRequestTimeout = 30s;

std::shared_ptr<VolumeBackend> helperBackend() {
  auto transport = std::make_shared<const LiveXPCTransport>(LiveXPCTransport::toHelper(kHelperRequestTimeout));
  return std::make_shared<TmpfsXPCVolumeBackend>(std::move(transport));
}

// "rclone.conf" in the data directory; none when the data directory cannot be located (what needs
// it fails on its own then).
std::filesystem::path rcloneConfigFile() {
  try {
    return RemoteProvisioner::defaultConfigFilePath();
  } catch (const std::exception& error) {
    Log::shared()->error("No rclone configuration file without a data directory: " + describeError(error));
    return {};
  }
}

// A given claimRoot is used without asking AppSupportLocator. The null result of a failure travels
// on: the factory options carry it as it is, while volumeClaims and FrontEnd::build turn it into
// null claims.
std::shared_ptr<VolumeUnmountClaimStore> makeClaimStore(const Options& options) {
  try {
    const std::string root = options.claimRoot ? options.claimRoot->string() : AppSupportLocator::rootDirectory();
    return std::make_shared<VolumeUnmountClaimStore>(root, options.claimRole);
  } catch (const std::exception& error) {
    Log::shared()->error("No claim store without a data directory: " + describeError(error));
    return nullptr;
  }
}

StorageTargetResolver liveStorageTargets() {
  // The credential store is opened when a remote volume is saved or restored, not before.
  return StorageTargetResolver(
      [](const std::string& remoteName) { return RemoteCredentialStore::live().readAllCredentials(remoteName); },
      rcloneConfigFile());
}

RCloneRunner defaultRCloneRunner() {
  return RCloneRunner(RCloneRunner::defaultExecutable(), RCloneRunner::defaultIsPathPresent,
                      RCloneRunner::defaultLogDirectoryResolver());
}

}  // namespace

Backends makeBackends(const Options& options) {
  // A given backend wins over the route. Its null privileges turn preparePrivileges into a no-op,
  // as on the helper route below.
  if (options.volumeBackend) return Backends{.volumeBackend = backendFor(options.volumeBackend), .privileges = nullptr};
  if (options.privilegeRoute == PrivilegeRoute::helper) {
    return Backends{.volumeBackend = helperBackend(), .privileges = nullptr};
  }
  // The effective user id is what counts, so a process started through sudo is treated as root
  // too.
  PrivilegedCommandRunner sudoRunner(std::make_shared<SystemProcessRunner>(), ::geteuid() == 0,
                                     &PrivilegedCommandRunner::interactiveSudoValidate);
  auto automatic =
      std::make_shared<AutoVolumeBackend>(HelperLivenessProbe::live(), helperBackend(), std::move(sudoRunner));
  // Both fields hold the same object, so the route that preparePrivileges prepares is the one the
  // operation later uses. Two separate backends would not share what the first had settled.
  return Backends{.volumeBackend = automatic, .privileges = automatic};
}

// Each call makes a new claim store and, unless the options bring one, a new runtime store.
// FrontEnd::build therefore calls this once and passes the same services to everything it builds;
// a second call would split the state.
Services makeServices(const Options& options) {
  return Services{
      .backends = makeBackends(options),
      .runtimeStore = options.runtimeStore ? options.runtimeStore : std::make_shared<VolumeRuntimeStore>(),
      .rcloneRunner = defaultRCloneRunner(),
      .storageTargets = liveStorageTargets(),
      .claimStore = makeClaimStore(options),
      .telemetry = options.telemetry ? options.telemetry : TelemetryService::shared(),
  };
}

PeriodicSave livePeriodicSave() { return periodicSave(defaultRCloneRunner(), liveStorageTargets()); }

std::shared_ptr<const VolumeClaims> volumeClaims(const Options& options) {
  auto store = makeClaimStore(options);
  return store ? std::make_shared<const VolumeClaims>(std::move(store)) : nullptr;
}

UseCaseEnvironment useCaseEnvironment(const Ports& ports, const Services& services) {
  return UseCaseEnvironment{
      .store = ports.store,
      .volumeBackend = services.backends.volumeBackend,
      .errorReporter = ports.errorReporter,
      .runtimeStore = services.runtimeStore,
      .scheduler = ports.scheduler,
  };
}

UseCaseFactory::Options factoryOptions(const Ports& ports, const Services& services) {
  return UseCaseFactory::Options{
      .telemetry = services.telemetry,
      .revealer = ports.revealer,
      .busyResolver = ports.busyResolver,
      .selfBypass = ports.selfBypass,
      .selection = ports.selection,
      .isMountPoint = {},
      .claimStore = services.claimStore,
      .lifecycle = ports.lifecycle,
  };
}

UnmountOrForceEject forceEjectStep(const Ports& ports) {
  // Without an approval session there is nothing to open; a busy volume is detached by the backend.
  if (!ports.selfBypass) return UnmountOrForceEject{};
  // The lambdas capture the shared pointer by value, so the approval object stays alive as long as
  // this step does, even after the ports are gone.
  return UnmountOrForceEject{
      .beginSelfBypass = [bypass = ports.selfBypass](const Uuid& id) { bypass->beginSelfBypass(id); },
      .endSelfBypass = [bypass = ports.selfBypass](const Uuid& id) { bypass->endSelfBypass(id); },
      .forceDetach = {},
  };
}

// The commands come from the sudo backend's own builders, so the list that is checked in advance
// follows any change to them. A list written out here could drift, and sudo could then accept the
// check and still ask for a password during the operation.
std::vector<PrivilegedCommand> privilegedCommands(PrivilegedStep step, const Volume& volume) {
  return step == PrivilegedStep::mount ? SudoTmpfsVolumeBackend::mountCommands(volume)
                                       : SudoTmpfsVolumeBackend::unmountCommands(volume);
}

namespace {

// The operations over the factory's use cases. Each returns the use case's own task, so a stop
// asked of it reaches the use case.
class BundleOperations final : public VolumeOperations {
 public:
  explicit BundleOperations(UseCaseFactory::Bundle useCases) : useCases_(std::move(useCases)) {}

  // This and the overrides below are plain functions, not coroutines: a use case missing from the
  // bundle throws straight from the call, before there is a task to await.
  async::Task<void> create(Volume volume) const override {
    return need(useCases_.create, "create")->create(std::move(volume));
  }
  async::Task<bool> mount(Volume volume, bool silentErrors) const override {
    return need(useCases_.mount, "mount")->mount(std::move(volume), silentErrors);
  }
  async::Task<UnmountVolumeOutcome> unmount(Volume volume, bool skipSave) const override {
    return need(useCases_.unmount, "unmount")->unmount(std::move(volume), skipSave);
  }
  async::Task<UnmountVolumeOutcome> unmountForQuit(Uuid volumeId) const override {
    // Quitting goes through the same use case object as an ordinary unmount, but hands over only
    // the id, not a copy of the volume.
    return need(useCases_.unmount, "unmount")->unmountForQuit(volumeId);
  }
  async::Task<DeleteVolumeOutcome> deleteKeepingContent(Volume volume) const override {
    return need(useCases_.delete_, "delete")->withSavedData(std::move(volume));
  }
  async::Task<DeleteVolumeOutcome> deleteWithFolder(Volume volume) const override {
    return need(useCases_.delete_, "delete")->withFolderToDelete(std::move(volume));
  }

 private:
  // A bundle a test put together may leave out what it does not use.
  template <typename UseCase>
  static UseCase* need(const std::shared_ptr<UseCase>& useCase, const char* name) {
    if (!useCase) throw std::logic_error(std::string("no ") + name + " use case in the bundle");
    // The pointer is borrowed; useCases_ keeps the use case alive as long as this object exists.
    return useCase.get();
  }

  // A copy of the bundle still refers to the same use cases, because its members are shared
  // pointers.
  UseCaseFactory::Bundle useCases_;
};

// Exposes only the mounted report of a lifecycle, so a front end can hold it while the lifecycle
// type stays a forward declaration in FrontEnd.h. The lifecycle must not be null, as it is called
// without a test.
class LifecycleMountedReporting final : public VolumeMountedReporting {
 public:
  explicit LifecycleMountedReporting(std::shared_ptr<VolumeLifecycleReporting> lifecycle)
      : lifecycle_(std::move(lifecycle)) {}
  void volumeMounted(const Volume& volume) override { lifecycle_->volumeMounted(volume); }

 private:
  std::shared_ptr<VolumeLifecycleReporting> lifecycle_;
};

}  // namespace

std::shared_ptr<const VolumeOperations> operationsOver(UseCaseFactory::Bundle useCases) {
  return std::make_shared<const BundleOperations>(std::move(useCases));
}

std::shared_ptr<VolumeMountedReporting> mountedReportingOver(std::shared_ptr<VolumeLifecycleReporting> lifecycle) {
  // A null lifecycle must not be wrapped: the result would look usable and fail at the first
  // reported mount.
  if (!lifecycle) return nullptr;
  return std::make_shared<LifecycleMountedReporting>(std::move(lifecycle));
}

// Defined here so that FrontEnd.h gets by with forward declarations of the services and the
// bundle. The claims and operations share the claim store and use cases held beside them, so the
// fields belong together and are not replaced one by one.
struct FrontEnd::Wiring {
  Services services;
  UseCaseFactory::Bundle useCases;
  std::shared_ptr<const VolumeClaims> claims;
  std::shared_ptr<const VolumeOperations> operations;
  std::shared_ptr<VolumeMountedReporting> mountedReporting;
};

FrontEnd FrontEnd::build(const Ports& ports, const Options& options, async::Executor& executor) {
  // The required ports are checked before anything is made, so a refused build creates no backend
  // or claim store.
  if (!ports.store) throw std::invalid_argument("front end without a volume store");
  if (!ports.errorReporter) throw std::invalid_argument("front end without an error reporter");
  if (!ports.scheduler) throw std::invalid_argument("front end without a sync scheduler");
  Services services = makeServices(options);
  const UseCaseFactory::Collaborators collaborators =
      UseCaseFactory::makeCollaborators(services.rcloneRunner, services.storageTargets, forceEjectStep(ports));
  UseCaseFactory::Bundle useCases = UseCaseFactory::build(useCaseEnvironment(ports, services), collaborators,
                                                          factoryOptions(ports, services), executor);
  // Built over the claim store that the factory also receives, not through volumeClaims, which
  // would open a second one.
  auto claims = services.claimStore ? std::make_shared<const VolumeClaims>(services.claimStore) : nullptr;
  auto operations = operationsOver(useCases);
  // The lifecycle is taken from the finished bundle, not from the ports: the port may be null, in
  // which case the live adapter takes its place.
  auto mounted = mountedReportingOver(useCases.lifecycle);
  // The moves come last because the steps above still read services and useCases. Moving either
  // earlier would leave empty pointers for the claims, the operations or the mounted report.
  return FrontEnd(std::make_shared<const Wiring>(Wiring{std::move(services), std::move(useCases), std::move(claims),
                                                        std::move(operations), std::move(mounted)}));
}

// The accessors return references into the shared wiring, valid only while some copy of this
// FrontEnd exists. Copy the shared pointer to keep the store longer.
const std::shared_ptr<VolumeRuntimeStore>& FrontEnd::runtimeStore() const { return wiring_->services.runtimeStore; }

async::Task<void> FrontEnd::create(Volume volume) const { return wiring_->operations->create(std::move(volume)); }

async::Task<bool> FrontEnd::mount(Volume volume, bool silentErrors) const {
  return wiring_->operations->mount(std::move(volume), silentErrors);
}

async::Task<UnmountVolumeOutcome> FrontEnd::unmount(Volume volume, bool skipSave) const {
  return wiring_->operations->unmount(std::move(volume), skipSave);
}

async::Task<UnmountVolumeOutcome> FrontEnd::unmountForQuit(Uuid volumeId) const {
  return wiring_->operations->unmountForQuit(volumeId);
}

async::Task<DeleteVolumeOutcome> FrontEnd::deleteKeepingContent(Volume volume) const {
  return wiring_->operations->deleteKeepingContent(std::move(volume));
}

async::Task<DeleteVolumeOutcome> FrontEnd::deleteWithFolder(Volume volume) const {
  return wiring_->operations->deleteWithFolder(std::move(volume));
}

// A copy of this pointer works without the FrontEnd, because the operations object owns a bundle
// of its own.
const std::shared_ptr<const VolumeOperations>& FrontEnd::operations() const { return wiring_->operations; }

const std::shared_ptr<VolumeMountedReporting>& FrontEnd::mountedReporting() const {
  return wiring_->mountedReporting;
}

// Pass the same volume as to the operation that follows, since the check covers the commands
// derived from it. For example, a create is prepared with PrivilegedStep::mount and a delete with
// PrivilegedStep::unmount.
void FrontEnd::preparePrivileges(PrivilegedStep step, const Volume& volume, bool interactive) const {
  const auto& privileges = wiring_->services.backends.privileges;
  if (privileges) privileges->prepare(interactive, privilegedCommands(step, volume));
}

const std::shared_ptr<const VolumeClaims>& FrontEnd::claims() const { return wiring_->claims; }

const Services& FrontEnd::services() const { return wiring_->services; }

const UseCaseFactory::Bundle& FrontEnd::useCases() const { return wiring_->useCases; }

}  // namespace tolvane::frontend
