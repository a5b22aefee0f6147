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

bool isWatched(const UnmountVolumePhase& phase) {
  return phase.kind() == UnmountVolumePhase::Kind::resolvingHolders ||
         phase.kind() == UnmountVolumePhase::Kind::unmountingVolumes;
}

bool awaitsRelease(const UnmountVolumeRow& row) {
  const auto kind = row.phase.get().kind();
  return kind == RowKind::awaitingHolders || kind == RowKind::released;
}

void stopTask(const async::Task<void>& task) {
  if (task.valid() && !task.isReady()) task.requestStop();
}

// Takes the volume's task out of a map of per-volume tasks and stops it.
template <class Tasks>
void takeAndStop(Tasks& tasks, const Uuid& volumeID) {
  const auto entry = tasks.find(volumeID);
  if (entry == tasks.end()) return;
  auto task = std::move(entry->second.task);
  tasks.erase(entry);
  stopTask(task);
}

UnmountVolumeRowPhase justStartedSaving() {
  return UnmountVolumeRowPhase::savingSnapshotToStorage(std::nullopt, 0, SaveSyncStage::saving);
}

const char* phaseName(const UnmountVolumePhase& phase) {
  switch (phase.kind()) {
    case UnmountVolumePhase::Kind::finished: return "finished";
    case UnmountVolumePhase::Kind::idle: return "idle";
    case UnmountVolumePhase::Kind::resolvingHolders: return "resolvingHolders";
    case UnmountVolumePhase::Kind::unmountingVolumes: return "unmountingVolumes";
  }
  return "unknown";
}

}  // namespace

UnmountVolumeController::UnmountVolumeController(async::Executor& executor, VolumeHolderResolver holderResolver,
                                                 std::shared_ptr<frontend::VolumeRuntimeStoring> runtimeStore,
                                                 std::shared_ptr<BusyIgnoreWarningPreference> preferences,
                                                 Timing timing, AppSurfaces* surfaces)
    : executor_(executor),
      surfaces_(surfaces),
      holderResolver_(std::move(holderResolver)),
      runtimeStore_(std::move(runtimeStore)),
      preferences_(std::move(preferences)),
      timing_(timing) {}

UnmountVolumeController::~UnmountVolumeController() {
  // The background tasks hold the controller weakly; stopped here, they end at their next
  // suspension instead of polling for nobody.
  for (const auto& [id, entry] : syncPollTasks_) stopTask(entry.task);
  for (const auto& [id, entry] : readyTasks_) stopTask(entry.task);
  if (holderPollTask_) stopTask(*holderPollTask_);
}

std::shared_ptr<UnmountVolumeRow> UnmountVolumeController::row(const Uuid& volumeID) const {
  const auto& all = rows.get();
  const auto found = std::find_if(all.begin(), all.end(), [&](const auto& row) { return row && row->id == volumeID; });
  return found == all.end() ? nullptr : *found;
}

bool UnmountVolumeController::hasBackgroundTasks() const {
  const auto running = [](const async::Task<void>& task) { return task.valid() && !task.isReady(); };
  return (holderPollTask_ && running(*holderPollTask_)) ||
         std::any_of(syncPollTasks_.begin(), syncPollTasks_.end(),
                     [&](const auto& entry) { return running(entry.second.task); }) ||
         std::any_of(readyTasks_.begin(), readyTasks_.end(),
                     [&](const auto& entry) { return running(entry.second.task); });
}

// ---- The unmount sheet and the decision ----

async::Task<BusyVolumeOutcome> UnmountVolumeController::resolve(Volume volume) {
  return resolveVolume(weak_from_this(), std::move(volume));
}

