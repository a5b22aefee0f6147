/*
 * Holds the volume records in memory and brackets changes with willChange and didChange calls.
 * Writers go through change(), which tells a copy of the observer list. An Observation has only a
 * weak reference to that list, so it may outlive the store.
 */
#include "usecases/VolumeRuntimeStore.h"

namespace tolvane {

void VolumeRuntimeStore::Observation::cancel() {
  if (const auto observers = observers_.lock()) observers->erase(id_);
  observers_.reset();
}

template <typename Body>
void VolumeRuntimeStore::change(Body&& body) {
  // A copy, so an observer may start or stop observations while it is told; one stopped meanwhile
  // is not told again (its owner may be gone).
  const auto observers = *observers_;
  const auto tell = [&](Change change) {
    for (const auto& [id, observer] : observers) {
      // Looks in the live map, not the copy. An observer added during willChange is missing from
      // the copy and first hears of the next change.
      if (observers_->contains(id)) observer(change);
    }
  };
  tell(Change::willChange);
  body();
  tell(Change::didChange);
}

void VolumeRuntimeStore::update(const Uuid& volumeId, const std::function<void(VolumeRuntime&)>& mutation) {
  VolumeRuntime record = runtime(volumeId);
  // Runs on a copy before anyone is told, so a mutation that throws leaves the store unchanged and
  // unannounced.
  mutation(record);
  change([&] { runtimes_[volumeId] = std::move(record); });
}

VolumeRuntime VolumeRuntimeStore::runtime(const Uuid& volumeId) const {
  const auto found = runtimes_.find(volumeId);
  return found == runtimes_.end() ? VolumeRuntime{} : found->second;
}

void VolumeRuntimeStore::remove(const Uuid& volumeId) {
  change([&] { runtimes_.erase(volumeId); });
}

void VolumeRuntimeStore::set(const Uuid& volumeId, VolumeRuntime runtime) {
  change([&] { runtimes_[volumeId] = std::move(runtime); });
}

void VolumeRuntimeStore::setRuntimes(Runtimes runtimes) {
  if (runtimes == runtimes_) {
    runtimes_ = std::move(runtimes);
    return;
  }
  change([&] { runtimes_ = std::move(runtimes); });
}

VolumeRuntimeStore::Observation VolumeRuntimeStore::observe(Observer observer) {
  const auto id = nextObserverId_++;
  (*observers_)[id] = std::move(observer);
  return Observation(observers_, id);
}

}  // namespace tolvane
