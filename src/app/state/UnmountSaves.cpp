/*
 * Takes volume rows from the moment their holders let go to the result of the save. For a user's
 * unmount, markReleased starts a short beat, readyTask checks the holders once more,
 * markQueuedForUnmount lets the waiting unmount proceed, and followUnmountSave reads the result
 * from the runtime store. For a quit, presentForAppTermination builds the rows, and calls such as
 * started, saved and failed report on each volume until finish. Two maps hold at most one beat and
 * one progress poll per volume, and stopTasks removes and stops their entries.
 */
#include "app/state/UnmountSaves.h"

#include "app/state/UnmountVolumeController.h"
#include "async/Cancelled.h"
#include "async/Sleep.h"

#include <algorithm>
#include <utility>

namespace tolvane::app {
namespace {

using RowKind = UnmountVolumeRowPhase::Kind;

// No fraction and zero bytes: a first state to show until the runtime has figures of its own.
UnmountVolumeRowPhase justStartedSaving() {
  return UnmountVolumeRowPhase::savingSnapshotToStorage(std::nullopt, 0, SaveSyncStage::saving);
}

// The handle's validity is tested first, so an empty one counts as not running.
bool running(const async::Task<void>& task) { return task.valid() && !task.isReady(); }

}  // namespace

UnmountSaves::UnmountSaves(UnmountVolumeController& controller) : controller_(controller) {}

// A null id stops the tasks of every volume; an id without an entry stops nothing.
void UnmountSaves::stopTasks(VolumeTasks& tasks, const Uuid* volumeID) {
  VolumeTasks stopping;
  if (volumeID == nullptr) {
    stopping = std::exchange(tasks, {});
  } else if (const auto entry = tasks.find(*volumeID); entry != tasks.end()) {
    stopping.insert(tasks.extract(entry));
  }
  // Out of the map first: a stopped task that ends at once finds no entry of its own to erase.
  for (const auto& [id, entry] : stopping) {
    if (running(entry.task)) entry.task.requestStop();
  }
}

void UnmountSaves::stopAll() {
  stopTasks(syncPollTasks_);
  stopTasks(readyTasks_);
}

bool UnmountSaves::hasRunningTasks() const {
  const auto anyRunning = [](const VolumeTasks& tasks) {
    // An entry alone proves nothing: a progress poll that ends by itself leaves its entry in the
    // map, so the task itself is asked.
    return std::any_of(tasks.begin(), tasks.end(), [](const auto& entry) { return running(entry.second.task); });
  };
  return anyRunning(syncPollTasks_) || anyRunning(readyTasks_);
}

// ---- The quit sheet ----

bool UnmountSaves::presentForAppTermination(const std::vector<Volume>& volumes, const std::set<Uuid>& savesUnderWay) {
  if (controller_.phase.get() != UnmountVolumePhase::idle()) {
    UnmountVolumeController::log()->warning(std::string("Quit sheet not presented: the controller is ") +
                                            UnmountVolumeController::phaseName(controller_.phase.get()));
    return false;
  }
  std::vector<std::shared_ptr<UnmountVolumeRow>> volumeRows;
  for (const auto& volume : volumes) {
    auto volumeRow = std::make_shared<UnmountVolumeRow>(volume, UnmountVolumeRowPhase::awaitingHolders());
    // The caller's set outranks the runtime, so the mount state is not consulted for these
    // volumes.
    if (savesUnderWay.contains(volume.id())) {
      // Its save may not have reached the runtime yet; it must not be queued for a second one.
      volumeRow->phase.set(justStartedSaving());
      volumeRows.push_back(std::move(volumeRow));
      continue;
    }
    switch (controller_.runtimeStore_->runtime(volume.id()).mountState.kind()) {
      case MountState::Case::mountingFromDisk: volumeRow->phase.set(UnmountVolumeRowPhase::stillMounting()); break;
      case MountState::Case::unmountingToDisk: volumeRow->phase.set(justStartedSaving()); break;
      // The other states keep the awaitingHolders phase the row was made with.
      default: break;
    }
    volumeRows.push_back(std::move(volumeRow));
  }
  // The sheet opens without holder rows; mergeHolders appends them as they are found.
  controller_.present(UnmountVolumeMode::appTermination, std::move(volumeRows), {});
  return true;
}

// ---- Release, the ready beat and the queue ----

void UnmountSaves::markReleased(const Uuid& volumeID) {
  const auto volumeRow = controller_.row(volumeID);
  // A pending beat is left to run. Polls call this again and again, and restarting a beat longer
  // than the poll interval each time would keep it from ever ending.
  if (!volumeRow || !UnmountVolumeController::awaitsRelease(*volumeRow) || readyTasks_.contains(volumeID)) return;
  volumeRow->phase.set(UnmountVolumeRowPhase::released());
  // Lets a beat recognise its own entry. If beat 7 is cancelled and beat 8 takes its place, beat 7
  // wakes, finds token 8 and leaves the entry alone.
  const std::uint64_t token = nextTaskToken_++;
  auto task = controller_.scope_.start([this, volumeID, token] { return readyTask(volumeID, token); });
  // A task that has already ended is not stored: its own attempt to erase the entry is over, so
  // the entry would stay and block each later markReleased for this volume.
  if (running(task)) readyTasks_[volumeID] = VolumeTask{token, std::move(task)};
}

async::Task<void> UnmountSaves::readyTask(Uuid volumeID, std::uint64_t token) {
  auto beat = async::sleepFor(controller_.timing_.readyBeat);
  bool cancelled = false;
  try {
    co_await beat;
  } catch (const async::Cancelled&) {
    // Only noted here, because the map entry has to be dealt with before leaving.
    cancelled = true;
  }
  // Only this task's own entry: a cancelled beat may have been followed by a new one.
  if (const auto entry = readyTasks_.find(volumeID); entry != readyTasks_.end() && entry->second.token == token) {
    // Erased before going on: markQueuedForUnmount at the end cancels the volume's entry, which
    // would otherwise be this very task.
    readyTasks_.erase(entry);
  }
  if (cancelled || async::isCancellationRequested()) co_return;
  auto released = controller_.row(volumeID);
  if (!released || released->phase.get().kind() != RowKind::released) co_return;

  // Asked once more because a process may have opened a file during the beat.
  auto finding = controller_.holderResolver_.holdersOf(released->mountPath);
  released.reset();
  const std::vector<ResolvedHolder> holders = co_await finding;
  if (async::isCancellationRequested()) co_return;
  // Looked up again: the rows may have changed while lsof ran.
  released = controller_.row(volumeID);
  if (!released || released->phase.get().kind() != RowKind::released) co_return;

  // Ignored holders do not count; a new holder gets its row at the next poll.
  std::set<std::string> ignored;
  for (const auto& holderRow : controller_.busyRows.get()) {
    if (holderRow->isIgnored.get()) ignored.insert(holderRow->id);
  }
  // The key has the same form as the row ids. With "V:a" ignored, a result of a alone leaves the
  // volume free, while a and b together send it back to waiting because of b.
  const bool counted = std::any_of(holders.begin(), holders.end(), [&](const ResolvedHolder& holder) {
    return !ignored.contains(volumeID.string() + ":" + holder.id);
  });
  if (counted || controller_.holdsFiles(volumeID)) {
    // Back among the waiting volumes, where the polls can release it again and start a new beat.
    released->phase.set(UnmountVolumeRowPhase::awaitingHolders());
    co_return;
  }
  markQueuedForUnmount(volumeID);
}

void UnmountSaves::cancelReadyTask(const Uuid& volumeID) { stopTasks(readyTasks_, &volumeID); }

void UnmountSaves::markQueuedForUnmount(const Uuid& volumeID) {
  const auto volumeRow = controller_.row(volumeID);
  if (!volumeRow || !UnmountVolumeController::awaitsRelease(*volumeRow)) return;
  cancelReadyTask(volumeID);
  volumeRow->phase.set(UnmountVolumeRowPhase::queuedForUnmount());
  // Only a user's unmount has a coroutine waiting for the decision; in the quit sheet the row is
  // merely queued.
  if (controller_.mode.get() == UnmountVolumeMode::userInitiatedUnmount) {
    controller_.holders_.resolveDecision(UnmountDecision::proceed);
  }
  controller_.holders_.updatePhaseFromHolders();
}

// ---- The saves ----

UnmountVolumeRowPhase UnmountSaves::savingPhaseFromRuntime(const Uuid& volumeID) const {
  const VolumeRuntime runtime = controller_.runtimeStore_->runtime(volumeID);
  // The fraction may be absent and is passed on as it is; an absent stage is shown as saving.
  return UnmountVolumeRowPhase::savingSnapshotToStorage(runtime.syncOverallFraction, runtime.syncProgressBytes,
                                                        runtime.syncStage.value_or(SaveSyncStage::saving));
}

void UnmountSaves::started(const Uuid& volumeID) {
  const auto volumeRow = controller_.row(volumeID);
  if (!volumeRow) return;
  // Must come before the poll starts, since pollSaveProgress ends at once when the row is not in
  // the saving phase.
  volumeRow->phase.set(justStartedSaving());
  // A second start for the same volume replaces the first poll, so only one writes to the row.
  stopSaveProgressPoll(volumeID);
  const std::uint64_t token = nextTaskToken_++;
  auto task = controller_.scope_.start([this, volumeID] { return pollSaveProgress(volumeID); });
  if (running(task)) syncPollTasks_[volumeID] = VolumeTask{token, std::move(task)};
}

async::Task<void> UnmountSaves::pollSaveProgress(Uuid volumeID) {
  while (!async::isCancellationRequested()) {
    const auto saving = controller_.row(volumeID);
    // The poll also ends by itself when the row is gone or has been given a result, without a stop
    // being requested.
    if (!saving || saving->phase.get().kind() != RowKind::savingSnapshotToStorage) co_return;
    saving->phase.set(savingPhaseFromRuntime(volumeID));
    auto pause = async::sleepFor(controller_.timing_.syncPollInterval);
    co_await pause;
  }
}

void UnmountSaves::stopSaveProgressPoll(const Uuid& volumeID) { stopTasks(syncPollTasks_, &volumeID); }

void UnmountSaves::notMounted(const Uuid& volumeID) {
  // Stopped before the new phase is set, as in the other result calls below, so that no progress
  // reading follows the result.
  stopSaveProgressPoll(volumeID);
  if (const auto volumeRow = controller_.row(volumeID)) volumeRow->phase.set(UnmountVolumeRowPhase::notMounted());
}

void UnmountSaves::saved(const Uuid& volumeID, std::int64_t bytes) {
  stopSaveProgressPoll(volumeID);
  if (const auto volumeRow = controller_.row(volumeID)) {
    volumeRow->phase.set(UnmountVolumeRowPhase::savedToStorage(bytes));
  }
}

void UnmountSaves::failed(const Uuid& volumeID, std::string message, bool isHard) {
  stopSaveProgressPoll(volumeID);
  if (const auto volumeRow = controller_.row(volumeID)) {
    volumeRow->phase.set(UnmountVolumeRowPhase::failedToSave(std::move(message), isHard));
  }
}

void UnmountSaves::beingSavedElsewhere(const Uuid& volumeID, std::string message) {
  stopSaveProgressPoll(volumeID);
  if (const auto volumeRow = controller_.row(volumeID)) {
    volumeRow->phase.set(UnmountVolumeRowPhase::beingSavedElsewhere(std::move(message)));
  }
}

void UnmountSaves::finish() {
  const auto& all = controller_.rows.get();
  const bool hasFailures = std::any_of(all.begin(), all.end(), [](const auto& volumeRow) {
    // Only failedToSave counts as a failure here; a volume being saved elsewhere does not, and an
    // empty list finishes without failures.
    return volumeRow->phase.get().kind() == RowKind::failedToSave;
  });
  controller_.phase.set(UnmountVolumePhase::finished(hasFailures));
}

// The epoch is captured now, so a watcher that starts after the sheet has closed ends at once.
void UnmountSaves::watchUnmountSave(const Uuid& volumeID) {
  (void)controller_.scope_.spawn(
      [this, volumeID, epoch = controller_.presentationEpoch_] { return followUnmountSave(volumeID, epoch); });
}

// Works in two stages because the mounted state has two meanings: before the save begins it says
// "not yet", and afterwards it says the save failed. The first loop waits for the volume to leave
// that state, the second follows it until it is unmounted or mounted again.
async::Task<void> UnmountSaves::followUnmountSave(Uuid volumeID, std::uint64_t epoch) {
  UnmountVolumeController& controller = controller_;
  if (controller.presentationEpoch_ != epoch) co_return;
  // The row the outcome is written to: the one of this presentation.
  const auto watched = controller.row(volumeID);
  if (!watched) co_return;
  const auto poll = controller.timing_.syncPollInterval;
  // Limits only the wait for the beginning; a save under way is followed for as long as it takes.
  const auto deadline = controller.executor_.now() + controller.timing_.gracePeriod;

  // Waiting for the save to begin.
  for (;;) {
    if (controller.presentationEpoch_ != epoch) co_return;
    if (!controller.runtimeStore_->runtime(volumeID).mountState.isMounted()) break;
    if (controller.executor_.now() >= deadline) {
      // The save did not begin in time, so the sheet closes without a result.
      controller.reset(true);
      co_return;
    }
    auto pause = async::sleepFor(poll);
    co_await pause;
  }

  // Following it.
  for (;;) {
    if (controller.presentationEpoch_ != epoch) co_return;
    const VolumeRuntime runtime = controller.runtimeStore_->runtime(volumeID);
    switch (runtime.mountState.kind()) {
      case MountState::Case::unmounted: {
        if (runtime.lastUnmountOutcome == UnmountOutcome::partialSave) {
          // Unmounted, but the folder was not updated or files changed while they were saved: not a
          // success to show as one.
          watched->phase.set(UnmountVolumeController::partialSavePhase(
              runtime.lastSaveChangingFiles, runtime.lastSaveFolderBehind, runtime.lastSaveNotCopiedBack));
          // No reset follows, so this task leaves the sheet open with the partial result on its
          // row.
          controller.phase.set(UnmountVolumePhase::finished(true));
          co_return;
        }
        // Bytes are shown only for a clean save: clean with a count of 2048 gives 2048, clean
        // without a count gives 0, and so does any other outcome reaching this line.
        const std::int64_t bytes =
            runtime.lastUnmountOutcome == UnmountOutcome::clean ? runtime.lastSaveByteCount.value_or(0) : 0;
        watched->phase.set(UnmountVolumeRowPhase::savedToStorage(bytes));
        // Leaves the success readable for a second. The epoch is tested again afterwards, since
        // closing the sheet meanwhile and opening another must not get the new one reset.
        auto beat = async::sleepFor(std::chrono::seconds(1));
        co_await beat;
        if (controller.presentationEpoch_ == epoch) controller.reset(false);
        co_return;
      }
      // Mounted again after having left that state: the save did not go through and the volume is
      // still there.
      case MountState::Case::mounted:
        watched->phase.set(
            UnmountVolumeRowPhase::failedToSave(std::string(UnmountVolumeController::kSaveFailedMessage), true));
        controller.phase.set(UnmountVolumePhase::finished(true));
        co_return;
      case MountState::Case::unmountingToDisk:
      case MountState::Case::syncing:
      case MountState::Case::mountingFromDisk:
        // Progress goes to the row now listed for the volume, if there is one; the results above
        // go to the row taken at the start.
        if (const auto current = controller.row(volumeID)) current->phase.set(savingPhaseFromRuntime(volumeID));
        break;
    }
    auto pause = async::sleepFor(poll);
    co_await pause;
  }
}

}  // namespace tolvane::app
