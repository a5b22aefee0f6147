/*
 * Keeps volumes in a plain vector and logs the requests made of it, so a test can check both the
 * resulting list and how often it would have been written. Nothing is locked, so use it from one
 * thread at a time.
 */
#pragma once

#include "usecases/VolumeStoring.h"

#include <algorithm>
#include <vector>

namespace tolvane::test {

// An in-memory volume list that counts what the use cases asked of it.
class FakeVolumeStore final : public VolumeStoring {
 public:
  explicit FakeVolumeStore(std::vector<Volume> volumes = {}) : volumes_(std::move(volumes)) {}

  std::vector<Volume> volumes() const override { return volumes_; }
  void add(Volume volume) override {
    volumes_.push_back(std::move(volume));
    ++addCount;
    ++persistCount;
  }
  void remove(const Uuid& volumeId) override {
    std::erase_if(volumes_, [&](const Volume& v) { return v.id() == volumeId; });
    removed.push_back(volumeId);
    ++persistCount;
  }
  // The id is recorded even when no volume has it; then `change` is not run. An update leaves
  // persistCount alone, so a caller that wants the change written must also call save().
  void update(const Uuid& volumeId, const std::function<void(Volume&)>& change) override {
    updated.push_back(volumeId);
    const auto it = std::find_if(volumes_.begin(), volumes_.end(), [&](const Volume& v) { return v.id() == volumeId; });
    if (it != volumes_.end()) change(*it);
  }
  void save() override {
    ++saveCount;
    ++persistCount;
  }

  std::vector<Volume>& list() { return volumes_; }

  int addCount = 0;
  int saveCount = 0;
  // Every call that persists: add, remove, save.
  int persistCount = 0;
  std::vector<Uuid> removed;
  std::vector<Uuid> updated;

 private:
  std::vector<Volume> volumes_;
};

}  // namespace tolvane::test