async::Task<BusyVolumeOutcome> UnmountVolumeController::resolveVolume(Weak weak, Volume volume) {
  auto self = weak.lock();
  if (!self) co_return BusyVolumeOutcome::cancelled;
  auto finding = self->holderResolver_.holdersOf(volume.mountPath());
  self.reset();
  const std::vector<ResolvedHolder> holders = co_await finding;
  if (holders.empty()) co_return BusyVolumeOutcome::clear;

  self = weak.lock();
  if (!self) co_return BusyVolumeOutcome::cancelled;
  if (self->phase.get() != UnmountVolumePhase::idle()) {
    // Another sheet is in use; the user's unmount is dropped, so say why somewhere.
    log()->warning("Unmount of volume " + volume.id().string() + " cancelled: " + std::to_string(holders.size()) +
                   " holder(s) keep it busy and the unmount sheet is in use (" + phaseName(self->phase.get()) + ")");
    co_return BusyVolumeOutcome::cancelled;
  }
  std::vector<std::shared_ptr<UnmountHolderRow>> holderRows;
  for (const auto& holder : holders)
    holderRows.push_back(std::make_shared<UnmountHolderRow>(holder, volume.id(), volume.name()));
  self->present(UnmountVolumeMode::userInitiatedUnmount,
                {std::make_shared<UnmountVolumeRow>(volume, UnmountVolumeRowPhase::awaitingHolders())},
                std::move(holderRows));
  const std::uint64_t epoch = self->presentationEpoch_;

  auto deciding = awaitDecision(weak, epoch);
  self.reset();
  const Decision decision = co_await deciding;

  self = weak.lock();
  if (!self) co_return BusyVolumeOutcome::cancelled;
  // A reset answered for a sheet that is gone: nothing of it is left to close.
  if (self->presentationEpoch_ != epoch) co_return BusyVolumeOutcome::cancelled;
  if (decision == Decision::proceed && !self->rows.get().empty()) {
    self->rows.get().front()->phase.set(justStartedSaving());
    const Uuid id = volume.id();
    (void)async::spawn(self->executor_, [weak, id, epoch] { return watchUnmountSave(weak, id, epoch); });
    co_return BusyVolumeOutcome::clear;
  }
  self->reset(true);
  co_return BusyVolumeOutcome::cancelled;
}

async::Task<UnmountVolumeController::Decision> UnmountVolumeController::awaitDecision(Weak weak, std::uint64_t epoch) {
  auto self = weak.lock();
  if (!self) co_return Decision::cancel;
  if (const auto pending = self->pendingDecision_.get()) {
    self->pendingDecision_.set(std::nullopt);
    co_return *pending;
  }
  self->awaitingDecision_.set(true);
  self.reset();
  auto storing = [weak](async::OneShot<Decision> continuation) {
    // Without a controller the continuation dies here, and the wait ends as cancelled.
    if (const auto owner = weak.lock()) owner->decisionContinuation_ = std::move(continuation);
  };
  Decision decision = Decision::cancel;
  bool stopped = false;
  try {
    decision = co_await async::awaitOneShot<Decision>(storing);
  } catch (const async::Cancelled&) {
    // The continuation was dropped unanswered, or the waiting unmount itself was stopped.
    stopped = async::isCancellationRequested();
  }
  self = weak.lock();
  if (self && self->presentationEpoch_ == epoch) {
    self->awaitingDecision_.set(false);
    if (stopped) {
      // Nobody is left to act on the answer: the sheet closes.
      self->decisionContinuation_.reset();
      self->reset(true);
    }
  }
  if (stopped) throw async::Cancelled();
  co_return decision;
}

void UnmountVolumeController::resolveDecision(Decision decision) {
  if (!decisionContinuation_) {
    pendingDecision_.set(decision);
    return;
  }
  const async::OneShot<Decision> continuation = std::move(*decisionContinuation_);
  decisionContinuation_.reset();
  (void)continuation.resume(decision);
}

void UnmountVolumeController::cancel() {
  if (mode.get() == UnmountVolumeMode::userInitiatedUnmount) {
    if (awaitingDecision_.get()) {
      resolveDecision(Decision::cancel);
    } else {
      reset(true);
    }
  }
}

// ---- Presentation and the holder polls ----

void UnmountVolumeController::present(UnmountVolumeMode presentedMode,
                                      std::vector<std::shared_ptr<UnmountVolumeRow>> volumeRows,
                                      std::vector<std::shared_ptr<UnmountHolderRow>> holderRows) {
  ++presentationEpoch_;
  mode.set(presentedMode);
  rows.set(std::move(volumeRows));
  busyRows.set(std::move(holderRows));
  phase.set(UnmountVolumePhase::resolvingHolders());
  if (surfaces_ != nullptr) surfaces_->raiseMainWindowForSheet();
  isPresented.set(true);
  startHolderPolling();
}

