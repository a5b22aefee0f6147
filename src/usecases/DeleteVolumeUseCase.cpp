#include "usecases/DeleteVolumeUseCase.h"

#include "async/OffMain.h"
#include "async/Settle.h"
#include "core/errors/ForeignControlText.h"
#include "core/errors/SyncError.h"
#include "core/errors/UnmountError.h"
#include "core/persistence/SyncContainerLayout.h"
#include "observability/Log.h"
#include "platform/RootOnlyFolder.h"
#include "usecases/RuntimeTransitions.h"
#include "usecases/SaveProgressRunner.h"
#include "usecases/SaveThenUnmount.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tolvane {

namespace {

using Progress = RuntimeTransitions::Progress;

constexpr const char* kSavingLabel = "Saving volume to disk before delete";
constexpr const char* kUnmountingLabel = "Unmounting volume before deleting folder";
constexpr const char* kDeletingFolderLabel = "Deleting volume folder";

// Holds the claim for the whole operation; release and discard on every way out.
class ClaimScope {
 public:
  ClaimScope(std::shared_ptr<VolumeUnmountClaimStore> store, Uuid id) : store_(std::move(store)), id_(id) {}
  ClaimScope(const ClaimScope&) = delete;
  ClaimScope& operator=(const ClaimScope&) = delete;
  ~ClaimScope() {
    if (!store_ || !held_) return;
    store_->release(id_);
    store_->discardIfUnheld(id_);
  }
  // False when another process holds it (and logs that).
  bool acquire(const std::string& mountPath, const LoggerPtr& logger) {
    if (!store_) return true;
    const ClaimOutcome claim = store_->claim(id_, "delete");
    if (claim.kind == ClaimOutcome::Case::heldByOther) {
      logger->warning("Skipping delete of " + mountPath + ": claimed by " +
                          UseCaseSupport::holderRoleText(claim.holder) + " pid " + std::to_string(claim.holder.pid),
                      LogPrivacy::private_);
      return false;
    }
    held_ = true;
    return true;
  }

