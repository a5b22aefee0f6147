#pragma once

#include "core/model/Volume.h"
#include "util/DateTime.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace tolvane::frontend {

// The user's list of volumes as the front ends read and save it: the SQLite repository in the data
// directory (`openRepository`), or a list held in memory (`inMemoryRepository`). Several programs
// change the list at the same time, so every change is a read-modify-write (`updateVolumes`), and a
// front end holding an edited copy saves it by a three-way merge with what is stored now
// (`mergeAndSave`). Every call blocks and may throw (the repository's error).
class VolumeRepository {
 public:
  using Volumes = std::vector<Volume>;
  using Transform = std::function<void(Volumes&)>;

  virtual ~VolumeRepository() = default;

  // The whole list, in stored order.
  [[nodiscard]] virtual Volumes load() = 0;
  // The time of the last save; none while nothing was saved.
  [[nodiscard]] virtual std::optional<Timestamp> lastModifiedTimestamp() = 0;
  // Loads the list under the store's lock, lets `transform` change it, and saves it only when it
  // then differs from what was loaded; returns the resulting list. A throwing transform saves
  // nothing.
  virtual Volumes updateVolumes(const Transform& transform) = 0;
  // The database file behind the list; none for a list in memory.
  [[nodiscard]] virtual std::optional<std::filesystem::path> databaseFile() const { return std::nullopt; }

  // Saves the caller's edited list `ours` by a three-way merge with the stored list, `base` being
  // the list the caller last knew to equal storage, in one `updateVolumes`. Returns the merged list,
  // which is what storage holds afterwards and so the caller's next base.
  Volumes mergeAndSave(const Volumes& base, const Volumes& ours);

 protected:
  VolumeRepository() = default;
  VolumeRepository(const VolumeRepository&) = default;
  VolumeRepository& operator=(const VolumeRepository&) = default;
};

}  // namespace tolvane::frontend
