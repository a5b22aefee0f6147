/*
 * Finds the processes that keep volumes busy and drives their rows until none counts as holding a
 * file. An unmount enters through resolveVolume, which presents the sheet and suspends on a
 * one-shot; polls, quits and ignores then change the rows, a volume without open holders goes to
 * the saves side, and that side answers the one-shot through resolveDecision. Rows and phase live
 * in the controller and may change during any co_await, so they are looked up again afterwards.
 * The presentation epoch, taken before a wait, tells a resumed coroutine whether its sheet is
 * still the current one.
 */
#include "app/state/UnmountHolders.h"

#include "app/state/UnmountVolumeController.h"
#include "async/Cancelled.h"
#include "async/Sleep.h"

#include <algorithm>
#include <set>
#include <utility>

namespace tolvane::app {
namespace {

using RowKind = UnmountVolumeRowPhase::Kind;
using HolderState = UnmountHolderRowState;

// The phases in which holders matter. In others, such as idle or finished, a poll does nothing and
// the phase no longer follows the rows, so a late poll cannot pull a finished sheet back to
// resolving.
bool isWatched(const UnmountVolumePhase& phase) {
  return phase.kind() == UnmountVolumePhase::Kind::resolvingHolders ||
         phase.kind() == UnmountVolumePhase::Kind::unmountingVolumes;
}

}  // namespace

UnmountHolders::UnmountHolders(UnmountVolumeController& controller) : controller_(controller) {}

// ---- The unmount sheet and the decision ----

async::Task<BusyVolumeOutcome> UnmountHolders::resolveVolume(Volume volume) {
  auto finding = controller_.holderResolver_.holdersOf(volume.mountPath());
  const std::vector<ResolvedHolder> holders = co_await finding;
  if (holders.empty()) co_return BusyVolumeOutcome::clear;

  // Tested after the lookup and not before it, since another sheet may have opened while the
  // lookup was running.
  if (controller_.phase.get() != UnmountVolumePhase::idle()) {
    // Another sheet is in use; the user's unmount is dropped, so say why somewhere.
    UnmountVolumeController::log()->warning("Unmount of volume " + volume.id().string() +
                                            " cancelled: " + std::to_string(holders.size()) +
                                            " holder(s) keep it busy and the unmount sheet is in use (" +
                                            UnmountVolumeController::phaseName(controller_.phase.get()) + ")");
    co_return BusyVolumeOutcome::cancelled;
  }
  std::vector<std::shared_ptr<UnmountHolderRow>> holderRows;
  for (const auto& holder : holders)
    holderRows.push_back(std::make_shared<UnmountHolderRow>(holder, volume.id(), volume.name()));
  controller_.present(UnmountVolumeMode::userInitiatedUnmount,
                      {std::make_shared<UnmountVolumeRow>(volume, UnmountVolumeRowPhase::awaitingHolders())},
                      std::move(holderRows));
  // Read after present, so it stands for the sheet just shown; a different value later means that
  // sheet is gone.
  const std::uint64_t epoch = controller_.presentationEpoch_;

  auto deciding = awaitDecision(epoch);
  const UnmountDecision decision = co_await deciding;

  // A reset answered for a sheet that is gone: nothing of it is left to close.
  if (controller_.presentationEpoch_ != epoch) co_return BusyVolumeOutcome::cancelled;
  if (decision == UnmountDecision::proceed && !controller_.rows.get().empty()) {
    // The row shows saving before the unmount has really begun, because the caller only goes on
    // once it gets `clear`. The watcher started next waits for the runtime to leave the mounted
    // state and then fills in the real figures.
    controller_.rows.get().front()->phase.set(
        UnmountVolumeRowPhase::savingSnapshotToStorage(std::nullopt, 0, SaveSyncStage::saving));
    controller_.saves_.watchUnmountSave(volume.id());
    co_return BusyVolumeOutcome::clear;
  }
  controller_.reset(true);
  co_return BusyVolumeOutcome::cancelled;
}

async::Task<UnmountDecision> UnmountHolders::awaitDecision(std::uint64_t epoch) {
  // An answer that came before anyone waited is used up here, without suspending, so it can serve
  // one wait only.
  if (const auto pending = pendingDecision_.get()) {
    pendingDecision_.set(std::nullopt);
    co_return *pending;
  }
  awaitingDecision_.set(true);
  auto storing = [this](async::OneShot<UnmountDecision> continuation) {
    decisionContinuation_ = std::move(continuation);
  };
  // The default makes a continuation that is dropped unanswered read as a cancel.
  UnmountDecision decision = UnmountDecision::cancel;
  bool stopped = false;
  try {
    decision = co_await async::awaitOneShot<UnmountDecision>(storing);
  } catch (const async::Cancelled&) {
    // The continuation was dropped unanswered, or the waiting unmount itself was stopped.
    stopped = async::isCancellationRequested();
  }
  // The flag and the continuation belong to the current presentation; a wait left over from an
  // earlier sheet must not touch those of a later one.
  if (controller_.presentationEpoch_ == epoch) {
    awaitingDecision_.set(false);
    if (stopped) {
      // Nobody is left to act on the answer: the sheet closes.
      decisionContinuation_.reset();
      controller_.reset(true);
    }
  }
  // Thrown only after the cleanup, so the stop reaches resolveVolume as a cancellation and is not
  // mistaken for the user's own cancel.
  if (stopped) throw async::Cancelled();
  co_return decision;
}

void UnmountHolders::resolveDecision(UnmountDecision decision) {
  if (!decisionContinuation_) {
    // Only the latest early answer is kept: a second one replaces the first.
    pendingDecision_.set(decision);
    return;
  }
  // Moved out and cleared before resuming. Should the waiter run at once and lead back into
  // reset(), it finds no continuation and cannot answer the same one twice.
  const async::OneShot<UnmountDecision> continuation = std::move(*decisionContinuation_);
  decisionContinuation_.reset();
  (void)continuation.resume(decision);
}

void UnmountHolders::reset() {
  if (decisionContinuation_) resolveDecision(UnmountDecision::cancel);
  // Cleared after the awaited decision is answered; a leftover here would be taken by the next
  // awaitDecision as the answer to a different sheet.
  pendingDecision_.set(std::nullopt);
  awaitingDecision_.set(false);
}

// ---- The holder polls ----

void UnmountHolders::startPolling() {
  // Stopping the previous loop first keeps two loops from merging results into the same rows.
  stopPolling();
  // The first poll runs at once, up to its first lsof run.
  pollTask_ = controller_.scope_.start([this] { return pollLoop(); });
}

void UnmountHolders::stopPolling() {
  // This is only a request: the loop ends when it next meets the cancellation. isPolling() turns
  // false at once, because the handle is dropped below.
  if (pollTask_ && pollTask_->valid() && !pollTask_->isReady()) pollTask_->requestStop();
  pollTask_.reset();
}

bool UnmountHolders::isPolling() const { return pollTask_ && pollTask_->valid() && !pollTask_->isReady(); }

async::Task<void> UnmountHolders::pollLoop() {
  while (!async::isCancellationRequested()) {
    auto polling = pollOnce();
    co_await polling;
    // Measured from the end of this poll, so the period is the poll's own time plus the interval.
    auto pause = async::sleepFor(controller_.timing_.pollInterval);
    co_await pause;
  }
}

async::Task<void> UnmountHolders::pollOnce() {
  if (!isWatched(controller_.phase.get())) co_return;
  // Comes before the lookups, so a volume that has just finished mounting can be looked up in this
  // same pass.
  refreshStillMountingRows();
  // One time for the whole pass, taken before the first lookup, however long the lookups of
  // several volumes take.
  const TimePoint now = controller_.executor_.now();
  // A copy of the list, since the rows may be replaced while the loop is suspended in a lookup.
  const auto snapshot = controller_.rows.get();
  for (const auto& listed : snapshot) {
    if (!UnmountVolumeController::awaitsRelease(*listed)) continue;
    const Uuid id = listed->id;
    const std::string volumeName = listed->volumeName;
    auto finding = controller_.holderResolver_.holdersOf(listed->mountPath);
    const std::vector<ResolvedHolder> holders = co_await finding;
    // A stop requested during the lookup ends the pass here, before its outdated result reaches
    // the rows.
    async::throwIfCancelled();

    // Looked up again: the rows may have changed while lsof ran.
    if (!isWatched(controller_.phase.get())) co_return;
    const auto current = controller_.row(id);
    if (!current || !UnmountVolumeController::awaitsRelease(*current)) continue;
    mergeHolders(id, volumeName, holders, now);
    if (controller_.holdsFiles(id)) {
      // Someone opened a file during the ready beat: the volume goes back to waiting and the beat
      // is cancelled, so that it is not queued while in use.
      if (current->phase.get().kind() == RowKind::released) {
        current->phase.set(UnmountVolumeRowPhase::awaitingHolders());
        controller_.saves_.cancelReadyTask(id);
      }
    } else {
      // Repeated at each poll that finds no holder; markReleased ignores the repeat while a beat
      // is pending.
      controller_.saves_.markReleased(id);
    }
  }
  updatePhaseFromHolders();
}

void UnmountHolders::refreshStillMountingRows() {
  for (const auto& volumeRow : controller_.rows.get()) {
    if (volumeRow->phase.get().kind() != RowKind::stillMounting) continue;
    switch (controller_.runtimeStore_->runtime(volumeRow->id).mountState.kind()) {
      case MountState::Case::mountingFromDisk: break;
      case MountState::Case::syncing:
      case MountState::Case::mounted: volumeRow->phase.set(UnmountVolumeRowPhase::awaitingHolders()); break;
      case MountState::Case::unmountingToDisk:
      case MountState::Case::unmounted: volumeRow->phase.set(UnmountVolumeRowPhase::notMounted()); break;
    }
  }
}

// Known holders are updated, unknown ones appended, and rows missing from the result marked as
// having let go. Rows are not removed, so a holder that opens files again returns to its old row.
void UnmountHolders::mergeHolders(const Uuid& volumeID, const std::string& volumeName,
                                  const std::vector<ResolvedHolder>& holders, TimePoint now) {
  std::vector<std::shared_ptr<UnmountHolderRow>> existing;
  for (const auto& holderRow : controller_.busyRows.get()) {
    if (holderRow->volumeID == volumeID) existing.push_back(holderRow);
  }
  std::set<std::string> seen;
  std::vector<std::shared_ptr<UnmountHolderRow>> appended;
  for (const auto& holder : holders) {
    // Must be built exactly as the id in UnmountHolderRow: holder "h" on volume "V" is "V:h" in
    // both. If the two differed, no row would be found again and each poll would append the same
    // holder anew.
    const std::string rowID = volumeID.string() + ":" + holder.id;
    seen.insert(rowID);
    const auto found =
        std::find_if(existing.begin(), existing.end(), [&](const auto& holderRow) { return holderRow->id == rowID; });
    if (found == existing.end()) {
      // A holder met twice in one poll keeps its first row.
      const bool already = std::any_of(appended.begin(), appended.end(), [&](const auto& r) { return r->id == rowID; });
      if (!already) appended.push_back(std::make_shared<UnmountHolderRow>(holder, volumeID, volumeName));
      continue;
    }
    UnmountHolderRow& holderRow = **found;
    // An ignored holder may well still be listed by lsof. Without this step the first case below
    // would set it back to holding and undo the user's choice.
    if (holderRow.isIgnored.get()) continue;
    holderRow.holder.set(holder);
    switch (holderRow.state.get()) {
      // The holder had let go and is back. It starts afresh: the old quit request is dropped, and
      // the volume's ready beat must not run on to the queue.
      case HolderState::noLongerHoldingFiles:
        holderRow.state.set(HolderState::holdingFilesOpen);
        holderRow.quitRequestedAt.set(std::nullopt);
        controller_.saves_.cancelReadyTask(volumeID);
        break;
      // Force Quit is offered once the delay has passed since the request. With a delay of 5 s and
      // a quit asked at 10 s, a pass begun at 14 s changes nothing and one begun at 15 s offers
      // it. A quit asked while lsof ran lies after `now`, gives a negative difference and goes on
      // waiting.
      case HolderState::quitRequestedAwaitingExit:
        // Without a request time a force quit is under way; its own task decides.
        if (const auto requested = holderRow.quitRequestedAt.get();
            requested && now - *requested >= controller_.timing_.forceQuitDelay) {
          holderRow.state.set(HolderState::forceQuitAvailable);
        }
        break;
      case HolderState::holdingFilesOpen:
      case HolderState::forceQuitAvailable: break;
    }
  }
  for (const auto& holderRow : existing) {
    // This is also how a normal quit is seen to succeed: the row awaiting exit is simply no longer
    // listed.
    if (holderRow->state.get() != HolderState::noLongerHoldingFiles && !seen.contains(holderRow->id)) {
      holderRow->state.set(HolderState::noLongerHoldingFiles);
    }
  }
  if (!appended.empty()) {
    // All new rows are added to a copy and published with one set, so observers hear of one change
    // and not of one per holder.
    auto all = controller_.busyRows.get();
    all.insert(all.end(), appended.begin(), appended.end());
    controller_.busyRows.set(std::move(all));
  }
}

void UnmountHolders::updatePhaseFromHolders() {
  if (!isWatched(controller_.phase.get())) return;
  const auto& all = controller_.busyRows.get();
  // True for an empty list as well, so a sheet without holder rows counts as unmounting. One row
  // still holding among many let go keeps it at resolving.
  const bool allLetGo = std::all_of(all.begin(), all.end(), [](const auto& holderRow) {
    return holderRow->state.get() == HolderState::noLongerHoldingFiles;
  });
  controller_.phase.set(allLetGo ? UnmountVolumePhase::unmountingVolumes() : UnmountVolumePhase::resolvingHolders());
}

// Used after a user's action has changed the rows, so that a freed volume moves on at once instead
// of at the next poll.
void UnmountHolders::releaseVolumesWithoutHolders() {
  const auto snapshot = controller_.rows.get();
  for (const auto& volumeRow : snapshot) {
    if (UnmountVolumeController::awaitsRelease(*volumeRow) && !controller_.holdsFiles(volumeRow->id)) {
      controller_.saves_.markReleased(volumeRow->id);
    }
  }
  updatePhaseFromHolders();
}

// ---- The holder actions ----

std::shared_ptr<UnmountHolderRow> UnmountHolders::holderRow(const std::string& rowID) const {
  const auto& all = controller_.busyRows.get();
  const auto found = std::find_if(all.begin(), all.end(), [&](const auto& row) { return row->id == rowID; });
  return found == all.end() ? nullptr : *found;
}

void UnmountHolders::quitHolder(const std::string& rowID) {
  const auto row = holderRow(rowID);
  // A second click finds another state and is ignored; it neither sends a second quit nor restarts
  // the force quit delay.
  if (!row || row->state.get() != HolderState::holdingFilesOpen) return;
  row->state.set(HolderState::quitRequestedAwaitingExit);
  row->quitRequestedAt.set(controller_.executor_.now());
  // Nothing is awaited here. Later polls either miss the holder and mark it as gone, or offer
  // Force Quit after the delay.
  controller_.holderResolver_.quit({row->holder.get()});
}

void UnmountHolders::forceQuitHolder(const std::string& rowID) {
  const auto row = holderRow(rowID);
  if (!row || row->state.get() != HolderState::forceQuitAvailable) return;
  row->state.set(HolderState::quitRequestedAwaitingExit);
  // Without a request time mergeHolders leaves the row alone, so Force Quit is not offered again
  // while this one is still running.
  row->quitRequestedAt.set(std::nullopt);
  (void)controller_.scope_.spawn(
      [this, row, epoch = controller_.presentationEpoch_] { return forceQuitRow(row, epoch); });
}

// Holds the row by shared pointer, because the list may drop it before the force quit returns.
async::Task<void> UnmountHolders::forceQuitRow(std::shared_ptr<UnmountHolderRow> holderRow, std::uint64_t epoch) {
  auto quitting = controller_.holderResolver_.forceQuit({holderRow->holder.get()}, controller_.timing_.gracePeriod);
  const std::vector<ResolvedHolder> survivors = co_await quitting;
  // The sheet this row belonged to was closed meanwhile: a later one is none of this task's business.
  if (controller_.presentationEpoch_ != epoch) co_return;
  // A row ignored during the force quit stays let go, even if the process survived.
  if (!holderRow->isIgnored.get()) {
    // A survivor puts the row back to Force Quit available, so the user can try again.
    holderRow->state.set(survivors.empty() ? HolderState::noLongerHoldingFiles : HolderState::forceQuitAvailable);
  }
  releaseVolumesWithoutHolders();
}

void UnmountHolders::ignoreHolder(const std::string& rowID) {
  const auto row = holderRow(rowID);
  if (!row || row->state.get() == HolderState::noLongerHoldingFiles) return;
  // Nothing is ignored yet: the request may first have to pass the warning.
  requestIgnore(UnmountIgnoreScope::holder(rowID));
}

void UnmountHolders::requestIgnore(UnmountIgnoreScope scope) {
  const auto& preferences = controller_.preferences_;
  // Without preferences there is nowhere to remember a suppression, so the warning is shown each
  // time.
  if (preferences && preferences->busyIgnoreWarningSuppressed()) {
    applyIgnore(scope);
    return;
  }
  // Stored before the warning is raised, so that a confirmation finds its scope.
  pendingIgnore_.set(std::move(scope));
  controller_.ignoreWarningNeverShowAgain.set(false);
  controller_.ignoreWarningPresented.set(true);
}

void UnmountHolders::confirmIgnore() {
  const auto& preferences = controller_.preferences_;
  // The choice never to show the warning again is kept only on confirming; cancelling discards it.
  if (controller_.ignoreWarningNeverShowAgain.get() && preferences) preferences->setBusyIgnoreWarningSuppressed(true);
  controller_.ignoreWarningPresented.set(false);
  // Copied out before the pending scope is cleared. With none pending, confirming covers all open
  // holders.
  const UnmountIgnoreScope scope = pendingIgnore_.get().value_or(UnmountIgnoreScope::allOpenHolders());
  pendingIgnore_.set(std::nullopt);
  applyIgnore(scope);
}

void UnmountHolders::cancelIgnore() {
  controller_.ignoreWarningPresented.set(false);
  pendingIgnore_.set(std::nullopt);
}

void UnmountHolders::applyIgnore(const UnmountIgnoreScope& scope) {
  const auto snapshot = controller_.busyRows.get();
  for (const auto& row : snapshot) {
    if (row->state.get() == HolderState::noLongerHoldingFiles) continue;
    if (scope.holderRowID && row->id != *scope.holderRowID) continue;
    // State and flag go together: the state frees the volume now, and the flag keeps later polls
    // from reopening the row.
    row->state.set(HolderState::noLongerHoldingFiles);
    row->isIgnored.set(true);
    row->quitRequestedAt.set(std::nullopt);
  }
  releaseVolumesWithoutHolders();
}

}  // namespace tolvane::app
