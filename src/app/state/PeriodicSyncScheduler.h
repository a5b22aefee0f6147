#pragma once

#include "app/state/BackgroundSyncWorkflow.h"
#include "async/Connection.h"
#include "async/Executor.h"
#include "async/OneShot.h"
#include "async/RepeatingTimer.h"
#include "async/Signal.h"
#include "async/Task.h"
#include "core/model/Volume.h"
#include "core/model/VolumeOptions.h"
#include "frontend/PeriodicSave.h"
#include "frontend/VolumeClaims.h"
#include "observability/Log.h"
#include "usecases/SyncScheduling.h"
#include "usecases/VolumeRuntimeStore.h"
#include "usecases/VolumeRuntimeStoring.h"
#include "usecases/VolumeStoring.h"
#include "util/Uuid.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace tolvane::app {

// The app's periodic saves: while a volume with sync and periodic saving on is mounted, a timer
// saves it every interval (the first time one interval after scheduling), so a crash or a power cut
// loses at most one interval of work. At most one save per volume runs at a time; a save leaves the
// volume mounted, never asks about processes holding files and never tells the user: its failures
// go to the log. The app's implementation of the use cases' SyncScheduling port. Use it on the main
// executor; create it with `create`, since timers and saves hold it weakly.
class PeriodicSyncScheduler final : public SyncScheduling,
                                    public std::enable_shared_from_this<PeriodicSyncScheduler>,
                                    LoggerInjectable<PeriodicSyncScheduler> {
 public:
  static constexpr std::string_view kLogTag = "PeriodicSyncScheduler";
  // Longer intervals (another program may write any number of minutes) are cut to this.
  static constexpr std::chrono::seconds kLongestInterval = std::chrono::hours(24 * 365);

  // `claims` is the app's own claim store (role app); a save does not start while another process
  // holds the volume's claim. None: no such check.
  [[nodiscard]] static std::shared_ptr<PeriodicSyncScheduler> create(
      async::Executor& executor, std::shared_ptr<VolumeRuntimeStoring> runtimeStore, BackgroundSync sync,
      std::shared_ptr<const frontend::VolumeClaims> claims);
  ~PeriodicSyncScheduler() override;
  PeriodicSyncScheduler(const PeriodicSyncScheduler&) = delete;
  PeriodicSyncScheduler& operator=(const PeriodicSyncScheduler&) = delete;

  // The timer interval for `minutes`: none below one minute; at most kLongestInterval.
  [[nodiscard]] static std::optional<std::chrono::seconds> intervalFor(std::int64_t minutes);

  // SyncScheduling. `schedule` arms the volume's timer (again: the interval starts anew; a running
  // save goes on) when its sync and periodic saving are on, its interval is at least a minute, and
  // it is mounted or saving; otherwise it removes the timer. `unschedule` removes the timer, a
  // running save goes on. `cancel` also stops the running save, without waiting for it.
  // `awaitRunningSync` returns once the volume's save has ended, a cancelled one too.
  async::Task<void> schedule(Volume volume, std::shared_ptr<VolumeStoring> store) override;
  async::Task<void> unschedule(Uuid volumeId) override;
  async::Task<void> cancel(Uuid volumeId) override;
  async::Task<void> awaitRunningSync(Uuid volumeId) override;

  // Removes every timer and stops every running save, without waiting.
  void stopAll();
  // The same, then returns once every save that was running has ended.
  async::Task<void> stopAllAndWait();

  // What the views read: whether a volume has a timer (and its interval), whether a save of it
  // runs, and a signal on every change of either.
  [[nodiscard]] bool isScheduled(const Uuid& volumeId) const { return timers_.contains(volumeId); }
  [[nodiscard]] std::optional<async::Executor::Duration> scheduledInterval(const Uuid& volumeId) const;
  [[nodiscard]] bool isSyncing(const Uuid& volumeId) const { return syncTasks_.contains(volumeId); }
  [[nodiscard]] async::Connection observe(async::Signal<>::Slot observer) { return changed_.connect(std::move(observer)); }

 private:
  // Where the waiters of one save wait; touched on the executor only.
  struct SaveCompletion {
    bool finished = false;
    std::vector<async::OneShot<>> waiters;
    void finish();
  };
  struct RunningSave {
    std::uint64_t generation = 0;
    std::stop_source stop;
    std::shared_ptr<SaveCompletion> done;
  };

  PeriodicSyncScheduler(async::Executor& executor, std::shared_ptr<VolumeRuntimeStoring> runtimeStore,
                        BackgroundSync sync, std::shared_ptr<const frontend::VolumeClaims> claims);

  void scheduleNow(const Volume& volume, std::shared_ptr<VolumeStoring> store);
  void unscheduleNow(const Uuid& volumeId);
  void cancelNow(const Uuid& volumeId);
  void fire(const Uuid& volumeId, const std::shared_ptr<VolumeStoring>& store);
  [[nodiscard]] bool claimedByAnotherProcess(const Uuid& volumeId) const;
  void saveEnded(const Uuid& volumeId, std::uint64_t generation);

  static async::Task<void> runSave(std::weak_ptr<PeriodicSyncScheduler> weakSelf,
                                   std::shared_ptr<VolumeRuntimeStoring> runtimeStore, BackgroundSync sync,
                                   Volume volume, std::shared_ptr<VolumeStoring> store, std::uint64_t generation,
                                   std::shared_ptr<SaveCompletion> done);
  static void settleRuntime(VolumeRuntimeStoring& runtimeStore, const VolumeStoring& store,
                            const Uuid& volumeId, const std::exception_ptr& error);
  static async::Task<void> waitFor(std::shared_ptr<SaveCompletion> done);

  async::Executor& executor_;
  std::shared_ptr<VolumeRuntimeStoring> runtimeStore_;
  BackgroundSync sync_;
  std::shared_ptr<const frontend::VolumeClaims> claims_;
  std::map<Uuid, async::RepeatingTimer> timers_;
  // The running saves that were not cancelled.
  std::map<Uuid, RunningSave> syncTasks_;
  // The last save of each volume, cancelled or not, until it has ended.
  std::map<Uuid, RunningSave> unfinished_;
  std::uint64_t nextGeneration_ = 1;
  async::Signal<> changed_;
};

}  // namespace tolvane::app
