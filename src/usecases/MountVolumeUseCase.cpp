#include "usecases/MountVolumeUseCase.h"

#include "async/OffMain.h"
#include "async/Settle.h"
#include "core/errors/HelperError.h"
#include "core/errors/MountError.h"
#include "core/errors/SyncError.h"
#include "core/errors/UnmountError.h"
#include "core/persistence/PendingSyncMarker.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/sync/PendingSyncs.h"
#include "usecases/MountAndRestore.h"
#include "usecases/MountPathBookmarks.h"
#include "usecases/OnExecutor.h"
#include "usecases/RuntimeTransitions.h"
#include "usecases/SaveProgressRunner.h"
#include "util/DateTime.h"

#include <chrono>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace tolvane {

namespace {

constexpr const char* kMountingLabel = "Mounting volume";
constexpr const char* kLaunchMountingLabel = "Launch-mounting volume";

bool isNetworkError(const std::exception_ptr& error) {
  const auto* failure = async::errorAs<SyncError>(error);
  return failure && std::holds_alternative<SyncError::NetworkError>(failure->value());
}

std::exception_ptr mapMountError(const std::exception_ptr& error, const std::string& mountPath) {
  if (const auto* failure = async::errorAs<HelperError>(error)) {
    return std::make_exception_ptr(MountError::fromHelperError(*failure, mountPath));
  }
  return error;
}

}  // namespace

async::Task<bool> MountVolumeUseCase::mount(Volume volume, bool silentErrors) const {
  return run(dependencies_, std::move(volume), silentErrors);
}

async::Task<bool> MountVolumeUseCase::run(Dependencies deps, Volume volume, bool silentErrors) {
  const Uuid id = volume.id();
  if (deps.claimStore) {
    const ClaimOutcome claim = deps.claimStore->claim(id, "mount");
    if (claim.kind == ClaimOutcome::Case::heldByOther) {
      log()->warning("Refusing mount of " + volume.mountPath() + ": claimed by " +
                         UseCaseSupport::holderRoleText(claim.holder) + " pid " + std::to_string(claim.holder.pid),
                     LogPrivacy::private_);
      reportUseCaseError(*deps.env.errorReporter, std::make_exception_ptr(MountError::volumeBusy(claim.holder.role)),
                         kMountingLabel, volume, UseCaseSupport::volumeIdProperty(volume), std::nullopt, silentErrors);
      co_return false;
    }
  }

  auto mounting = performMount(deps, volume);
  const async::Settled<void> mounted = co_await async::settle(mounting);
  if (!mounted.failed()) {
    if (deps.claimStore) {
      deps.claimStore->release(id);
      deps.claimStore->discardIfUnheld(id);
    }
    co_return true;
  }

  if (deps.claimStore) deps.claimStore->release(id);
  const auto stored = deps.env.store->volume(id);
  if (stored && UseCaseSupport::placeOf(deps.locate, deps.isMountPoint, *stored).mounted()) {
    RuntimeTransitions::mounted(*deps.env.runtimeStore, id, RuntimeTransitions::Progress::reset);
  } else {
    RuntimeTransitions::unmounted(*deps.env.runtimeStore, id, RuntimeTransitions::Progress::reset);
  }
  reportUseCaseError(*deps.env.errorReporter, mapMountError(mounted.error(), volume.mountPath()),
                     silentErrors ? kLaunchMountingLabel : kMountingLabel, volume,
                     UseCaseSupport::volumeIdProperty(volume), std::nullopt, silentErrors);
  co_return false;
}