void UnmountVolumeController::startHolderPolling() {
  if (holderPollTask_) stopTask(*holderPollTask_);
  holderPollTask_.reset();
  // The first poll runs at once, up to its first lsof run.
  holderPollTask_ = async::start(executor_, [weak = weak_from_this()] { return pollHoldersLoop(weak); });
}

async::Task<void> UnmountVolumeController::pollHoldersLoop(Weak weak) {
  for (;;) {
    if (async::isCancellationRequested() || weak.expired()) co_return;
    auto polling = pollHolders(weak);
    co_await polling;
    std::chrono::nanoseconds interval{};
    {
      const auto self = weak.lock();
      if (!self) co_return;
      interval = self->timing_.pollInterval;
    }
    // Measured from the end of this poll, so the period is the poll's own time plus the interval.
    auto pause = async::sleepFor(interval);
    co_await pause;
  }
}

async::Task<void> UnmountVolumeController::pollHolders(Weak weak) {
  auto self = weak.lock();
  if (!self || !isWatched(self->phase.get())) co_return;
  self->refreshStillMountingRows();
  const TimePoint now = self->executor_.now();
  const auto snapshot = self->rows.get();
  self.reset();
  for (const auto& listed : snapshot) {
    if (!awaitsRelease(*listed)) continue;
    const Uuid id = listed->id;
    const std::string volumeName = listed->volumeName;
    self = weak.lock();
    if (!self) co_return;
    auto finding = self->holderResolver_.holdersOf(listed->mountPath);
    self.reset();
    const std::vector<ResolvedHolder> holders = co_await finding;
    async::throwIfCancelled();

    self = weak.lock();
    if (!self || !isWatched(self->phase.get())) co_return;
    const auto current = self->row(id);
    if (!current || !awaitsRelease(*current)) continue;
    self->mergeHolders(id, volumeName, holders, now);
    if (self->holdsFiles(id)) {
      if (current->phase.get().kind() == RowKind::released) {
        current->phase.set(UnmountVolumeRowPhase::awaitingHolders());
        self->cancelReadyTask(id);
      }
    } else {
      self->markReleased(id);
    }
    self.reset();
  }
  self = weak.lock();
  if (self) self->updatePhaseFromHolders();
}

void UnmountVolumeController::refreshStillMountingRows() {
  for (const auto& volumeRow : rows.get()) {
    if (volumeRow->phase.get().kind() != RowKind::stillMounting) continue;
    switch (runtimeStore_->runtime(volumeRow->id).mountState.kind()) {
      case MountState::Case::mountingFromDisk: break;
      case MountState::Case::syncing:
      case MountState::Case::mounted: volumeRow->phase.set(UnmountVolumeRowPhase::awaitingHolders()); break;
      case MountState::Case::unmountingToDisk:
      case MountState::Case::unmounted: volumeRow->phase.set(UnmountVolumeRowPhase::notMounted()); break;
    }
  }
}

void UnmountVolumeController::mergeHolders(const Uuid& volumeID, const std::string& volumeName,
                                           const std::vector<ResolvedHolder>& holders, TimePoint now) {
  std::vector<std::shared_ptr<UnmountHolderRow>> existing;
  for (const auto& holderRow : busyRows.get()) {
    if (holderRow->volumeID == volumeID) existing.push_back(holderRow);
  }
  std::set<std::string> seen;
  std::vector<std::shared_ptr<UnmountHolderRow>> appended;
  for (const auto& holder : holders) {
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
    if (holderRow.isIgnored.get()) continue;
    holderRow.holder.set(holder);
    switch (holderRow.state.get()) {
      case HolderState::noLongerHoldingFiles:
        holderRow.state.set(HolderState::holdingFilesOpen);
        holderRow.quitRequestedAt.set(std::nullopt);
        cancelReadyTask(volumeID);
        break;
      case HolderState::quitRequestedAwaitingExit:
        // Without a request time a force quit is under way; its own task decides.
        if (const auto requested = holderRow.quitRequestedAt.get();
            requested && now - *requested >= timing_.forceQuitDelay) {
          holderRow.state.set(HolderState::forceQuitAvailable);
        }
        break;
      case HolderState::holdingFilesOpen:
      case HolderState::forceQuitAvailable: break;
    }
  }
  for (const auto& holderRow : existing) {
    if (holderRow->state.get() != HolderState::noLongerHoldingFiles && !seen.contains(holderRow->id)) {
      holderRow->state.set(HolderState::noLongerHoldingFiles);
    }
  }
  if (!appended.empty()) {
    auto all = busyRows.get();
    all.insert(all.end(), appended.begin(), appended.end());
    busyRows.set(std::move(all));
  }
}

