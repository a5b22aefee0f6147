/*
 * Keeps two lists, the current one and the one last agreed with the repository, and saves by
 * merging their difference into what is stored. After a successful merge both lists become the
 * result, so the next save starts from a fresh base.
 */
#include "cli/CLIVolumeStore.h"

#include "cli/ExitStatus.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace tolvane::cli {

// Initialisation follows the member order in the class: `volumes_` copies `loaded` before
// `baseline_` moves it away.
CLIVolumeStore::CLIVolumeStore(std::vector<Volume> loaded, std::shared_ptr<frontend::VolumeRepository> repository)
    : volumes_(loaded), baseline_(std::move(loaded)), repository_(std::move(repository)) {}

void CLIVolumeStore::add(Volume volume) {
  volumes_.push_back(std::move(volume));
  save();
}

void CLIVolumeStore::addPersisted(Volume volume) {
  const Uuid id = volume.id();
  // Checked before the list is touched, so this failure needs no undoing.
  if (!repository_) throw std::runtime_error("no repository to register the volume in (no data directory)");
  volumes_.push_back(std::move(volume));
  try {
    std::vector<Volume> merged = repository_->mergeAndSave(baseline_, volumes_);
    volumes_ = merged;
    baseline_ = std::move(merged);
  } catch (const std::exception& error) {
    log()->error("Failed to persist volume list: " + describeError(error));
    std::erase_if(volumes_, [&](const Volume& v) { return v.id() == id; });
    throw;
  }
}

void CLIVolumeStore::remove(const Uuid& volumeId) {
  std::erase_if(volumes_, [&](const Volume& volume) { return volume.id() == volumeId; });
  save();
}

void CLIVolumeStore::update(const Uuid& volumeId, const std::function<void(Volume&)>& change) {
  const auto found = std::find_if(volumes_.begin(), volumes_.end(), [&](const Volume& v) { return v.id() == volumeId; });
  if (found == volumes_.end()) return;
  change(*found);
  save();
}

void CLIVolumeStore::save() {
  if (!repository_) return;
  try {
    // With baseline {A, B} and list {A}, the merge sees that B was removed here.
    std::vector<Volume> merged = repository_->mergeAndSave(baseline_, volumes_);
    volumes_ = merged;
    baseline_ = std::move(merged);
  } catch (const std::exception& error) {
    log()->error("Failed to persist volume list: " + describeError(error));
  }
}

}  // namespace tolvane::cli