async::Task<void> MountVolumeUseCase::performMount(Dependencies deps, Volume volume) {
  const UseCaseEnvironment env = deps.env;
  const Uuid id = volume.id();

  // Root's volume still mounted where its path no longer leads: a second volume over the path
  // would leave that one's content in memory, known to nobody.
  const UseCaseSupport::VolumePlace place = UseCaseSupport::placeOf(deps.locate, deps.isMountPoint, volume);
  if (place.kind == UseCaseSupport::VolumePlace::Kind::elsewhere) {
    throw UnmountError::notAtItsPath(UnmountError::NotAtItsPath::Step::mount, volume.name(), volume.mountPath(),
                                     place.where);
  }
  // Already mounted. A volume whose fill was cut off (a mount killed while it filled) is not
  // mounted in any sense a save may trust: it is completed first, then recorded as a fresh mount.
  if (place.kind == UseCaseSupport::VolumePlace::Kind::atItsPath) {
    if (!PendingSyncs(volume, JSONFileStore<PendingSyncMarker>{}).fillPending()) {
      RuntimeTransitions::mounted(*env.runtimeStore, id);
      env.store->save();
      co_return;
    }
    co_await completeFill(deps, volume);
    co_await recordMounted(deps, volume);
    co_return;
  }

  // The previous mount ended without an unmount of ours.
  // A save that completed before its copy back into the folder was cut off lost nothing: the
  // workflow finishes that copy. A save that was cut off warns even without a record of an earlier
  // save (a volume mounted from a remote and never saved has none): the saved copy may be a mix
  // of older and newer files.
  if (volume.mountedAt && !volume.unmountedAt) {
    const PendingSyncs pending(volume, JSONFileStore<PendingSyncMarker>{});
    const bool snapshotIncomplete = pending.savePending();
    const auto record = deps.latestContentStateFileStore.read(SyncContainerLayout::latestContentStateURL(volume));
    if ((record || snapshotIncomplete) && !pending.copyBackPending()) {
      std::optional<Timestamp> lastSync;
      TelemetryProperties properties = UseCaseSupport::volumeIdProperty(volume);
      if (record) {
        lastSync = std::chrono::time_point_cast<std::chrono::milliseconds>(record->lastSyncDate());
        properties["last_sync_at"] = iso8601String(*lastSync);
      }
      reportUseCaseError(*env.errorReporter,
                         std::make_exception_ptr(
                             MountError::externalUnmountWithDataLoss(nowTimestamp(), lastSync, snapshotIncomplete)),
                         kMountingLabel, volume, properties, std::nullopt, false);
    }
  }

  // The folder may have moved; the path must still be free to mount on.
  volume = MountPathBookmarks::reconcile(volume, *env.store);
  std::set<std::string> otherPaths;
  for (const Volume& other : env.store->volumes()) {
    if (other.id() != id) otherPaths.insert(other.mountPath());
  }
  RuntimeTransitions::mounting(*env.runtimeStore, id, RuntimeTransitions::Progress::reset);
  // g++ 12 destroys the captures of a value-returning offMain lambda twice: results come back
  // through a shared slot.
  auto problem = std::make_shared<std::optional<PathValidationError>>();
  auto checkPath = [validator = deps.validator, path = volume.mountPath(), otherPaths, problem] {
    *problem = validator.validate(path, otherPaths);
  };
  co_await async::offMain(std::move(checkPath));
  if (*problem) throw MountError::invalidPath(**problem);

  // A fresh tmpfs, filled with the last saved content. The icon concerns the mount point alone:
  // it is set while the volume fills rather than after.
  async::Executor* executor = &async::currentExecutor();
  auto remount = [backend = env.volumeBackend, lifecycle = deps.lifecycle, executor](const Volume& v) {
    backend->remount(v);
    if (!lifecycle) return;
    try {
      OnExecutor::call(*executor, [lifecycle, v] { lifecycle->volumeMountPointReady(v); });
    } catch (const std::exception& error) {
      log()->warning(std::string("The mount point's own steps could not begin: ") + error.what());
    }
  };
  MountAndRestore::Request request{.volume = volume,
                                   .runtimeStore = env.runtimeStore,
                                   .backend = env.volumeBackend,
                                   .restore = deps.restore,
                                   .remount = std::move(remount),
                                   .isVolumeMountRoot = deps.isVolumeMountRoot,
                                   .volumeFull = deps.volumeFull};
  std::optional<MountAndRestore::Failure> failure;
  failure = co_await MountAndRestore::run(std::move(request));
  if (failure) {
    if (isNetworkError(failure->error)) {
      if (failure->stillMounted && failure->unmountError) std::rethrow_exception(failure->unmountError);
      throw SyncError::syncFailed(std::string(kUnreachableRemoteReason));
    }
    if (failure->volumeWasFull) {
      MountAndRestore::TooLargeFolder tooLarge;
      tooLarge = co_await MountAndRestore::measureTooLargeFolder(volume);
      throw MountError::folderTooLarge(tooLarge.path, tooLarge.folderBytes, tooLarge.capacityBytes);
    }
    std::rethrow_exception(failure->error);
  }

  co_await recordMounted(deps, volume);
}

async::Task<void> MountVolumeUseCase::completeFill(Dependencies deps, Volume volume) {
  log()->warning("Completing the restore of " + volume.mountPath() + ": an earlier mount did not finish filling it",
                 LogPrivacy::private_);
  if (!deps.completeFill) throw std::logic_error("no way to complete a fill was given");
  RuntimeTransitions::mounting(*deps.env.runtimeStore, volume.id(), RuntimeTransitions::Progress::reset);
  BlockingSaveOperation job = [complete = deps.completeFill, volume](SaveProgressAggregator& aggregator,
                                                                     const RCloneProgressSink& sink,
                                                                     std::stop_token stop) {
    aggregator.beginMirrorPass();
    complete(volume, std::move(stop), sink);
  };
  co_await runBlockingWithSaveProgress(deps.env.runtimeStore, volume.id(), std::move(job));
}

async::Task<void> MountVolumeUseCase::recordMounted(Dependencies deps, Volume volume) {
  const UseCaseEnvironment env = deps.env;
  const Uuid id = volume.id();
  RuntimeTransitions::mounted(*env.runtimeStore, id, RuntimeTransitions::Progress::reset);
  deps.lifecycle->volumeMounted(volume);
  env.store->update(id, [](Volume& stored) {
    stored.unmountedAt.reset();
    stored.mountedAt = nowTimestamp();
  });
  env.store->save();
  if (const auto stored = env.store->volume(id)) {
    co_await env.scheduler->schedule(*stored, env.store);
  }
}

}  // namespace tolvane