bool UnmountVolumeController::holdsFiles(const Uuid& volumeID) const {
  const auto& all = busyRows.get();
  return std::any_of(all.begin(), all.end(), [&](const auto& holderRow) {
    return holderRow->volumeID == volumeID && holderRow->state.get() != HolderState::noLongerHoldingFiles;
  });
}

void UnmountVolumeController::updatePhaseFromHolders() {
  if (!isWatched(phase.get())) return;
  const auto& all = busyRows.get();
  const bool allLetGo = std::all_of(all.begin(), all.end(), [](const auto& holderRow) {
    return holderRow->state.get() == HolderState::noLongerHoldingFiles;
  });
  phase.set(allLetGo ? UnmountVolumePhase::unmountingVolumes() : UnmountVolumePhase::resolvingHolders());
}

void UnmountVolumeController::releaseVolumesWithoutHolders() {
  const auto snapshot = rows.get();
  for (const auto& volumeRow : snapshot) {
    if (awaitsRelease(*volumeRow) && !holdsFiles(volumeRow->id)) markReleased(volumeRow->id);
  }
  updatePhaseFromHolders();
}

// ---- The holder actions ----

void UnmountVolumeController::quitHolder(const std::string& rowID) {
  const auto& all = busyRows.get();
  const auto found =
      std::find_if(all.begin(), all.end(), [&](const auto& holderRow) { return holderRow->id == rowID; });
  if (found == all.end() || (*found)->state.get() != HolderState::holdingFilesOpen) return;
  const auto holderRow = *found;
  holderRow->state.set(HolderState::quitRequestedAwaitingExit);
  holderRow->quitRequestedAt.set(executor_.now());
  holderResolver_.quit({holderRow->holder.get()});
}

void UnmountVolumeController::forceQuitHolder(const std::string& rowID) {
  const auto& all = busyRows.get();
  const auto found =
      std::find_if(all.begin(), all.end(), [&](const auto& holderRow) { return holderRow->id == rowID; });
  if (found == all.end() || (*found)->state.get() != HolderState::forceQuitAvailable) return;
  const auto holderRow = *found;
  holderRow->state.set(HolderState::quitRequestedAwaitingExit);
  holderRow->quitRequestedAt.set(std::nullopt);
  (void)async::spawn(executor_, [weak = weak_from_this(), holderRow, epoch = presentationEpoch_] {
    return forceQuitRow(weak, holderRow, epoch);
  });
}

async::Task<void> UnmountVolumeController::forceQuitRow(Weak weak, std::shared_ptr<UnmountHolderRow> holderRow,
                                                        std::uint64_t epoch) {
  auto self = weak.lock();
  if (!self) co_return;
  auto quitting = self->holderResolver_.forceQuit({holderRow->holder.get()}, self->timing_.gracePeriod);
  self.reset();
  const std::vector<ResolvedHolder> survivors = co_await quitting;
  self = weak.lock();
  // The sheet this row belonged to was closed meanwhile: a later one is none of this task's business.
  if (!self || self->presentationEpoch_ != epoch) co_return;
  if (!holderRow->isIgnored.get()) {
    holderRow->state.set(survivors.empty() ? HolderState::noLongerHoldingFiles : HolderState::forceQuitAvailable);
  }
  self->releaseVolumesWithoutHolders();
}

void UnmountVolumeController::ignoreHolder(const std::string& rowID) {
  const auto& all = busyRows.get();
  const auto found =
      std::find_if(all.begin(), all.end(), [&](const auto& holderRow) { return holderRow->id == rowID; });
  if (found == all.end() || (*found)->state.get() == HolderState::noLongerHoldingFiles) return;
  requestIgnore(IgnoreScope::holder(rowID));
}

void UnmountVolumeController::requestIgnore(IgnoreScope scope) {
  if (preferences_ && preferences_->busyIgnoreWarningSuppressed()) {
    applyIgnore(scope);
    return;
  }
  pendingIgnore_.set(std::move(scope));
  ignoreWarningNeverShowAgain.set(false);
  ignoreWarningPresented.set(true);
}

