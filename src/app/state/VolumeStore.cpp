/*
 * Holds the volume list in memory and merges it with the repository's copy on save. Each edit
 * changes a copy of the list and assigns it back whole. An edit that saves goes on through save to
 * reconcile, which replaces both the list and the baseline with the merge.
 */
#include "app/state/VolumeStore.h"

#include "app/state/ListMove.h"
#include "frontend/ErrorQueries.h"
#include "observability/Log.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace tolvane::app {

// The list is copied first and moved second, which relies on volumes_ being declared before
// baseline_: members initialise in declaration order.
VolumeStore::VolumeStore(Volumes volumes, std::shared_ptr<frontend::VolumeRepository> repository)
    : volumes_(volumes), repository_(std::move(repository)), baseline_(std::move(volumes)) {}

void VolumeStore::add(Volume volume) {
  Volumes list = volumes_.get();
  list.push_back(std::move(volume));
  volumes_.set(std::move(list));
  save();
}

void VolumeStore::remove(const Uuid& volumeId) {
  Volumes list = volumes_.get();
  if (std::erase_if(list, [&](const Volume& volume) { return volume.id() == volumeId; }) == 0) return;
  volumes_.set(std::move(list));
  save();
}

void VolumeStore::update(const Uuid& volumeId, const std::function<void(Volume&)>& change) {
  Volumes list = volumes_.get();
  const auto found = std::find_if(list.begin(), list.end(), [&](const Volume& volume) { return volume.id() == volumeId; });
  if (found == list.end()) return;
  change(*found);
  volumes_.set(std::move(list));
}

void VolumeStore::move(const std::set<std::size_t>& offsets, std::size_t destination) {
  Volumes list = volumes_.get();
  moveElements(list, offsets, destination);
  volumes_.set(std::move(list));
  save();
}

void VolumeStore::save() {
  if (!repository_) return;
  Volumes merged;
  try {
    merged = repository_->mergeAndSave(baseline_.get(), volumes_.get());
  } catch (const std::exception& error) {
    Log::shared()->error("Failed to persist volume list: " + frontend::describeError(error));
    // List and baseline both stay as they were, so the unsaved edits still differ from the
    // baseline and enter the next merge.
    return;
  }
  Volumes stored = merged;
  reconcile(std::move(merged), std::move(stored));
}

void VolumeStore::reconcile(Volumes shown, Volumes stored) {
  const Volumes previous = volumes_.get();
  volumes_.set(shown);
  baseline_.set(std::move(stored));
  ++baselineRevision_;
  // Called last, so a hook that reads the store finds the new list, baseline and revision.
  if (onReconcile_ && previous != shown) onReconcile_(previous, shown);
}

}  // namespace tolvane::app
