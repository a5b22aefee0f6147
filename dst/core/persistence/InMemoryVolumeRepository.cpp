/*
 * Keeps the volume list in a member and hands out copies, with one mutex guarding both the list
 * and its modification time.
 */
#include "core/persistence/InMemoryVolumeRepository.h"

namespace tolvane {

InMemoryVolumeRepository::InMemoryVolumeRepository(Volumes volumes, Clock clock)
    : clock_(std::move(clock)), storage_(std::move(volumes)) {}

VolumeRepository::Volumes InMemoryVolumeRepository::load() {
  const std::lock_guard guard(lock_);
  return storage_;
}

void InMemoryVolumeRepository::save(const Volumes& volumes) {
  // Read before locking, so a clock that calls back into the repository cannot deadlock.
  const Timestamp now = clock_();
  const std::lock_guard guard(lock_);
  storage_ = volumes;
  updatedAt_ = now;
}

std::optional<Timestamp> InMemoryVolumeRepository::lastModifiedTimestamp() {
  const std::lock_guard guard(lock_);
  return updatedAt_;
}

}  // namespace tolvane