void UnmountVolumeController::confirmIgnore() {
  if (ignoreWarningNeverShowAgain.get() && preferences_) preferences_->setBusyIgnoreWarningSuppressed(true);
  ignoreWarningPresented.set(false);
  const IgnoreScope scope = pendingIgnore_.get().value_or(IgnoreScope::allOpenHolders());
  pendingIgnore_.set(std::nullopt);
  applyIgnore(scope);
}

void UnmountVolumeController::cancelIgnore() {
  ignoreWarningPresented.set(false);
  pendingIgnore_.set(std::nullopt);
}

void UnmountVolumeController::applyIgnore(const IgnoreScope& scope) {
  const auto snapshot = busyRows.get();
  for (const auto& holderRow : snapshot) {
    if (holderRow->state.get() == HolderState::noLongerHoldingFiles) continue;
    if (scope.holderRowID && holderRow->id != *scope.holderRowID) continue;
    holderRow->state.set(HolderState::noLongerHoldingFiles);
    holderRow->isIgnored.set(true);
    holderRow->quitRequestedAt.set(std::nullopt);
  }
  releaseVolumesWithoutHolders();
}

// ---- Release, the ready beat and the queue ----

void UnmountVolumeController::markReleased(const Uuid& volumeID) {
  const auto volumeRow = row(volumeID);
  if (!volumeRow || !awaitsRelease(*volumeRow) || readyTasks_.contains(volumeID)) return;
  volumeRow->phase.set(UnmountVolumeRowPhase::released());
  const std::uint64_t token = nextTaskToken_++;
  auto task =
      async::start(executor_, [weak = weak_from_this(), volumeID, token] { return readyTask(weak, volumeID, token); });
  // A task may have ended already (no controller); only a live one is kept.
  if (!task.isReady()) readyTasks_[volumeID] = VolumeTask{token, std::move(task)};
}

async::Task<void> UnmountVolumeController::readyTask(Weak weak, Uuid volumeID, std::uint64_t token) {
  auto self = weak.lock();
  if (!self) co_return;
  auto beat = async::sleepFor(self->timing_.readyBeat);
  self.reset();
  bool cancelled = false;
  try {
    co_await beat;
  } catch (const async::Cancelled&) {
    cancelled = true;
  }
  self = weak.lock();
  if (!self) co_return;
  // Only this task's own entry: a cancelled beat may have been followed by a new one.
  if (const auto entry = self->readyTasks_.find(volumeID);
      entry != self->readyTasks_.end() && entry->second.token == token) {
    self->readyTasks_.erase(entry);
  }
  if (cancelled || async::isCancellationRequested()) co_return;
  auto released = self->row(volumeID);
  if (!released || released->phase.get().kind() != RowKind::released) co_return;

  auto finding = self->holderResolver_.holdersOf(released->mountPath);
  self.reset();
  released.reset();
  const std::vector<ResolvedHolder> holders = co_await finding;
  if (async::isCancellationRequested()) co_return;
  self = weak.lock();
  if (!self) co_return;
  released = self->row(volumeID);
  if (!released || released->phase.get().kind() != RowKind::released) co_return;

  // Ignored holders do not count; a new holder gets its row at the next poll.
  std::set<std::string> ignored;
  for (const auto& holderRow : self->busyRows.get()) {
    if (holderRow->isIgnored.get()) ignored.insert(holderRow->id);
  }
  const bool counted = std::any_of(holders.begin(), holders.end(), [&](const ResolvedHolder& holder) {
    return !ignored.contains(volumeID.string() + ":" + holder.id);
  });
  if (counted || self->holdsFiles(volumeID)) {
    released->phase.set(UnmountVolumeRowPhase::awaitingHolders());
    co_return;
  }
  self->markQueuedForUnmount(volumeID);
}

void UnmountVolumeController::cancelReadyTask(const Uuid& volumeID) { takeAndStop(readyTasks_, volumeID); }

void UnmountVolumeController::cancelAllReadyTasks() {
  auto tasks = std::move(readyTasks_);
  readyTasks_.clear();
  for (const auto& [id, entry] : tasks) stopTask(entry.task);
}

