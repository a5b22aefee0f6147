#pragma once

#include "async/Task.h"
#include "core/model/Volume.h"
#include "util/Uuid.h"

#include <memory>

namespace tolvane {

class VolumeStoring;

// Periodic saves (the app's scheduler; the tool's does nothing). Implementations are coroutines
// on the main executor that take their arguments by value; none of them fails.
class SyncScheduling {
 public:
  virtual ~SyncScheduling() = default;

  // Starts or re-arms the volume's periodic saves per its options; the store is kept to look the
  // volume up again at every save.
  virtual async::Task<void> schedule(Volume volume, std::shared_ptr<VolumeStoring> store) = 0;
  // Stops the volume's timer; a running save goes on.
  virtual async::Task<void> unschedule(Uuid volumeId) = 0;
  // Stops the timer and cancels a running save without waiting for it.
  virtual async::Task<void> cancel(Uuid volumeId) = 0;
  // Returns once the volume's running periodic save has ended; at once when none runs.
  virtual async::Task<void> awaitRunningSync(Uuid volumeId) = 0;

 protected:
  SyncScheduling() = default;
  SyncScheduling(const SyncScheduling&) = default;
  SyncScheduling& operator=(const SyncScheduling&) = default;
};

}  // namespace tolvane
