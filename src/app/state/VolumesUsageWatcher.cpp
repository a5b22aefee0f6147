/*
 * Measures volumes on a background queue and writes the byte counts into their runtimes. Requests
 * come from start, from a repeating timer, from a surface showing, and from change passes that
 * compare each volume's phase with the one recorded before. All go through measure, which notes
 * the request as pending and queues the work. The result is posted back to the executor, where
 * publish drops it if it no longer fits. The queued job itself touches none of the watcher's
 * members.
 */
#include "app/state/VolumesUsageWatcher.h"

#include "async/SerialWorker.h"
#include "frontend/VolumeUsage.h"
#include "platform/ThreadPriority.h"
#include "usecases/VolumeRuntimeStore.h"

#include <utility>

namespace tolvane::app {

namespace {

// A nice value of 10 above the app's: the walk of a large folder gives way to everything else.
constexpr int kMeasurementNiceIncrement = 10;

}  // namespace

std::shared_ptr<VolumesUsageWatcher> VolumesUsageWatcher::make(async::Executor& executor,
                                                               std::shared_ptr<VolumeStore> store,
                                                               std::shared_ptr<VolumeRuntimeStore> runtimeStore,
                                                               Options options) {
  if (!options.readUsage) options.readUsage = &frontend::measureVolumeUsage;
  if (!options.measurementQueue) options.measurementQueue = makeMeasurementQueue();
  // std::make_shared cannot reach the private constructor. Ownership by a shared_ptr is required,
  // since measure hands out weak_from_this.
  return std::shared_ptr<VolumesUsageWatcher>(
      new VolumesUsageWatcher(executor, std::move(store), std::move(runtimeStore), std::move(options)));
}

std::shared_ptr<VolumesUsageWatcher> VolumesUsageWatcher::make(async::Executor& executor,
                                                               std::shared_ptr<VolumeStore> store,
                                                               std::shared_ptr<VolumeRuntimeStore> runtimeStore) {
  return make(executor, std::move(store), std::move(runtimeStore), Options());
}

std::shared_ptr<async::Dispatcher> VolumesUsageWatcher::makeMeasurementQueue() {
  auto worker = std::make_shared<async::SerialWorker>();
  // The worker has no priority setting of its own; its first job lowers its thread's.
  worker->submit([] {
    // This has to run as a job, because it affects the thread that calls it. A failure is only
    // logged and measurements still run.
    if (!platform::lowerCurrentThreadPriority(kMeasurementNiceIncrement)) {
      log()->warning("Failed to lower the priority of the usage measurement thread");
    }
  });
  return worker;
}

VolumesUsageWatcher::VolumesUsageWatcher(async::Executor& executor, std::shared_ptr<VolumeStore> store,
                                         std::shared_ptr<VolumeRuntimeStore> runtimeStore, Options options)
    : executor_(executor),
      store_(std::move(store)),
      runtimeStore_(std::move(runtimeStore)),
      visibleInterval_(options.visibleInterval),
      hiddenInterval_(options.hiddenInterval),
      readUsage_(std::move(options.readUsage)),
      measurementQueue_(std::move(options.measurementQueue)) {}

VolumesUsageWatcher::Phase VolumesUsageWatcher::phaseOf(const MountState& state) {
  if (state.isMountedOrSyncing()) return Phase::mounted;
  if (state.isUnmounted()) return Phase::unmounted;
  // Neither settled state holds, so change passes wait for the volume to reach one.
  return Phase::transitioning;
}

void VolumesUsageWatcher::start() {
  if (isEnabled_) return;
  isEnabled_ = true;
  refreshAll();
  rescheduleTimer();
  // Any change of the list or of a runtime leads to one later pass; a burst of changes (our own
  // capacity writes included) to one.
  // The observations are members: they end with the watcher, so their slots may use `this`.
  volumesObservation_ = store_->volumesProperty().observe([this](const VolumeStore::Volumes&) { schedulePass(); });
  runtimeObservation_ = runtimeStore_->observe([this](VolumeRuntimeStore::Change change) {
    if (change == VolumeRuntimeStore::Change::didChange) schedulePass();
  });
  // The first pass finds no recorded phases, so it measures nothing and only sets the starting
  // point for later comparisons; refreshAll above has already asked for the measurements.
  handleVolumesChange();
}

void VolumesUsageWatcher::schedulePass() {
  if (passScheduled_) return;
  passScheduled_ = true;
  scope_.spawn([this] { return passOnALaterTurn(); });
}

async::Task<void> VolumesUsageWatcher::passOnALaterTurn() {
  co_await async::yieldNow();
  // Cleared before the pass runs, so a change made during the pass schedules another one instead
  // of being lost.
  passScheduled_ = false;
  handleVolumesChange();
}

void VolumesUsageWatcher::setSurfaceVisible(Surface surface, bool visible) {
  const bool wasVisible = !visibleSurfaces_.empty();
  if (visible) {
    visibleSurfaces_.insert(surface);
  } else {
    visibleSurfaces_.erase(surface);
  }
  const bool isVisible = !visibleSurfaces_.empty();
  // Only the step between no surface and some surface matters. With the main window showing,
  // opening the tray panel goes from one surface to two: no measurement, and the running timer
  // keeps its rhythm.
  if (!isEnabled_ || wasVisible == isVisible) return;
  if (isVisible) refreshAll();
  rescheduleTimer();
}

void VolumesUsageWatcher::refreshAll() {
  for (const Volume& volume : store_->volumes()) {
    const MountState state = runtimeStore_->runtime(volume.id()).mountState;
    if (state.isMountingFromDisk()) continue;
    measure(volume, state.isMountedOrSyncing());
  }
}

void VolumesUsageWatcher::rescheduleTimer() {
  timer_.stop();
  const auto interval = visibleSurfaces_.empty() ? hiddenInterval_ : visibleInterval_;
  timer_ = async::RepeatingTimer(executor_, interval, [this] { refreshAll(); });
}

std::optional<std::chrono::steady_clock::duration> VolumesUsageWatcher::timerInterval() const {
  if (!timer_.isActive()) return std::nullopt;
  return timer_.interval();
}

void VolumesUsageWatcher::handleVolumesChange() {
  std::map<Uuid, Phase> phases;
  const VolumeStore::Volumes volumes = store_->volumes();
  for (const Volume& volume : volumes) {
    phases[volume.id()] = phaseOf(runtimeStore_->runtime(volume.id()).mountState);
  }
  for (const Volume& volume : volumes) {
    const Phase phase = phases[volume.id()];
    // Not measured, but still recorded below. When passes see mounted, transitioning, mounted, the
    // last one therefore differs from its predecessor and is measured, although the volume ended
    // where it began.
    if (phase == Phase::transitioning) continue;
    const auto last = lastPhases_.find(volume.id());
    if (last == lastPhases_.end() || last->second == phase) continue;
    measure(volume, phase == Phase::mounted);
  }
  // Replacing the whole map also forgets volumes that have left the list.
  lastPhases_ = std::move(phases);
}

void VolumesUsageWatcher::measure(const Volume& volume, bool live) {
  const auto pending = pendingMeasurements_.find(volume.id());
  if (pending != pendingMeasurements_.end() && pending->second.path == volume.mountPath() &&
      pending->second.live == live) {
    return;  // that measurement is still running
  }
  const Measurement measurement{Uuid::random(), volume.mountPath(), live};
  // Replaces a pending request for another path or live value. If a volume is mounted during its
  // folder walk, the entry (path, false) becomes (path, true) with a new token, and the walk's
  // result is later dropped.
  pendingMeasurements_[volume.id()] = measurement;
  // The job takes copies of what it needs and only a weak pointer, so a long walk does not keep
  // the watcher alive. The executor is held by reference and must outlive the queued jobs.
  measurementQueue_->submit([weak = weak_from_this(), &executor = executor_, readUsage = readUsage_,
                             volumeId = volume.id(), measurement] {
    const std::int64_t bytes = readUsage(measurement.path, measurement.live);
    executor.post([weak, bytes, volumeId, measurement] {
      if (const auto watcher = weak.lock()) watcher->publish(bytes, volumeId, measurement);
    });
  });
}

void VolumesUsageWatcher::publish(std::int64_t bytes, const Uuid& volumeId, const Measurement& measurement) {
  const auto pending = pendingMeasurements_.find(volumeId);
  // A different token means a newer request took this one's place; its entry must stay until its
  // own result arrives.
  if (pending == pendingMeasurements_.end() || pending->second.token != measurement.token) return;
  // Erased before the checks below, so that a rejected result does not leave an entry that would
  // block the next measurement of the same path and live value.
  pendingMeasurements_.erase(pending);
  bool fits = false;
  for (const Volume& volume : store_->volumes()) {
    if (volume.id() == volumeId && volume.mountPath() == measurement.path) fits = true;
  }
  if (!fits) return;
  const MountState state = runtimeStore_->runtime(volumeId).mountState;
  // The state may have changed during the measurement: a folder size must not be shown for a
  // volume that has been mounted since.
  if (state.isMountingFromDisk() || state.isMountedOrSyncing() != measurement.live) return;
  // This write can schedule a change pass, but it leaves the mount state alone and so does not by
  // itself cause another measurement.
  runtimeStore_->update(volumeId, [bytes](VolumeRuntime& runtime) {
    runtime.capacityUsedBytes = bytes;
    runtime.isCapacityUsedBytesComputed = true;
  });
}

}  // namespace tolvane::app