void UnmountVolumeController::markQueuedForUnmount(const Uuid& volumeID) {
  const auto volumeRow = row(volumeID);
  if (!volumeRow || !awaitsRelease(*volumeRow)) return;
  cancelReadyTask(volumeID);
  volumeRow->phase.set(UnmountVolumeRowPhase::queuedForUnmount());
  if (mode.get() == UnmountVolumeMode::userInitiatedUnmount) resolveDecision(Decision::proceed);
  updatePhaseFromHolders();
}

// ---- The quit sheet and the saves ----

bool UnmountVolumeController::presentForAppTermination(const std::vector<Volume>& volumes,
                                                       const std::set<Uuid>& savesUnderWay) {
  if (phase.get() != UnmountVolumePhase::idle()) {
    log()->warning(std::string("Quit sheet not presented: the controller is ") + phaseName(phase.get()));
    return false;
  }
  std::vector<std::shared_ptr<UnmountVolumeRow>> volumeRows;
  for (const auto& volume : volumes) {
    auto volumeRow = std::make_shared<UnmountVolumeRow>(volume, UnmountVolumeRowPhase::awaitingHolders());
    if (savesUnderWay.contains(volume.id())) {
      // Its save may not have reached the runtime yet; it must not be queued for a second one.
      volumeRow->phase.set(justStartedSaving());
      volumeRows.push_back(std::move(volumeRow));
      continue;
    }
    switch (runtimeStore_->runtime(volume.id()).mountState.kind()) {
      case MountState::Case::mountingFromDisk: volumeRow->phase.set(UnmountVolumeRowPhase::stillMounting()); break;
      case MountState::Case::unmountingToDisk: volumeRow->phase.set(justStartedSaving()); break;
      default: break;
    }
    volumeRows.push_back(std::move(volumeRow));
  }
  present(UnmountVolumeMode::appTermination, std::move(volumeRows), {});
  return true;
}

UnmountVolumeRowPhase UnmountVolumeController::savingPhaseFromRuntime(const Uuid& volumeID) const {
  const VolumeRuntime runtime = runtimeStore_->runtime(volumeID);
  return UnmountVolumeRowPhase::savingSnapshotToStorage(runtime.syncOverallFraction, runtime.syncProgressBytes,
                                                        runtime.syncStage.value_or(SaveSyncStage::saving));
}

void UnmountVolumeController::started(const Uuid& volumeID) {
  const auto volumeRow = row(volumeID);
  if (!volumeRow) return;
  volumeRow->phase.set(justStartedSaving());
  stopSaveProgressPoll(volumeID);
  const std::uint64_t token = nextTaskToken_++;
  auto task = async::start(executor_, [weak = weak_from_this(), volumeID] { return pollSaveProgress(weak, volumeID); });
  if (!task.isReady()) syncPollTasks_[volumeID] = VolumeTask{token, std::move(task)};
}

