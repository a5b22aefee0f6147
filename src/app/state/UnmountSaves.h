#pragma once

#include "app/state/UnmountVolumeRow.h"
#include "async/Task.h"
#include "core/model/Volume.h"
#include "util/Uuid.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tolvane::app {

class UnmountVolumeController;

// The volume side of the unmount controller: the quit sheet's rows, a volume released by its
// holders waiting out the ready beat before it is queued, the saves the rows show (reported by the
// quit workflow and followed in the runtime in the quit sheet, watched by the controller itself in
// the unmount sheet), and the finish. Part of the controller, which owns it, whose state it changes
// and whose scope its tasks belong to.
class UnmountSaves {
 public:
  explicit UnmountSaves(UnmountVolumeController& controller);
  UnmountSaves(const UnmountSaves&) = delete;
  UnmountSaves& operator=(const UnmountSaves&) = delete;

  [[nodiscard]] bool presentForAppTermination(const std::vector<Volume>& volumes, const std::set<Uuid>& savesUnderWay);

  // No holder is left on the volume: it is released and queued after the ready beat.
  void markReleased(const Uuid& volumeID);
  void cancelReadyTask(const Uuid& volumeID);

  // The quit workflow's reports on one volume.
  void started(const Uuid& volumeID);
  void notMounted(const Uuid& volumeID);
  void saved(const Uuid& volumeID, std::int64_t bytes);
  void failed(const Uuid& volumeID, std::string message, bool isHard);
  void beingSavedElsewhere(const Uuid& volumeID, std::string message);
  void finish();

  // The unmount sheet's save, after the user's `proceed`: followed until it ends.
  void watchUnmountSave(const Uuid& volumeID);

  // The sheet closed: the save polls and the ready beats stop.
  void stopAll();
  [[nodiscard]] bool hasRunningTasks() const;

 private:
  // A stored task, with a number that tells it apart from a later one for the same volume.
  struct VolumeTask {
    std::uint64_t token = 0;
    async::Task<void> task;
  };
  using VolumeTasks = std::map<Uuid, VolumeTask>;

  // Member coroutines of the controller's scope.
  async::Task<void> readyTask(Uuid volumeID, std::uint64_t token);
  async::Task<void> pollSaveProgress(Uuid volumeID);
  async::Task<void> followUnmountSave(Uuid volumeID, std::uint64_t epoch);

  void markQueuedForUnmount(const Uuid& volumeID);
  void stopSaveProgressPoll(const Uuid& volumeID);
  [[nodiscard]] UnmountVolumeRowPhase savingPhaseFromRuntime(const Uuid& volumeID) const;
  // Takes the volume's task out of `tasks` and stops it; every task of `tasks` when none is named.
  static void stopTasks(VolumeTasks& tasks, const Uuid* volumeID = nullptr);

  UnmountVolumeController& controller_;
  VolumeTasks syncPollTasks_;
  VolumeTasks readyTasks_;
  std::uint64_t nextTaskToken_ = 1;
};

}  // namespace tolvane::app
