#pragma once

#include "usecases/SyncScheduling.h"

namespace tolvane::cli {

// The tool runs one command and ends: it keeps no timers, so no periodic save ever runs in it.
class CLISyncScheduler final : public SyncScheduling {
 public:
  async::Task<void> schedule(Volume volume, std::shared_ptr<VolumeStoring> store) override;
  async::Task<void> unschedule(Uuid volumeId) override;
  async::Task<void> cancel(Uuid volumeId) override;
  async::Task<void> awaitRunningSync(Uuid volumeId) override;
};

}  // namespace tolvane::cli
