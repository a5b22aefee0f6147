/*
 * Takes a volume down under a claim held until the chosen path has finished. Control runs from the
 * claim through stopping periodic saves to a look at where the volume is mounted, and then either
 * to a plain unmount or to a save followed by the unmount. Errors of the blocking work are settled
 * into exception pointers, and a fresh mount probe then helps to decide the runtime state and the
 * outcome. Where the volume turns out to be still mounted, its periodic saves are scheduled again,
 * because they were stopped before anything else was tried.
 */
#include "usecases/UnmountVolumeUseCase.h"

#include "async/Settle.h"
#include "core/errors/SyncError.h"
#include "core/errors/UnmountError.h"
#include "core/persistence/PendingSyncMarker.h"
#include "core/sync/PendingSyncs.h"
#include "usecases/RuntimeTransitions.h"
#include "usecases/SaveProgressRunner.h"
#include "usecases/SaveThenUnmount.h"
#include "util/ErrorCause.h"

#include <utility>

namespace tolvane {

namespace {

using Outcome = UnmountVolumeOutcome;
using Progress = RuntimeTransitions::Progress;

constexpr const char* kSaveBeforeUnmountLabel = "Saving volume to disk before unmount";
constexpr const char* kUnmountStepLabel = "Unmounting volume";

constexpr const char* kRestoreFolderLabel = "Restoring the last save into the folder";

TelemetryProperties reportProperties(const Volume& volume, bool quitting) {
  TelemetryProperties properties = UseCaseSupport::volumeIdProperty(volume);
  properties["is_quitting"] = quitting;
  return properties;
}

void report(const UseCaseEnvironment& env, const std::exception_ptr& error, const char* label, const Volume& volume,
            bool quitting) {
  reportUseCaseError(*env.errorReporter, UseCaseSupport::mapUnmountError(error), label, volume,
                     reportProperties(volume, quitting), std::nullopt, quitting,
                     TelemetryProperties{{"app_is_quitting", quitting}});
}

// The copy of the last save back into the folder of a volume taken down without a save, with its
// progress in the runtime like the second pass of a save. The error, when it failed.
async::Task<std::exception_ptr> restoreFolder(UnmountVolumeUseCase::Dependencies deps, Volume volume) {
  // Without a copy function the result is null, the same as after a successful copy, so the caller
  // goes on without a report.
  if (!deps.restoreFolder) co_return nullptr;
  BlockingSaveOperation copyBack = [restore = deps.restoreFolder, volume](SaveProgressAggregator& aggregator,
                                                                          const RCloneProgressSink& sink,
                                                                          std::stop_token stop) {
    // Must come before the copy starts, so that its statistics fill the second half of the bar: a
    // copy that is 40% done shows as 0.5 + 0.2 = 0.7.
    aggregator.beginMirrorPass();
    restore(volume, std::move(stop), sink);
  };
  auto restoring = runBlockingWithSaveProgress(deps.env.runtimeStore, volume.id(), std::move(copyBack));
  // Settling turns a failed copy into a return value, so the caller can still finish recording the
  // unmount.
  const async::Settled<std::int64_t> restored = co_await async::settle(restoring);
  co_return restored.error();
}

// The volume stays mounted: its periodic saves, stopped at the start, run again.
async::Task<void> scheduleAgain(UseCaseEnvironment env, Uuid id) {
  // Looks the volume up again, so the schedule follows the options stored now and not those of the
  // caller's copy. A volume removed in the meantime gets no schedule.
  if (const auto stored = env.store->volume(id)) {
    co_await env.scheduler->schedule(*stored, env.store);
  }
}

// Whether the volume is still mounted anywhere, after an unmount or a failure.
bool stillMounted(const UnmountVolumeUseCase::Dependencies& deps, const Volume& volume) {
  return UseCaseSupport::placeOf(deps.locate, deps.isMountPoint, volume).mounted();
}

void recordUnmounted(const UseCaseEnvironment& env, const Uuid& id) {
  // The time is set before the save below, so that it is part of what gets saved.
  env.store->update(id, [](Volume& stored) { stored.unmountedAt = nowTimestamp(); });
  env.store->save();
}

}  // namespace

async::Task<UnmountVolumeOutcome> UnmountVolumeUseCase::unmount(Volume volume, bool skipSync) const {
  // Only the id is passed on: the work uses the store's volume, so a caller's outdated copy does
  // no harm.
  return performUnmount(dependencies_, volume.id(), false, skipSync);
}

async::Task<UnmountVolumeOutcome> UnmountVolumeUseCase::unmountForQuit(Uuid volumeId) const {
  return performUnmount(dependencies_, volumeId, true, false);
}

// A static coroutine with its own copy of the dependencies, so it does not refer to the use case
// object after a suspension.
async::Task<UnmountVolumeOutcome> UnmountVolumeUseCase::performUnmount(Dependencies deps, Uuid id, bool quitting,
                                                                      bool skipSync) {
  const UseCaseEnvironment env = deps.env;
  if (!env.store->volume(id)) co_return Outcome{Outcome::Case::notFound, std::nullopt};

  if (deps.claimStore) {
    const ClaimOutcome claim = deps.claimStore->claim(id, "unmount");
    if (claim.kind == ClaimOutcome::Case::heldByOther) {
      log()->warning("Skipping unmount of " + id.string() + ": claimed by " +
                     UseCaseSupport::holderRoleText(claim.holder) + " pid " + std::to_string(claim.holder.pid));
      // A runtime already showing the unmount would stay that way, since nothing more is done
      // here, so it goes back to mounted. Other states are left alone.
      if (env.runtimeStore->runtime(id).mountState.kind() == MountState::Case::unmountingToDisk) {
        RuntimeTransitions::mounted(*env.runtimeStore, id);
      }
      co_return Outcome{Outcome::Case::claimedByOther, claim.holder};
    }
  }
  // Every way out from here releases the claim.
  struct Release {
    // Lives in the coroutine's frame, so the claim is held across the awaited plainUnmount or
    // saveAndUnmount and is let go only after their outcome is there. The pointer is null when no
    // claim store is set.
    std::shared_ptr<VolumeUnmountClaimStore> store;
    Uuid id;
    ~Release() {
      if (store) store->release(id);
    }
  } release{deps.claimStore, id};

  // The timer is stopped first and the running save awaited second. The other way round, a new
  // periodic save could start between the two and overlap the unmount.
  co_await env.scheduler->unschedule(id);
  co_await env.scheduler->awaitRunningSync(id);

  // Looked up a second time because the volume may have been removed or changed while the task was
  // suspended above. The work below uses this copy.
  const auto volume = env.store->volume(id);
  if (!volume) co_return Outcome{Outcome::Case::notFound, std::nullopt};

  const MountState state = env.runtimeStore->runtime(id).mountState;
  const UseCaseSupport::VolumePlace place = UseCaseSupport::placeOf(deps.locate, deps.isMountPoint, *volume);
  if (place.kind == UseCaseSupport::VolumePlace::Kind::elsewhere) {
    // Its path leads elsewhere now: saving or unmounting what it leads to would act on someone
    // else's folder or file system, and the volume itself stays in memory where it is.
    report(env,
           std::make_exception_ptr(UnmountError::notAtItsPath(UnmountError::NotAtItsPath::Step::unmount, volume->name(),
                                                              volume->mountPath(), place.where)),
           kUnmountStepLabel, *volume, quitting);
    RuntimeTransitions::mounted(*env.runtimeStore, id);
    co_await scheduleAgain(env, id);
    co_return Outcome{Outcome::Case::failed, std::nullopt};
  }
  // Both the probe and the runtime must say that nothing is mounted. If the runtime still says
  // mounted or syncing while the probe finds nothing, the unmount goes ahead and its result
  // settles the state.
  if (!place.mounted() && !state.isMountedOrSyncing()) {
    RuntimeTransitions::unmounted(*env.runtimeStore, id);
    env.store->save();
    co_return Outcome{Outcome::Case::notMounted, std::nullopt};
  }

  if (skipSync || !volume->options.syncEnabled) {

    // skipSync is passed along because the plain path has two reasons: an explicit skip discards
    // the pending save, while a volume with saving turned off keeps that marker.
    co_return co_await plainUnmount(deps, *volume, quitting, skipSync);

  }

  // Asked before the runtime shows a save, so a cancel only has to restore the mounted state and
  // the timer stopped above. Any answer but cancelled goes on to the save.
  if (!quitting && deps.busyResolver) {
    BusyVolumeOutcome answer = BusyVolumeOutcome::clear;
    answer = co_await deps.busyResolver->resolve(*volume);
    if (answer == BusyVolumeOutcome::cancelled) {
      RuntimeTransitions::mounted(*env.runtimeStore, id);
      co_await scheduleAgain(env, id);
      co_return Outcome{Outcome::Case::cancelled, std::nullopt};
    }
  }
  co_return co_await saveAndUnmount(deps, *volume, quitting);
}

async::Task<UnmountVolumeOutcome> UnmountVolumeUseCase::plainUnmount(Dependencies deps, Volume volume, bool quitting,
                                                                    bool skipSync) {
  const UseCaseEnvironment env = deps.env;
  const Uuid id = volume.id();
  RuntimeTransitions::unmounting(*env.runtimeStore, id);

  auto ejecting = deps.ejecting.execute(volume, env.volumeBackend);
  const async::Settled<void> ejected = co_await async::settle(ejecting);
  const std::exception_ptr failure = ejected.error();
  // Probed after success and failure alike: an accepted detach can leave the path mounted, and a
  // failed attempt does not prove that the volume is still there.
  const bool mountedStill = stillMounted(deps, volume);
  if (!failure) {
    if (mountedStill) {
      log()->warning("Force-eject pending; volume still mounted at " + volume.mountPath() + ", leaving row .mounted",
                     LogPrivacy::private_);
      RuntimeTransitions::mounted(*env.runtimeStore, id);
      co_await scheduleAgain(env, id);
      co_return Outcome{Outcome::Case::stillMounted, std::nullopt};
    }
    // The order of the marker calls matters: fillPending is read before discardSave, and
    // restorePending after it, so the decision to copy back rests on what the discard left behind.
    const PendingSyncs pending(volume, JSONFileStore<PendingSyncMarker>{});
    // A volume whose fill was cut off never held the whole saved copy, and nothing of it was saved.
    const bool fillIncomplete = pending.fillPending();
    // What the volume held since its last save is dropped: that save is the truth.
    if (skipSync) pending.discardSave();
    // Where the folder is behind that save, it is brought level now, not at the next mount: what
    // the user then writes into the plain folder is what the next mount takes.
    const bool folderBehind = pending.restorePending() || fillIncomplete;
    // An interrupted fill counts as behind even with no restore pending, so the folder gets the
    // saved copy in that case too.
    if (folderBehind) {
      // Runs before the runtime says unmounted and while the claim is still held, so the volume is
      // not shown as down while its folder is being written.
      const std::exception_ptr notRestored = co_await restoreFolder(deps, volume);
      // A failed copy back is reported and a cancelled one is not. Neither changes the outcome,
      // because the volume itself is already down.
      if (notRestored && !UseCaseSupport::isCancellation(notRestored)) {
        reportUseCaseError(*env.errorReporter,
                           std::make_exception_ptr(UnmountError::folderBehind(describeException(notRestored))),
                           kRestoreFolderLabel, volume, reportProperties(volume, quitting), std::nullopt, quitting,
                           TelemetryProperties{{"app_is_quitting", quitting}});
      }
    }
    // The copy back's progress goes with it.
    RuntimeTransitions::unmounted(*env.runtimeStore, id, folderBehind ? Progress::reset : Progress::keep);
    recordUnmounted(env, id);
    if (fillIncomplete) {
      log()->warning("Unmounted " + volume.mountPath() + " without saving: its restore had not completed",
                     LogPrivacy::private_);
    }
    co_return Outcome{fillIncomplete ? Outcome::Case::plainFillIncomplete : Outcome::Case::plain, std::nullopt};
  }

  report(env, failure, kUnmountStepLabel, volume, quitting);
  // Never left at "unmounting": the mount point says where the volume is.
  if (mountedStill) {
    RuntimeTransitions::mounted(*env.runtimeStore, id);
    co_await scheduleAgain(env, id);
  } else {
    RuntimeTransitions::unmounted(*env.runtimeStore, id);
  }
  co_return Outcome{UseCaseSupport::isCancellation(failure) ? Outcome::Case::cancelled : Outcome::Case::failed,
                    std::nullopt};
}

async::Task<UnmountVolumeOutcome> UnmountVolumeUseCase::saveAndUnmount(Dependencies deps, Volume volume,
                                                                      bool quitting) {
  const UseCaseEnvironment env = deps.env;
  const Uuid id = volume.id();
  RuntimeTransitions::saveStarted(*env.runtimeStore, id);

  // Fetched here, while the task is on the main executor, because the operation that receives it
  // runs off that executor.
  async::Executor* executor = &async::currentExecutor();
  BlockingSaveOperation saveThenEject = saveThenUnmount(deps.save, deps.ejecting, env.volumeBackend, *executor, volume);
  auto saving = runBlockingWithSaveProgress(env.runtimeStore, id, std::move(saveThenEject));
  const async::Settled<std::int64_t> saved = co_await async::settle(saving);
  const std::exception_ptr failure = saved.error();

  if (!failure) {
    // The value is the byte count from the progress aggregator: with 300 bytes in the first pass
    // and 200 in the second, 300 is recorded.
    RuntimeTransitions::saved(*env.runtimeStore, id, saved.value());
    recordUnmounted(env, id);
    co_return Outcome{Outcome::Case::saved, std::nullopt};
  }
  // Checked before the mount probe because this error carries its own details. The errorAs and
  // std::get below also rely on it: for another error type errorAs gives null.
  if (UseCaseSupport::isPartialSave(failure)) {
    // A reference into the exception object, valid as long as failure holds it.
    const auto& partial = std::get<SyncError::PartialSave>(async::errorAs<SyncError>(failure)->value());
    RuntimeTransitions::partiallySaved(*env.runtimeStore, id, partial.changing, partial.folderBehind,
                                       partial.notCopiedBack);
    recordUnmounted(env, id);
    if (!partial.changing.empty()) {
      log()->warning(
          "Saved " + volume.mountPath() + " (partial save: " + SyncError::changingFilesSummary(partial.changing) + ")",
          LogPrivacy::private_);
    }
    co_return Outcome{Outcome::Case::partialSave, std::nullopt, partial.changing, partial.folderBehind,
                      partial.notCopiedBack};
  }

  const bool cancelled = UseCaseSupport::isCancellation(failure);
  // The mount point decides what a failure or a cancel means. A cancel during the copy back finds
  // the volume gone and ends as partialSave, while a cancel during the save finds it mounted and
  // ends as cancelled.
  if (!stillMounted(deps, volume)) {
    // The save and the unmount happened; what failed (or was cancelled) is the copy back.
    RuntimeTransitions::partiallySaved(*env.runtimeStore, id);
    recordUnmounted(env, id);
    if (!cancelled) report(env, failure, kSaveBeforeUnmountLabel, volume, quitting);
    // The other fields keep their defaults: no changing files, and folderBehind true, which fits a
    // copy back that did not finish.
    co_return Outcome{Outcome::Case::partialSave, std::nullopt};
  }
  // The progress is reset because the broken-off save may have left its bytes and fraction in the
  // runtime.
  RuntimeTransitions::mounted(*env.runtimeStore, id, Progress::reset);
  if (!cancelled) report(env, failure, kSaveBeforeUnmountLabel, volume, quitting);
  co_await scheduleAgain(env, id);
  co_return Outcome{cancelled ? Outcome::Case::cancelled : Outcome::Case::failed, std::nullopt};
}

}  // namespace tolvane
