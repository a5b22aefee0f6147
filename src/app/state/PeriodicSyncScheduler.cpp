/*
 * Gives a volume one repeating timer and turns its ticks into background saves, at most one at a
 * time per volume. A tick enters fire, which checks the stored volume, its mount state, its
 * options, an unfinished save and foreign claims before it spawns runSave as a separate task. Two
 * maps follow a save: syncTasks_ drops it as soon as it is cancelled, while unfinished_ keeps it
 * until the task has really ended, and that second map is what waiters and the next tick consult.
 * When a save ends, it settles the volume's runtime state, removes its entries by generation
 * number and then wakes its waiters. There is no locking, so calls and ticks have to share one
 * executor.
 */
#include "app/state/PeriodicSyncScheduler.h"

#include "async/Settle.h"
#include "core/model/ClaimState.h"
#include "frontend/ErrorQueries.h"
#include "usecases/RuntimeTransitions.h"
#include "usecases/VolumeRuntimeStoring.h"

#include <unistd.h>

#include <string>
#include <utility>

namespace tolvane::app {

namespace {

std::string describeSyncFailure(const std::exception_ptr& error) {
  // Something thrown that is not a std::exception has no text to show and gets the fixed one
  // below.
  if (const auto* failure = async::errorAs<std::exception>(error)) return frontend::describeError(*failure);
  return "unknown error";
}

// Inside a task of its own, so a save that fails before it suspends settles like one that fails later.
async::Task<void> runSync(BackgroundSync sync, std::shared_ptr<VolumeRuntimeStoring> runtimeStore,
                          Volume volume) {
  auto saving = sync(std::move(runtimeStore), std::move(volume));
  co_await saving;
}

}  // namespace

// The flag goes up first, so a waitFor that comes later returns at once. The list is emptied
// before anyone is resumed, so code run by a resume cannot alter the vector being walked.
void PeriodicSyncScheduler::SaveCompletion::finish() {
  finished = true;
  const std::vector<async::OneShot<>> waiting = std::exchange(waiters, {});
  for (const auto& waiter : waiting) waiter.resume();
}

std::shared_ptr<PeriodicSyncScheduler> PeriodicSyncScheduler::create(
    async::Executor& executor, std::shared_ptr<VolumeRuntimeStoring> runtimeStore, BackgroundSync sync,
    std::shared_ptr<const frontend::VolumeClaims> claims) {
  return std::shared_ptr<PeriodicSyncScheduler>(
      new PeriodicSyncScheduler(executor, std::move(runtimeStore), std::move(sync), std::move(claims)));
}

PeriodicSyncScheduler::PeriodicSyncScheduler(async::Executor& executor,
                                             std::shared_ptr<VolumeRuntimeStoring> runtimeStore,
                                             BackgroundSync sync,
                                             std::shared_ptr<const frontend::VolumeClaims> claims)
    : executor_(executor),
      runtimeStore_(std::move(runtimeStore)),
      sync_(std::move(sync)),
      claims_(std::move(claims)) {}

PeriodicSyncScheduler::~PeriodicSyncScheduler() {
  // The saves hold the scheduler weakly: none is left running for an owner that is gone.
  for (auto& [id, save] : syncTasks_) save.stop.request_stop();
}

// Compares before multiplying, so a huge count cannot overflow. The cap is 24 * 365 hours =
// 31,536,000 seconds, or 525,600 minutes: that count still converts exactly, 525,601 already gets
// the cap, and 0 or a negative count gives none.
std::optional<std::chrono::seconds> PeriodicSyncScheduler::intervalFor(std::int64_t minutes) {
  if (minutes < 1) return std::nullopt;
  if (minutes > kLongestInterval.count() / 60) return kLongestInterval;
  return std::chrono::seconds(minutes * 60);
}

std::optional<async::Executor::Duration> PeriodicSyncScheduler::scheduledInterval(const Uuid& volumeId) const {
  const auto it = timers_.find(volumeId);
  if (it == timers_.end()) return std::nullopt;
  return it->second.interval();
}

async::Task<void> PeriodicSyncScheduler::schedule(Volume volume, std::shared_ptr<VolumeStoring> store) {
  scheduleNow(volume, std::move(store));
  co_return;
}

async::Task<void> PeriodicSyncScheduler::unschedule(Uuid volumeId) {
  unscheduleNow(volumeId);
  co_return;
}

async::Task<void> PeriodicSyncScheduler::cancel(Uuid volumeId) {
  cancelNow(volumeId);
  co_return;
}

// Looks in unfinished_ rather than syncTasks_, because a cancelled save has left the latter while
// it may still be writing. The completion is shared, so it outlives the map entry that the save
// erases on its way out.
async::Task<void> PeriodicSyncScheduler::awaitRunningSync(Uuid volumeId) {
  const auto it = unfinished_.find(volumeId);
  if (it == unfinished_.end()) co_return;
  auto waiting = waitFor(it->second.done);
  co_await waiting;
}

// Leaves unfinished_ alone: a stopped save takes its own entry out when it ends, and until then
// that entry keeps fire from starting another save of the volume.
void PeriodicSyncScheduler::stopAll() {
  timers_.clear();
  for (auto& [id, save] : syncTasks_) save.stop.request_stop();
  syncTasks_.clear();
  changed_.emit();
}

async::Task<void> PeriodicSyncScheduler::stopAllAndWait() {
  // Holds the completions apart from the map, since unfinished_ shrinks as saves end and cannot be
  // walked across the waits below. Saves cancelled earlier but not yet over are included.
  std::vector<std::shared_ptr<SaveCompletion>> running;
  for (const auto& [id, save] : unfinished_) running.push_back(save.done);
  stopAll();
  for (auto& done : running) {
    auto waiting = waitFor(std::move(done));
    co_await waiting;
  }
}

void PeriodicSyncScheduler::scheduleNow(const Volume& volume, std::shared_ptr<VolumeStoring> store) {
  const Uuid id = volume.id();
  const VolumeOptions& options = volume.options;
  // A volume that no longer qualifies loses the timer it had, so calling this after an options
  // change is enough to switch periodic saving off.
  if (!options.periodicSyncEnabled || !options.syncEnabled ||
      !runtimeStore_->runtime(id).mountState.isMountedOrSyncing()) {
    unscheduleNow(id);
    return;
  }
  const auto interval = intervalFor(options.periodicSyncIntervalMinutes);
  if (!interval) {
    log()->warning("Periodic sync not scheduled for volume " + id.string() + ": an interval of " +
                       std::to_string(options.periodicSyncIntervalMinutes) + " minutes is below one minute",
                   LogPrivacy::public_);
    unscheduleNow(id);
    return;
  }
  // The timer is the scheduler's own and ends with it, so its tick may use `this`.
  auto tick = [this, id, store = std::move(store)] { fire(id, store); };
  timers_.insert_or_assign(id, async::RepeatingTimer(executor_, *interval, std::move(tick)));
  changed_.emit();
}

void PeriodicSyncScheduler::unscheduleNow(const Uuid& volumeId) {
  if (timers_.erase(volumeId) > 0) changed_.emit();
}

void PeriodicSyncScheduler::cancelNow(const Uuid& volumeId) {
  unscheduleNow(volumeId);
  const auto it = syncTasks_.find(volumeId);
  if (it == syncTasks_.end()) return;
  // The copy shares its stop state with the erased entry. Erasing comes first because request_stop
  // runs stop callbacks synchronously, and whatever they trigger should already find the save gone
  // from syncTasks_.
  std::stop_source stop = it->second.stop;
  syncTasks_.erase(it);
  stop.request_stop();
  changed_.emit();
}

bool PeriodicSyncScheduler::claimedByAnotherProcess(const Uuid& volumeId) const {
  if (!claims_) return false;
  const ClaimState state = claims_->state(volumeId);
  // This process's own claim taken through another store object (the use cases' own) reads as
  // held by other; it is not another process's.
  if (state.kind != ClaimState::Case::heldByOther || state.holder.pid == ::getpid()) return false;
  log()->info("Periodic sync skipped for volume " + volumeId.string() + ": " + state.holder.description() +
                  " holds it to save and unmount it",
              LogPrivacy::public_);
  return true;
}

void PeriodicSyncScheduler::fire(const Uuid& volumeId, const std::shared_ptr<VolumeStoring>& store) {
  // Read anew on every tick, as the options may have changed since the timer was armed. A volume
  // missing from the store is skipped, but its timer stays.
  const std::optional<Volume> volume = store->volume(volumeId);
  if (!volume) return;
  // Saving, mounting, unmounting or unmounted: not now; the timer keeps running.
  if (!runtimeStore_->runtime(volumeId).mountState.isMounted()) return;
  if (!volume->options.periodicSyncEnabled || !volume->options.syncEnabled) {
    unscheduleNow(volumeId);
    return;
  }
  // A cancelled save that has not ended yet still writes into the snapshot.
  if (unfinished_.contains(volumeId)) return;
  // Another process saves and unmounts it: a second save into the same snapshot, racing the unmount
  // of its source, could leave a half-restored folder over the saved copy.
  if (claimedByAnotherProcess(volumeId)) return;

  // The runtime state and both map entries are in place before the spawn, so a task that ends
  // before spawn returns still finds its entries to remove. The two copies share one completion;
  // the real stop source goes only into the syncTasks_ copy, the one that cancelNow, stopAll and
  // the destructor use.
  RuntimeTransitions::periodicSaveStarted(*runtimeStore_, volumeId);
  const RunningSave save{nextGeneration_++, std::stop_source{}, std::make_shared<SaveCompletion>()};
  syncTasks_.insert_or_assign(volumeId, save);
  unfinished_.insert_or_assign(volumeId, save);
  changed_.emit();
  std::stop_source stop = async::spawn(executor_, [weakSelf = weak_from_this(), runtimeStore = runtimeStore_,
                                                   sync = sync_, volume = *volume, store, save] {
    return runSave(weakSelf, runtimeStore, sync, volume, store, save.generation, save.done);
  });
  // Unless the save already ended.
  const auto it = syncTasks_.find(volumeId);
  if (it != syncTasks_.end() && it->second.generation == save.generation) it->second.stop = std::move(stop);
}

async::Task<void> PeriodicSyncScheduler::runSave(std::weak_ptr<PeriodicSyncScheduler> weakSelf,
                                                 std::shared_ptr<VolumeRuntimeStoring> runtimeStore,
                                                 BackgroundSync sync, Volume volume,
                                                 std::shared_ptr<VolumeStoring> store, std::uint64_t generation,
                                                 std::shared_ptr<SaveCompletion> done) {
  // Waiters wake however this task ends.
  struct Finish {
    std::shared_ptr<SaveCompletion> done;
    ~Finish() { done->finish(); }
  };
  // Declared ahead of the other locals and therefore destroyed after them: waiters wake once
  // settleRuntime and saveEnded have run, and find the state settled and the entries gone.
  const Finish finish{std::move(done)};

  // Taken now because the volume is moved into the save on the next line.
  const Uuid volumeId = volume.id();
  auto saving = runSync(std::move(sync), runtimeStore, std::move(volume));
  // Settling turns a thrown error into a value, so the clean-up below runs after a failure or a
  // cancellation too.
  const async::Settled<void> settled = co_await async::settle(saving);
  if (settled.failed() && !frontend::isCancellation(settled.error())) {
    log()->error("Periodic sync failed for volume " + volumeId.string() + ": " + describeSyncFailure(settled.error()),
                 LogPrivacy::public_);
  }
  // Needs only the stores the task holds itself, so the volume leaves its syncing state even when
  // the scheduler is already gone; the map entries matter only while it lives.
  settleRuntime(*runtimeStore, *store, volumeId, settled.error());
  if (const auto self = weakSelf.lock()) self->saveEnded(volumeId, generation);
}

// While the volume is still syncing, success, failure and cancellation all end the save the same
// way. If the state has moved on, only a real failure does anything more: it clears the progress
// left behind.
void PeriodicSyncScheduler::settleRuntime(VolumeRuntimeStoring& runtimeStore, const VolumeStoring& store,
                                          const Uuid& volumeId, const std::exception_ptr& error) {
  // A state a use case set meanwhile (it unmounts or deletes the volume) is left alone, and a
  // volume gone from the store is never made mounted again.
  if (store.volume(volumeId) && runtimeStore.runtime(volumeId).mountState.isSyncing()) {
    RuntimeTransitions::periodicSaveEnded(runtimeStore, volumeId);
    return;
  }
  if (error && !frontend::isCancellation(error)) {
    RuntimeTransitions::periodicSaveProgressCleared(runtimeStore, volumeId);
  }
}

// After a cancel, the syncTasks_ entry is already gone, so just the unfinished_ entry goes and no
// signal is sent; observers heard of the change at the cancel. The generation check keeps a save
// from removing an entry that is not its own.
void PeriodicSyncScheduler::saveEnded(const Uuid& volumeId, std::uint64_t generation) {
  bool changed = false;
  if (const auto it = syncTasks_.find(volumeId); it != syncTasks_.end() && it->second.generation == generation) {
    syncTasks_.erase(it);
    changed = true;
  }
  if (const auto it = unfinished_.find(volumeId); it != unfinished_.end() && it->second.generation == generation) {
    unfinished_.erase(it);
  }
  if (changed) changed_.emit();
}

async::Task<void> PeriodicSyncScheduler::waitFor(std::shared_ptr<SaveCompletion> done) {
  // A waiter enlisted after finish has run would not be resumed by anyone, hence the check first.
  if (done->finished) co_return;
  auto enlist = [done](async::OneShot<> waiter) { done->waiters.push_back(std::move(waiter)); };
  co_await async::awaitOneShot(std::move(enlist));
}

}  // namespace tolvane::app
