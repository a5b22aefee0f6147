/*
 * Logs scheduling calls without running a sync. The overrides are plain functions that log first
 * and then return a task from `waitFor`, the one coroutine here, so a call is in `calls` even
 * before its task is awaited.
 */
#pragma once

#include "async/Sleep.h"
#include "usecases/SyncScheduling.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tolvane::test {

// Records every scheduling call in order ("schedule <uuid>", ...). `awaitRunningSync` waits on the
// executor's (virtual) clock for as long as `runningSyncFor` says for that volume.
class FakeSyncScheduler final : public SyncScheduling {
 public:
  async::Task<void> schedule(Volume volume, std::shared_ptr<VolumeStoring> store) override {
    return record("schedule", volume.id(), std::move(store));
  }
  async::Task<void> unschedule(Uuid volumeId) override { return record("unschedule", volumeId, nullptr); }
  async::Task<void> cancel(Uuid volumeId) override { return record("cancel", volumeId, nullptr); }
  async::Task<void> awaitRunningSync(Uuid volumeId) override {
    calls.push_back("awaitRunningSync " + volumeId.string());
    const auto it = runningSyncFor.find(volumeId);
    // With 500 ms set, `awaitsFinished` rises only after that sleep; a volume with no entry skips
    // it. The task keeps a pointer to the counter, so this object must outlive it.
    return waitFor(it == runningSyncFor.end() ? std::chrono::milliseconds(0) : it->second, &awaitsFinished);
  }

  std::vector<std::string> calls;
  std::map<Uuid, std::chrono::milliseconds> runningSyncFor;
  std::shared_ptr<VolumeStoring> lastStore;
  int awaitsFinished = 0;

 private:
  async::Task<void> record(const char* what, const Uuid& id, std::shared_ptr<VolumeStoring> store) {
    calls.push_back(std::string(what) + " " + id.string());
    // `unschedule` and `cancel` pass null, which leaves the store from an earlier `schedule` in
    // place.
    if (store) lastStore = std::move(store);
    return waitFor(std::chrono::milliseconds(0), nullptr);
  }
  static async::Task<void> waitFor(std::chrono::milliseconds duration, int* finished) {
    if (duration.count() > 0) co_await async::sleepFor(duration);
    if (finished != nullptr) ++*finished;
  }
};

}  // namespace tolvane::test
