#pragma once

#include "usecases/VolumeLifecycleReporting.h"

#include <string>
#include <vector>

namespace tolvane::test {

// Records "created <uuid>", "mounted <uuid>", "deleted <uuid>"; `volumeDeleted` answers `deleteOutcome`.
class RecordingLifecycleReporter final : public VolumeLifecycleReporting {
 public:
  void volumeCreated(const Volume& volume) override { calls.push_back("created " + volume.id().string()); }
  void volumeMounted(const Volume& volume) override { calls.push_back("mounted " + volume.id().string()); }
  SupportContainerCleanup::Outcome volumeDeleted(const Volume& volume) override {
    calls.push_back("deleted " + volume.id().string());
    return deleteOutcome;
  }

  std::vector<std::string> calls;
  SupportContainerCleanup::Outcome deleteOutcome = SupportContainerCleanup::Outcome::nothingToClean();
};

}  // namespace tolvane::test
