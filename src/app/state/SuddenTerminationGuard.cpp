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
  const std::weak_ptr<SuddenTerminationGuard> weak = weak_from_this();
  volumesObservation_ = store_->volumesProperty().observe([weak](const VolumeStore::Volumes&) {
    if (const auto self = weak.lock()) self->changed();
  });
  // Told before and after every update, even one that changes nothing: both fold into one pass.
  runtimesObservation_ = runtimeStore_->observe([weak](VolumeRuntimeStore::Change) {
    if (const auto self = weak.lock()) self->changed();
  });
}

void SuddenTerminationGuard::changed() {
  if (evaluationQueued_) return;
  evaluationQueued_ = true;
  executor_.post([weak = weak_from_this()] {
    const auto self = weak.lock();
    // Gone: the tracking ends with it, and the system's state is left as it is.
    if (!self) return;
    self->evaluationQueued_ = false;
    self->evaluate();
  });
}

}  // namespace tolvane::app
