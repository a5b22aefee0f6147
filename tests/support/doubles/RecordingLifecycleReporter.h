#pragma once

#include "usecases/VolumeLifecycleReporting.h"

#include <functional>
#include <string>
#include <vector>

namespace tolvane::test {

// Records "created <uuid>", "mounted <uuid>", "deleted <uuid>"; `volumeDeleted` answers `deleteOutcome`.
// A mount point reported ready goes to `mountPointsReady` (and `onMountPointReady`, when set).
class RecordingLifecycleReporter final : public VolumeLifecycleReporting {
 public:
  void volumeCreated(const Volume& volume) override { calls.push_back("created " + volume.id().string()); }
  void volumeMounted(const Volume& volume) override { calls.push_back("mounted " + volume.id().string()); }
  void volumeMountPointReady(const Volume& volume) override {
    mountPointsReady.push_back(volume.id().string());
    if (onMountPointReady) onMountPointReady();
  }
  SupportContainerCleanup::Outcome volumeDeleted(const Volume& volume) override {
    calls.push_back("deleted " + volume.id().string());
    return deleteOutcome;
  }

  std::vector<std::string> calls;
  std::vector<std::string> mountPointsReady;
  std::function<void()> onMountPointReady;
  SupportContainerCleanup::Outcome deleteOutcome = SupportContainerCleanup::Outcome::nothingToClean();
};

}  // namespace tolvane::test
