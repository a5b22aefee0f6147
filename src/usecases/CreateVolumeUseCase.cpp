#include "usecases/CreateVolumeUseCase.h"

#include "async/OffMain.h"
#include "async/Settle.h"
#include "core/errors/HelperError.h"
#include "core/errors/PathValidationError.h"
#include "core/errors/SyncError.h"
#include "core/errors/VolumeCreationError.h"
#include "core/persistence/SyncContainerLayout.h"
#include "observability/Log.h"
#include "platform/RootOnlyFolder.h"
#include "usecases/MountAndRestore.h"
#include "usecases/MountPathBookmarks.h"
#include "usecases/OnExecutor.h"
#include "usecases/RuntimeTransitions.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace tolvane {

namespace {

constexpr const char* kCreatingLabel = "Creating Tolvane";
constexpr const char* kRestoringLabel = "Restoring initial content into volume";

std::exception_ptr mapCreationError(const std::exception_ptr& error, const std::string& mountPath) {
  if (const auto* failure = async::errorAs<HelperError>(error)) {
    return std::make_exception_ptr(VolumeCreationError(*failure, mountPath));
  }
  return error;
}

// Throws the error to report.
void makeFolder(const std::string& mountPath) {
  if (::geteuid() == 0) {
    // Root makes what is missing through the folder held before it and checks what it finds, so a
    // folder a user puts at a missing name after the path's check is refused, not used.
    std::variant<platform::RootOnlyFolder, platform::ForeignControl> made;
    try {
      made = platform::makeRootOnlyFolder(mountPath);
    } catch (const std::system_error& error) {
      throw VolumeCreationError::creationFailed("failed to create '" + mountPath + "': " + error.code().message());
    }
    if (auto* control = std::get_if<platform::ForeignControl>(&made)) {
      throw VolumeCreationError::invalidPath(PathValidationError::notRootsAlone(mountPath, std::move(*control)));
    }
    return;
  }
  std::error_code error;
  if (std::filesystem::is_directory(mountPath, error)) return;
  std::filesystem::create_directories(mountPath, error);
  if (error) {
    throw VolumeCreationError::creationFailed("failed to create '" + mountPath + "': " + error.message());
  }
}

void unmountUnregistered(VolumeBackend& backend, const Volume& volume) {
  try {
    backend.unmount(volume);
  } catch (const std::exception& error) {
    Log::shared()->error("Could not unmount the unregistered volume at " + volume.mountPath() + ": " + error.what());
  }
}

// The support container of a create that failed leaves with it: it holds a copy of the folder,
// which is whole again once nothing is mounted over it. Kept while something still is.
async::Task<void> removeContainer(Volume volume, UseCaseSupport::MountPointTest isMountPoint) {
  auto remove = [id = volume.id(), path = volume.mountPath(), isMountPoint] {
    if (isMountPoint && isMountPoint(path)) return;
    std::error_code error;
    try {
      const auto container = SyncContainerLayout::resolveContainerDir(id, SyncContainerLayout::syncRoot());
      if (!container) return;
      std::filesystem::remove_all(*container, error);
    } catch (const std::exception& failure) {
      Log::shared()->error(std::string("Could not find the support container of a failed create: ") + failure.what());
      return;
    }
    if (error) Log::shared()->error("Could not remove the support container of a failed create: " + error.message());
  };
  co_await async::offMain(std::move(remove));
}

// Mounts a fresh tmpfs, then registers the volume: only once the tmpfs is there, so a create that
// fails earlier leaves no trace. Runs off the main executor; registering hops onto it.
MountAndRestore::Request::Remount createThenRegister(const UseCaseEnvironment& env,
                                                     std::shared_ptr<VolumeSelectionStoring> selection,
                                                     async::Executor& executor) {
  return [backend = env.volumeBackend, store = env.store, selection = std::move(selection),
          executor = &executor](const Volume& v) {
    backend->create(v);
    try {
      OnExecutor::call(*executor, [store, v] { store->addPersisted(v); });
    } catch (...) {
      // Not registered: no list would show this tmpfs. Nothing was copied in yet, so taking it
      // down shows the folder as it was.
      unmountUnregistered(*backend, v);
      throw;
    }
    if (selection) OnExecutor::call(*executor, [selection, id = v.id()] { selection->select(id); });
  };
}

}  // namespace