 private:
  std::shared_ptr<VolumeUnmountClaimStore> store_;
  Uuid id_;
  bool held_ = false;
};

void report(const UseCaseEnvironment& env, const std::exception_ptr& error, const char* label, const Volume& volume) {
  reportUseCaseError(*env.errorReporter, error, label, volume, UseCaseSupport::volumeIdProperty(volume));
}

// Forgetting the volume is the step that cannot be taken back; from there on the delete is done,
// and nothing after it may fail it: what goes wrong afterwards is logged.
SupportContainerCleanup::Outcome finishDeletion(const DeleteVolumeUseCase::Dependencies& deps, const Volume& volume) {
  deps.env.store->remove(volume.id());
  try {
    if (deps.selection) deps.selection->select(std::nullopt);
    deps.env.runtimeStore->remove(volume.id());
    return deps.lifecycle->volumeDeleted(volume);
  } catch (const std::exception& error) {
    Log::shared()->error("After deleting " + volume.mountPath() + ": " + error.what());
    return SupportContainerCleanup::Outcome::nothingToClean();
  }
}

bool somethingAt(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

// After the delete: a folder that cannot be looked at, or a file browser that cannot show it, is
// only logged.
void revealIfPresent(const DeleteVolumeUseCase::Dependencies& deps, const Volume& volume) {
  std::error_code error;
  if (!std::filesystem::exists(volume.mountPath(), error) || !deps.revealer) return;
  try {
    deps.revealer->reveal(volume.mountPath());
  } catch (const std::exception& failure) {
    Log::shared()->warning("Could not show the kept folder " + volume.mountPath() + ": " + failure.what());
  }
}

UseCaseSupport::VolumePlace placeOf(const DeleteVolumeUseCase::Dependencies& deps, const Volume& volume) {
  return UseCaseSupport::placeOf(deps.locate, deps.isMountPoint, volume);
}

bool isMountedNow(const DeleteVolumeUseCase::Dependencies& deps, const Volume& volume) {
  return placeOf(deps, volume).mounted() || deps.env.runtimeStore->runtime(volume.id()).mountState.isMountedOrSyncing();
}

// A root volume whose path leads elsewhere now is neither saved, unmounted nor forgotten: its
// content is still in memory, and the report says where. True when that is so (and reported).
bool refusedAsMovedAway(const DeleteVolumeUseCase::Dependencies& deps, const Volume& volume) {
  const UseCaseSupport::VolumePlace place = placeOf(deps, volume);
  if (place.kind != UseCaseSupport::VolumePlace::Kind::elsewhere) return false;
  report(deps.env,
         std::make_exception_ptr(UnmountError::notAtItsPath(UnmountError::NotAtItsPath::Step::remove, volume.name(),
                                                            volume.mountPath(), place.where)),
         kUnmountingLabel, volume);
  return true;
}

// What is mounted at the volume's path is not the volume (root knows its own by what it mounted):
// the folder is neither emptied nor written into, and the volume is not forgotten.
std::exception_ptr somethingElseMounted(const Volume& volume) {
  return std::make_exception_ptr(std::runtime_error(
      "Did not delete \"" + volume.name() + "\": something else than the volume's RAM disk is mounted at \"" +
      volume.mountPath() + "\" now, and deleting the volume would empty it or write into it. Unmount it first."));
}

// The volume is kept and still mounted: its runtime follows the mount point, and its periodic
// saves (cancelled at the start) run again.
async::Task<void> keepVolume(DeleteVolumeUseCase::Dependencies deps, Volume volume) {
  if (placeOf(deps, volume).mounted()) {
    RuntimeTransitions::mounted(*deps.env.runtimeStore, volume.id(), Progress::reset);
    if (const auto stored = deps.env.store->volume(volume.id())) {
      co_await deps.env.scheduler->schedule(*stored, deps.env.store);
    }
  } else {
    RuntimeTransitions::unmounted(*deps.env.runtimeStore, volume.id(), Progress::reset);
  }
}

}  // namespace

async::Task<DeleteVolumeOutcome> DeleteVolumeUseCase::withSavedData(Volume volume) const {
  return runWithSavedData(dependencies_, std::move(volume));
}

async::Task<DeleteVolumeOutcome> DeleteVolumeUseCase::withFolderToDelete(Volume volume) const {
  return runWithFolderToDelete(dependencies_, std::move(volume));
}

async::Task<DeleteVolumeOutcome> DeleteVolumeUseCase::runWithSavedData(Dependencies deps, Volume volume) {
  const UseCaseEnvironment env = deps.env;
  const Uuid id = volume.id();
  ClaimScope claim(deps.claimStore, id);
  if (!claim.acquire(volume.mountPath(), log())) co_return DeleteVolumeOutcome::claimedByOther;

  co_await env.scheduler->cancel(id);
  if (refusedAsMovedAway(deps, volume)) {
    co_await keepVolume(deps, volume);
    co_return DeleteVolumeOutcome::kept;
  }

  if (!isMountedNow(deps, volume)) {
    if (deps.isMountPoint && deps.isMountPoint(volume.mountPath())) {
      // Not the volume (it left nothing in memory), but a copy back would write into what is there.
      report(env, somethingElseMounted(volume), kSavingLabel, volume);
      co_await keepVolume(deps, volume);
      co_return DeleteVolumeOutcome::kept;
    }
    // Nothing in memory to save and nothing to unmount. The folder is what the user keeps, so a
    // copy back that failed earlier is made good first.
    auto restoreFolder = [restore = deps.restoreFolderIfBehind, volume](std::stop_token stop) {
      if (restore) restore(volume, std::move(stop), RCloneProgressSink::noop());
    };
    auto restoring = async::offMain(std::move(restoreFolder));
    const async::Settled<void> restored = co_await async::settle(restoring);
    if (restored.failed()) {
      if (!UseCaseSupport::isCancellation(restored.error())) report(env, restored.error(), kSavingLabel, volume);
      co_return DeleteVolumeOutcome::kept;
    }
    (void)finishDeletion(deps, volume);
    revealIfPresent(deps, volume);
    co_return DeleteVolumeOutcome::deleted;
  }

  RuntimeTransitions::unmounting(*env.runtimeStore, id, Progress::reset);
  async::Executor* executor = &async::currentExecutor();
  BlockingSaveOperation saveThenEject = saveThenUnmount(deps.save, deps.ejecting, env.volumeBackend, *executor, volume);
  auto saving = runBlockingWithSaveProgress(env.runtimeStore, id, std::move(saveThenEject));
  const async::Settled<std::int64_t> saved = co_await async::settle(saving);
  const std::exception_ptr failure = saved.error();

  if (!failure) {
    (void)finishDeletion(deps, volume);
    revealIfPresent(deps, volume);
    co_return DeleteVolumeOutcome::deleted;
  }
  if (UseCaseSupport::isPartialSave(failure)) {
    const SupportContainerCleanup::Outcome cleanup = finishDeletion(deps, volume);
    std::exception_ptr toReport = failure;
    if (cleanup.kind() == SupportContainerCleanup::Outcome::Case::quarantined) {
      const auto snapshot = SyncContainerLayout::snapshotDir(cleanup.quarantinedAt());
      std::error_code error;
      const auto recovered = std::filesystem::exists(snapshot, error) ? snapshot : cleanup.quarantinedAt();
      toReport = std::make_exception_ptr(SyncError::partialSaveDataPreserved(recovered.string()));
    }
    report(env, toReport, kSavingLabel, volume);
    co_return DeleteVolumeOutcome::deleted;
  }
  if (!UseCaseSupport::isCancellation(failure)) {
    report(env, UseCaseSupport::mapUnmountError(failure), kSavingLabel, volume);
  }
  co_await keepVolume(deps, volume);
  co_return DeleteVolumeOutcome::kept;
}

async::Task<DeleteVolumeOutcome> DeleteVolumeUseCase::runWithFolderToDelete(Dependencies deps, Volume volume) {
  const UseCaseEnvironment env = deps.env;
  const Uuid id = volume.id();
  ClaimScope claim(deps.claimStore, id);
  if (!claim.acquire(volume.mountPath(), log())) co_return DeleteVolumeOutcome::claimedByOther;

  if (deps.selfBypass) deps.selfBypass->beginSelfBypass(id);
  struct EndBypass {
    std::shared_ptr<UnmountSelfBypassing> bypass;
    Uuid id;
    ~EndBypass() {
      if (bypass) bypass->endSelfBypass(id);
    }
  } endBypass{deps.selfBypass, id};

  co_await env.scheduler->cancel(id);
  if (refusedAsMovedAway(deps, volume)) {
    co_await keepVolume(deps, volume);
    co_return DeleteVolumeOutcome::kept;
  }

  std::exception_ptr failure;
  if (isMountedNow(deps, volume)) {
    RuntimeTransitions::unmounting(*env.runtimeStore, id);
    auto unmount = [backend = env.volumeBackend, volume] { backend->unmount(volume); };
    auto unmounting = async::offMain(std::move(unmount));
    const async::Settled<void> unmounted = co_await async::settle(unmounting);
    failure = unmounted.error();
  }
  // Emptying the folder now would empty what is mounted there, the volume or something that is not
  // (and so was left alone); and forgetting a mounted volume would leave a tmpfs nobody knows
  // about: the volume stays.
  const bool volumeMounted = placeOf(deps, volume).mounted();
  if (volumeMounted || (deps.isMountPoint && deps.isMountPoint(volume.mountPath()))) {
    if (!failure) {
      failure =
          volumeMounted
              ? std::make_exception_ptr(UnmountError::helperRefused("Volume is still mounted at " + volume.mountPath()))
              : somethingElseMounted(volume);
    }
    report(env, UseCaseSupport::mapUnmountError(failure), kUnmountingLabel, volume);
    co_await keepVolume(deps, volume);
    co_return DeleteVolumeOutcome::kept;
  }
  // Nothing is mounted there (any more): the failure is told, and the delete goes on.
  if (failure) report(env, UseCaseSupport::mapUnmountError(failure), kUnmountingLabel, volume);

  const SupportContainerCleanup::Outcome cleanup = finishDeletion(deps, volume);
  std::optional<platform::ForeignControl> foreign;
  auto lookAtFolder = [path = volume.mountPath(), &foreign] { foreign = platform::foreignControlForRoot(path); };
  co_await async::offMain(std::move(lookAtFolder));
  if (foreign) {
    // Root removes by path: a folder on the way that another user can rename would let them point
    // the removal at any folder of the system.
    const auto savedCopy = cleanup.savedCopy();
    report(env,
           std::make_exception_ptr(std::runtime_error(ForeignControlText::notDeleted(
               volume.mountPath(), *foreign, savedCopy ? std::optional(savedCopy->string()) : std::nullopt))),
           kDeletingFolderLabel, volume);
    co_return DeleteVolumeOutcome::deleted;
  }
  if (somethingAt(volume.mountPath())) {
    std::error_code error;
    auto removeFolder = [path = volume.mountPath(), &error] { std::filesystem::remove_all(path, error); };
    co_await async::offMain(std::move(removeFolder));
    if (error) {
      report(env, std::make_exception_ptr(std::system_error(error, "could not delete " + volume.mountPath())),
             kDeletingFolderLabel, volume);
    }
  }
  co_return DeleteVolumeOutcome::deleted;
}

}  // namespace tolvane
