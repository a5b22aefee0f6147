#pragma once

#include "async/Sleep.h"
#include "usecases/BusyVolumeResolving.h"

#include <chrono>
#include <vector>

namespace tolvane::test {

// Answers `outcome` after `delay` of the executor's (virtual) clock, as a user would after a
// while; records the volumes it was asked about.
class ScriptedBusyResolver final : public BusyVolumeResolving {
 public:
  async::Task<BusyVolumeOutcome> resolve(Volume volume) override {
    asked.push_back(volume);
    return answer(outcome, delay);
  }

  BusyVolumeOutcome outcome = BusyVolumeOutcome::clear;
  std::chrono::milliseconds delay{0};
  std::vector<Volume> asked;

 private:
  static async::Task<BusyVolumeOutcome> answer(BusyVolumeOutcome outcome, std::chrono::milliseconds delay) {
    if (delay.count() > 0) co_await async::sleepFor(delay);
    co_return outcome;
  }
};

}  // namespace tolvane::test