TelemetryProperties CreateVolumeUseCase::createdEventProperties(const Volume& volume) {
  TelemetryProperties properties{{"volume_id", volume.id().string()}, {"volume_name", volume.name()}};
  properties["volume_customName"] =
      volume.customName ? TelemetryValue(*volume.customName) : TelemetryValue(std::monostate{});
  const auto options = volume.options.toDictionary();
  properties["volume_options"] = options ? TelemetryValue(options->dump()) : TelemetryValue(std::monostate{});
  return properties;
}

async::Task<void> CreateVolumeUseCase::create(Volume volume) const { return run(dependencies_, std::move(volume)); }

async::Task<void> CreateVolumeUseCase::run(Dependencies deps, Volume volume) {
  if (!co_await validate(deps, volume)) co_return;
  std::optional<Volume> prepared;
  prepared = co_await prepareFolder(deps, volume);
  if (!prepared) co_return;
  if (!co_await mountAndFill(deps, *prepared)) co_return;
  co_await record(deps, *prepared);
}

async::Task<bool> CreateVolumeUseCase::validate(Dependencies deps, Volume volume) {
  const UseCaseEnvironment env = deps.env;
  std::vector<std::string> names;
  std::set<std::string> mountPaths;
  for (const Volume& existing : env.store->volumes()) {
    names.push_back(existing.name());
    mountPaths.insert(existing.mountPath());
  }
  if (Volume::isNameTaken(volume.name(), names)) {
    reportUseCaseError(*env.errorReporter, std::make_exception_ptr(VolumeCreationError::nameAlreadyExists()),
                       kCreatingLabel, volume);
    co_return false;
  }

  // From here the volume shows as mounting; every failure takes that back.
  RuntimeTransitions::mounting(*env.runtimeStore, volume.id(), RuntimeTransitions::Progress::reset);
  // Results of off-main work come back through a shared slot: g++ 12 destroys the captures of a
  // value-returning offMain lambda twice.
  auto problem = std::make_shared<std::optional<PathValidationError>>();
  auto checkPath = [validator = deps.validator, path = volume.mountPath(), mountPaths, problem] {
    *problem = validator.validate(path, mountPaths);
  };
  co_await async::offMain(std::move(checkPath));
  if (*problem) {
    const std::exception_ptr invalid = std::make_exception_ptr(VolumeCreationError::invalidPath(**problem));
    co_await fail(deps, volume, invalid);
    co_return false;
  }
  co_return true;
}

async::Task<std::optional<Volume>> CreateVolumeUseCase::prepareFolder(Dependencies deps, Volume volume) {
  const std::string mountPath = volume.mountPath();
  std::exception_ptr folderFailure;
  try {
    makeFolder(mountPath);
  } catch (...) {
    folderFailure = std::current_exception();
  }
  if (folderFailure) {
    co_await fail(deps, volume, folderFailure);
    co_return std::nullopt;
  }
  volume.mountPathBookmark = MountPathBookmarks::captureBookmark(mountPath);
  volume.mountedAt = nowTimestamp();
  if (deps.probeAccess) {
    auto probe = [probeAccess = deps.probeAccess, mountPath] { probeAccess(mountPath); };
    co_await async::offMain(std::move(probe));
  }
  co_return volume;
}

async::Task<bool> CreateVolumeUseCase::mountAndFill(Dependencies deps, Volume volume) {
  MountAndRestore::Request request{
      .volume = volume,
      .runtimeStore = deps.env.runtimeStore,
      .backend = deps.env.volumeBackend,
      .restore = deps.restore,
      .remount = createThenRegister(deps.env, deps.selection, async::currentExecutor()),
      .isVolumeMountRoot = deps.isVolumeMountRoot,
      .volumeFull = deps.volumeFull};
  std::optional<MountAndRestore::Failure> failure;
  failure = co_await MountAndRestore::run(std::move(request));
  if (!failure) co_return true;
  co_await fillFailed(deps, volume, *failure);
  co_return false;
}