async::Task<void> UnmountVolumeController::pollSaveProgress(Weak weak, Uuid volumeID) {
  for (;;) {
    if (async::isCancellationRequested()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    const auto saving = self->row(volumeID);
    if (!saving || saving->phase.get().kind() != RowKind::savingSnapshotToStorage) co_return;
    saving->phase.set(self->savingPhaseFromRuntime(volumeID));
    auto pause = async::sleepFor(self->timing_.syncPollInterval);
    self.reset();
    co_await pause;
  }
}

void UnmountVolumeController::stopSaveProgressPoll(const Uuid& volumeID) { takeAndStop(syncPollTasks_, volumeID); }

void UnmountVolumeController::notMounted(const Uuid& volumeID) {
  stopSaveProgressPoll(volumeID);
  if (const auto volumeRow = row(volumeID)) volumeRow->phase.set(UnmountVolumeRowPhase::notMounted());
}

void UnmountVolumeController::saved(const Uuid& volumeID, std::int64_t bytes) {
  stopSaveProgressPoll(volumeID);
  if (const auto volumeRow = row(volumeID)) volumeRow->phase.set(UnmountVolumeRowPhase::savedToStorage(bytes));
}

void UnmountVolumeController::failed(const Uuid& volumeID, std::string message, bool isHard) {
  stopSaveProgressPoll(volumeID);
  if (const auto volumeRow = row(volumeID)) {
    volumeRow->phase.set(UnmountVolumeRowPhase::failedToSave(std::move(message), isHard));
  }
}

void UnmountVolumeController::beingSavedElsewhere(const Uuid& volumeID, std::string message) {
  stopSaveProgressPoll(volumeID);
  if (const auto volumeRow = row(volumeID)) {
    volumeRow->phase.set(UnmountVolumeRowPhase::beingSavedElsewhere(std::move(message)));
  }
}

void UnmountVolumeController::finish() {
  const auto& all = rows.get();
  const bool hasFailures = std::any_of(all.begin(), all.end(), [](const auto& volumeRow) {
    return volumeRow->phase.get().kind() == RowKind::failedToSave;
  });
  phase.set(UnmountVolumePhase::finished(hasFailures));
}

async::Task<void> UnmountVolumeController::watchUnmountSave(Weak weak, Uuid volumeID, std::uint64_t epoch) {
  auto self = weak.lock();
  if (!self || self->presentationEpoch_ != epoch) co_return;
  // The row the outcome is written to: the one of this presentation.
  const auto watched = self->row(volumeID);
  if (!watched) co_return;
  const auto poll = self->timing_.syncPollInterval;
  const TimePoint deadline = self->executor_.now() + self->timing_.gracePeriod;

  // Waiting for the save to begin.
  for (;;) {
    self = weak.lock();
    if (!self || self->presentationEpoch_ != epoch) co_return;
    if (!self->runtimeStore_->runtime(volumeID).mountState.isMounted()) break;
    if (self->executor_.now() >= deadline) {
      self->reset(true);
      co_return;
    }
    self.reset();
    auto pause = async::sleepFor(poll);
    co_await pause;
  }

  // Following it.
  for (;;) {
    self = weak.lock();
    if (!self || self->presentationEpoch_ != epoch) co_return;
    const VolumeRuntime runtime = self->runtimeStore_->runtime(volumeID);
    switch (runtime.mountState.kind()) {
      case MountState::Case::unmounted: {
        if (runtime.lastUnmountOutcome == UnmountOutcome::partialSave) {
          // Unmounted, but the folder was not updated: not a success to show as one.
          watched->phase.set(UnmountVolumeRowPhase::failedToSave(std::string(kPartialSaveMessage), false));
          self->phase.set(UnmountVolumePhase::finished(true));
          co_return;
        }
        const std::int64_t bytes =
            runtime.lastUnmountOutcome == UnmountOutcome::clean ? runtime.lastSaveByteCount.value_or(0) : 0;
        watched->phase.set(UnmountVolumeRowPhase::savedToStorage(bytes));
        self.reset();
        auto beat = async::sleepFor(std::chrono::seconds(1));
        co_await beat;
        self = weak.lock();
        if (self && self->presentationEpoch_ == epoch) self->reset(false);
        co_return;
      }
      case MountState::Case::mounted:
        watched->phase.set(UnmountVolumeRowPhase::failedToSave(std::string(kSaveFailedMessage), true));
        self->phase.set(UnmountVolumePhase::finished(true));
        co_return;
      case MountState::Case::unmountingToDisk:
      case MountState::Case::syncing:
      case MountState::Case::mountingFromDisk:
        if (const auto current = self->row(volumeID)) current->phase.set(self->savingPhaseFromRuntime(volumeID));
        break;
    }
    self.reset();
    auto pause = async::sleepFor(poll);
    co_await pause;
  }
}

// ---- Reset ----

void UnmountVolumeController::reset(bool animated) {
  // First, so whatever the observers below start belongs to a new presentation.
  ++presentationEpoch_;
  for (const auto& [id, entry] : syncPollTasks_) stopTask(entry.task);
  syncPollTasks_.clear();
  if (holderPollTask_) stopTask(*holderPollTask_);
  holderPollTask_.reset();
  cancelAllReadyTasks();
  dismissalAnimated_ = animated;
  isPresented.set(false);
  ignoreWarningPresented.set(false);
  pendingIgnore_.set(std::nullopt);
  phase.set(UnmountVolumePhase::idle());
  rows.set({});
  busyRows.set({});
  // An unmount still waiting for the user must not wait for ever (nor wake as if stopped): it is
  // told the user cancelled.
  if (decisionContinuation_) {
    const async::OneShot<Decision> continuation = std::move(*decisionContinuation_);
    decisionContinuation_.reset();
    (void)continuation.resume(Decision::cancel);
  }
  pendingDecision_.set(std::nullopt);
  awaitingDecision_.set(false);
}

}  // namespace tolvane::app
