#pragma once

#include "core/mounting/VolumeBackend.h"
#include "usecases/ErrorReporting.h"
#include "usecases/SyncScheduling.h"
#include "usecases/VolumeRuntimeStoring.h"
#include "usecases/VolumeStoring.h"

#include <memory>

namespace tolvane {

// The five services every use case receives. Shared, because tasks that outlive a call (a
// scheduled save, a queued progress update) keep what they need alive or hold it weakly.
struct UseCaseEnvironment {
  std::shared_ptr<VolumeStoring> store;
  std::shared_ptr<VolumeBackend> volumeBackend;
  std::shared_ptr<ErrorReporting> errorReporter;
  std::shared_ptr<VolumeRuntimeStoring> runtimeStore;
  std::shared_ptr<SyncScheduling> scheduler;
};

}  // namespace tolvane