async::Task<void> CreateVolumeUseCase::fillFailed(Dependencies deps, Volume volume, MountAndRestore::Failure failure) {
  const UseCaseEnvironment env = deps.env;
  const Uuid id = volume.id();
  // The folder did not fit: the create is undone whole, registration included.
  if (async::errorIs<SyncError>(failure.error) && failure.volumeWasFull && !failure.stillMounted) {
    RuntimeTransitions::unmounted(*env.runtimeStore, id, RuntimeTransitions::Progress::reset);
    env.store->remove(id);
    env.runtimeStore->remove(id);
    MountAndRestore::TooLargeFolder tooLarge;
    tooLarge = co_await MountAndRestore::measureTooLargeFolder(volume);
    co_await removeContainer(volume, deps.isMountPoint);
    reportUseCaseError(*env.errorReporter,
                       std::make_exception_ptr(VolumeCreationError::folderTooLarge(
                           tooLarge.path, tooLarge.folderBytes, tooLarge.capacityBytes)),
                       kCreatingLabel, volume);
    co_return;
  }
  const std::exception_ptr mapped = mapCreationError(failure.error, volume.mountPath());
  if (!env.store->volume(id)) {
    env.runtimeStore->remove(id);
    co_await removeContainer(volume, deps.isMountPoint);
    reportUseCaseError(*env.errorReporter, mapped, kCreatingLabel, volume);
    co_return;
  }
  // Registered, and the fill failed: the volume stays registered, mounted only when it could not
  // be taken down.
  if (failure.stillMounted) {
    RuntimeTransitions::mounted(*env.runtimeStore, id, RuntimeTransitions::Progress::reset);
  } else {
    RuntimeTransitions::unmounted(*env.runtimeStore, id, RuntimeTransitions::Progress::reset);
    env.store->update(id, [](Volume& stored) { stored.unmountedAt = nowTimestamp(); });
    env.store->save();
  }
  reportUseCaseError(*env.errorReporter, mapped, kRestoringLabel, volume);
}

async::Task<void> CreateVolumeUseCase::record(Dependencies deps, Volume volume) {
  const UseCaseEnvironment env = deps.env;
  const Uuid id = volume.id();
  // A missing "state.json" only costs the next launch its knowledge of the last save.
  try {
    const LatestContentState state(1, volume, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()),
                                   LatestContentState::Source::periodic, std::nullopt, std::nullopt);
    deps.latestContentStateFileStore.write(state, SyncContainerLayout::latestContentStateURL(volume));
  } catch (const std::exception& error) {
    log()->warning("could not write state.json of a new volume", LogPrivacy::private_, {{"error", error.what()}});
  }

  deps.lifecycle->volumeCreated(volume);
  deps.lifecycle->volumeMounted(volume);
  RuntimeTransitions::mounted(*env.runtimeStore, id, RuntimeTransitions::Progress::reset);
  if (const auto stored = env.store->volume(id)) {
    co_await env.scheduler->schedule(*stored, env.store);
  }
  deps.telemetry->trackEvent("volume_created", createdEventProperties(volume));
}

async::Task<void> CreateVolumeUseCase::fail(Dependencies deps, Volume volume, std::exception_ptr error) {
  // Nothing was mounted or registered: the runtime entry the validation made belongs to no stored
  // volume.
  if (!deps.env.store->volume(volume.id())) {
    deps.env.runtimeStore->remove(volume.id());
    co_await removeContainer(volume, deps.isMountPoint);
  }
  reportUseCaseError(*deps.env.errorReporter, mapCreationError(error, volume.mountPath()), kCreatingLabel, volume);
  co_return;
}

}  // namespace tolvane
