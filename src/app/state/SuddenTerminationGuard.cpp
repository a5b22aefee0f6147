#include "app/state/SuddenTerminationGuard.h"

#include "app/state/QuitWorkflow.h"
#include "usecases/VolumeRuntimeStore.h"

#include <utility>

namespace tolvane::app {

std::shared_ptr<SuddenTerminationGuard> SuddenTerminationGuard::create(
    async::Executor& executor, std::shared_ptr<VolumeStore> store,
    std::shared_ptr<VolumeRuntimeStore> runtimeStore, std::shared_ptr<SuddenTermination> suddenTermination) {
  return std::shared_ptr<SuddenTerminationGuard>(
      new SuddenTerminationGuard(executor, std::move(store), std::move(runtimeStore), std::move(suddenTermination)));
}

SuddenTerminationGuard::SuddenTerminationGuard(async::Executor& executor, std::shared_ptr<VolumeStore> store,
                                               std::shared_ptr<VolumeRuntimeStore> runtimeStore,
                                               std::shared_ptr<SuddenTermination> suddenTermination)
    : executor_(executor),
      store_(std::move(store)),
      runtimeStore_(std::move(runtimeStore)),
      suddenTermination_(std::move(suddenTermination)) {}

void SuddenTerminationGuard::evaluate() {
  const bool needed = !QuitWorkflow::volumesNeedingSave(store_->volumes(), *runtimeStore_).empty();
  if (needed && !disabled_) {
    suddenTermination_->disable();
    disabled_ = true;
    log()->info("Volumes need saving before quit: holding back sudden termination");
  } else if (!needed && disabled_) {
    suddenTermination_->enable();
    disabled_ = false;
    log()->info("No volume needs saving: sudden termination allowed again");
  }
}

void SuddenTerminationGuard::track() {
  evaluate();
  if (tracking_) return;
  tracking_ = true;
  // The observations are members: they end with the guard, so their slots may use `this`.
  volumesObservation_ = store_->volumesProperty().observe([this](const VolumeStore::Volumes&) { changed(); });
  // Told before and after every update, even one that changes nothing: both fold into one pass.
  runtimesObservation_ = runtimeStore_->observe([this](VolumeRuntimeStore::Change) { changed(); });
}

void SuddenTerminationGuard::changed() {
  if (evaluationQueued_) return;
  evaluationQueued_ = true;
  scope_.spawn([this] { return evaluateOnALaterTurn(); });
}

// Gone meanwhile: the tracking ends with the guard, and the system's state is left as it is.
async::Task<void> SuddenTerminationGuard::evaluateOnALaterTurn() {
  co_await async::yieldNow();
  evaluationQueued_ = false;
  evaluate();
}

}  // namespace tolvane::app
