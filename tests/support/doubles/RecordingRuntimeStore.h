#pragma once

#include "usecases/VolumeRuntimeStore.h"

#include <map>
#include <vector>

namespace tolvane::test {

// The real runtime store, keeping every record it stored per volume, so tests can see each
// transition and each applied progress snapshot in order.
class RecordingRuntimeStore final : public VolumeRuntimeStoring {
 public:
  void update(const Uuid& volumeId, const std::function<void(VolumeRuntime&)>& mutation) override {
    store_.update(volumeId, mutation);
    history[volumeId].push_back(store_.runtime(volumeId));
  }
  VolumeRuntime runtime(const Uuid& volumeId) const override { return store_.runtime(volumeId); }
  void remove(const Uuid& volumeId) override {
    store_.remove(volumeId);
    ++removals[volumeId];
  }

  std::map<Uuid, std::vector<VolumeRuntime>> history;
  std::map<Uuid, int> removals;

 private:
  VolumeRuntimeStore store_;
};

}  // namespace tolvane::test
