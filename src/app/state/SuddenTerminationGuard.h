#pragma once

#include "app/state/SuddenTermination.h"
#include "app/state/VolumeStore.h"
#include "async/Connection.h"
#include "async/Executor.h"
#include "async/Task.h"
#include "async/TaskScope.h"
#include "observability/Log.h"
#include "usecases/VolumeRuntimeStore.h"

#include <memory>
#include <string_view>

namespace tolvane::app {

// Keeps the system from ending the app behind its quit handling exactly while some volume needs a
// save before quitting (as the quit workflow counts them), so a logout or shutdown goes through the
// quit workflow; allows it again as soon as none does. It holds at most one disable at a time.
// On the main executor; create it with `create`.
class SuddenTerminationGuard final : LoggerInjectable<SuddenTerminationGuard> {
 public:
  static constexpr std::string_view kLogTag = "SuddenTerminationGuard";

  [[nodiscard]] static std::shared_ptr<SuddenTerminationGuard> create(
      async::Executor& executor, std::shared_ptr<VolumeStore> store,
      std::shared_ptr<VolumeRuntimeStore> runtimeStore, std::shared_ptr<SuddenTermination> suddenTermination);
  SuddenTerminationGuard(const SuddenTerminationGuard&) = delete;
  SuddenTerminationGuard& operator=(const SuddenTerminationGuard&) = delete;

  // Brings the system's state in line with the volumes now.
  void evaluate();
  // Evaluates now, then once after every burst of changes to the volume list or the runtimes (one
  // evaluation per burst, run from the executor's queue), for as long as the guard lives. Releasing
  // the guard ends the tracking and leaves the system's state as it is.
  void track();

  [[nodiscard]] bool disabled() const { return disabled_; }

 private:
  SuddenTerminationGuard(async::Executor& executor, std::shared_ptr<VolumeStore> store,
                         std::shared_ptr<VolumeRuntimeStore> runtimeStore,
                         std::shared_ptr<SuddenTermination> suddenTermination);

  // A tracked value changed: one evaluation is queued unless one already is.
  void changed();
  async::Task<void> evaluateOnALaterTurn();

  async::Executor& executor_;
  std::shared_ptr<VolumeStore> store_;
  std::shared_ptr<VolumeRuntimeStore> runtimeStore_;
  std::shared_ptr<SuddenTermination> suddenTermination_;
  bool disabled_ = false;
  bool evaluationQueued_ = false;
  bool tracking_ = false;
  async::Connection volumesObservation_;
  VolumeRuntimeStore::Observation runtimesObservation_;
  async::TaskScope scope_{executor_};
};

}  // namespace tolvane::app
