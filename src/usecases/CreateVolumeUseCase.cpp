#include "usecases/CreateVolumeUseCase.h"

#include "async/OffMain.h"
#include "async/Settle.h"
#include "core/errors/HelperError.h"
#include "core/errors/SyncError.h"
#include "core/errors/VolumeCreationError.h"
#include "core/persistence/SyncContainerLayout.h"
#include "observability/Log.h"
#include "usecases/FolderContentSize.h"
#include "usecases/MountAndRestore.h"
#include "usecases/MountPathBookmarks.h"
#include "usecases/OnExecutor.h"
#include "usecases/RuntimeTransitions.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

constexpr const char* kCreatingLabel = "Creating Tolvane";
constexpr const char* kRestoringLabel = "Restoring initial content into volume";

std::optional<Volume> storedVolume(const VolumeStoring& store, const Uuid& id) {
  for (const Volume& volume : store.volumes()) {
    if (volume.id() == id) return volume;
  }
  return std::nullopt;
}

std::exception_ptr mapCreationError(const std::exception_ptr& error, const std::string& mountPath) {
  if (const auto* failure = async::errorAs<HelperError>(error)) {
    return std::make_exception_ptr(VolumeCreationError(*failure, mountPath));
  }
  return error;
}

// Steps before the mount; throws the error to report.
void makeFolder(const std::string& mountPath) {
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
async::Task<void> removeContainer(const Volume& volume, UseCaseSupport::MountPointTest isMountPoint) {
  auto job = [id = volume.id(), path = volume.mountPath(), isMountPoint] {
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
  co_await async::offMain(std::move(job));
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
  const UseCaseEnvironment env = deps.env;
  const Uuid id = volume.id();
  const std::string mountPath = volume.mountPath();

  // 1. Name.
  std::vector<std::string> names;
  std::set<std::string> mountPaths;
  for (const Volume& existing : env.store->volumes()) {
    names.push_back(existing.name());
    mountPaths.insert(existing.mountPath());
  }
  if (Volume::isNameTaken(volume.name(), names)) {
    reportUseCaseError(*env.errorReporter, std::make_exception_ptr(VolumeCreationError::nameAlreadyExists()),
                       kCreatingLabel, volume);
    co_return;
  }

  // 2. Runtime.
  RuntimeTransitions::mounting(*env.runtimeStore, id, RuntimeTransitions::Progress::reset);

  // 3 to 6: path, folder, bookmark, access probe.
  // Results of off-main work come back through a shared slot: g++ 12 destroys the captures of a
  // value-returning offMain lambda twice.
  auto problem = std::make_shared<std::optional<PathValidationError>>();
  auto job1 = [validator = deps.validator, mountPath, mountPaths, problem] {
    *problem = validator.validate(mountPath, mountPaths);
  };
  co_await async::offMain(std::move(job1));
  if (*problem) {
    co_await fail(deps, volume, std::make_exception_ptr(VolumeCreationError::invalidPath(**problem)));
    co_return;
  }
  std::exception_ptr folderFailure;
  try {
    makeFolder(mountPath);
  } catch (...) {
    folderFailure = std::current_exception();
  }
  if (folderFailure) {
    co_await fail(deps, volume, folderFailure);
    co_return;
  }
  volume.mountPathBookmark = MountPathBookmarks::captureBookmark(mountPath);
  volume.mountedAt = nowTimestamp();
  if (deps.probeAccess) {
    auto job2 = [probe = deps.probeAccess, mountPath] { probe(mountPath); };
    co_await async::offMain(std::move(job2));
  }

  // 7. Mount, register, fill.
  async::Executor* executor = &async::currentExecutor();
  MountAndRestore::Request request{
      .volume = volume,
      .runtimeStore = env.runtimeStore,
      .backend = env.volumeBackend,
      .restore = deps.restore,
      .remount = [backend = env.volumeBackend, store = env.store, selection = deps.selection, executor](const Volume& v) {
        backend->create(v);
        // Registered only once the tmpfs is there, so a create that fails earlier leaves no trace.
        try {
          OnExecutor::call(*executor, [store, v] { store->addPersisted(v); });
        } catch (...) {
          // Not registered: no list would show this tmpfs. Nothing was copied in yet, so taking it
          // down shows the folder as it was.
          unmountUnregistered(*backend, v);
          throw;
        }
        if (selection) OnExecutor::call(*executor, [selection, id = v.id()] { selection->select(id); });
      },
      .isVolumeMountRoot = deps.isVolumeMountRoot,
      .volumeFull = deps.volumeFull};
  std::optional<MountAndRestore::Failure> failure;
  failure = co_await MountAndRestore::run(std::move(request));
  if (failure) {
    const bool registered = storedVolume(*env.store, id).has_value();
    if (async::errorIs<SyncError>(failure->error) && failure->volumeWasFull && !failure->stillMounted) {
      RuntimeTransitions::unmounted(*env.runtimeStore, id, RuntimeTransitions::Progress::reset);
      env.store->remove(id);
      env.runtimeStore->remove(id);
      const auto snapshot = SyncContainerLayout::latestContentSnapshotPath(volume).string();
      auto folderBytes = std::make_shared<std::int64_t>(0);
      auto job3 = [snapshot, folderBytes] { *folderBytes = FolderContentSize::bytes(snapshot); };
      co_await async::offMain(std::move(job3));
      co_await removeContainer(volume, deps.isMountPoint);
      reportUseCaseError(*env.errorReporter,
                         std::make_exception_ptr(VolumeCreationError::folderTooLarge(
                             mountPath, *folderBytes, UseCaseSupport::capacityBytes(volume))),
                         kCreatingLabel, volume);
      co_return;
    }
    const std::exception_ptr mapped = mapCreationError(failure->error, mountPath);
    if (!registered) {
      env.runtimeStore->remove(id);
      co_await removeContainer(volume, deps.isMountPoint);
      reportUseCaseError(*env.errorReporter, mapped, kCreatingLabel, volume);
      co_return;
    }
    // Registered, and the fill failed: the volume stays registered, mounted only when it could
    // not be taken down.
    if (failure->stillMounted) {
      RuntimeTransitions::mounted(*env.runtimeStore, id, RuntimeTransitions::Progress::reset);
    } else {
      RuntimeTransitions::unmounted(*env.runtimeStore, id, RuntimeTransitions::Progress::reset);
      env.store->update(id, [](Volume& stored) { stored.unmountedAt = nowTimestamp(); });
      env.store->save();
    }
    reportUseCaseError(*env.errorReporter, mapped, kRestoringLabel, volume);
    co_return;
  }

  // 8. "state.json".
  try {
    const LatestContentState state(1, volume, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()),
                                   LatestContentState::Source::periodic, std::nullopt, std::nullopt);
    deps.latestContentStateFileStore.write(state, SyncContainerLayout::latestContentStateURL(volume));
  } catch (const std::exception& error) {
    log()->warning("could not write state.json of a new volume", LogPrivacy::private_, {{"error", error.what()}});
  }

  // 9 to 12.
  deps.lifecycle->volumeCreated(volume);
  deps.lifecycle->volumeMounted(volume);
  RuntimeTransitions::mounted(*env.runtimeStore, id, RuntimeTransitions::Progress::reset);
  const auto stored = storedVolume(*env.store, id);
  if (stored) {
    co_await env.scheduler->schedule(*stored, env.store);
  }
  deps.telemetry->trackEvent("volume_created", createdEventProperties(volume));
}

async::Task<void> CreateVolumeUseCase::fail(Dependencies deps, Volume volume, std::exception_ptr error) {
  // Nothing was mounted or registered: the runtime entry step 2 made belongs to no stored volume.
  if (!storedVolume(*deps.env.store, volume.id())) {
    deps.env.runtimeStore->remove(volume.id());
    co_await removeContainer(volume, deps.isMountPoint);
  }
  reportUseCaseError(*deps.env.errorReporter, mapCreationError(error, volume.mountPath()), kCreatingLabel, volume);
  co_return;
}

}  // namespace tolvane
