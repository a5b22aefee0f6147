#pragma once

#include "core/model/Volume.h"
#include "util/Uuid.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tolvane {

// The front end's list of registered volumes (the app's store, the tool's repository-backed
// store). Called on the main executor only. Persistence failures stay inside the store, which
// logs them; none of these calls fails, except `addPersisted`.
class VolumeStoring {
 public:
  virtual ~VolumeStoring() = default;

  // The registered volumes in list order. Read afresh after every suspension.
  [[nodiscard]] virtual std::vector<Volume> volumes() const = 0;
  // The first registered volume with this id, read afresh like `volumes`; none when there is none.
  [[nodiscard]] std::optional<Volume> volume(const Uuid& volumeId) const {
    for (Volume& candidate : volumes()) {
      if (candidate.id() == volumeId) return std::move(candidate);
    }
    return std::nullopt;
  }
  // Appends the volume and persists the list before returning.
  virtual void add(Volume volume) = 0;
  // Registers a new volume: appends it and persists the list, and throws when the list could not be
  // persisted (the volume is then not in the list). A volume only the memory knows would be lost,
  // with its mounted tmpfs, when the front end ends. A store that keeps the list in memory first
  // (the app's) just adds.
  virtual void addPersisted(Volume volume) { add(std::move(volume)); }
  // Removes every volume with this id and persists; an unknown id changes nothing.
  virtual void remove(const Uuid& volumeId) = 0;
  // Applies `change` to the first volume with this id; an unknown id changes nothing. The app's
  // store keeps the change in memory only, so callers follow their updates with `save`.
  virtual void update(const Uuid& volumeId, const std::function<void(Volume&)>& change) = 0;
  // Persists the current list.
  virtual void save() = 0;

 protected:
  VolumeStoring() = default;
  VolumeStoring(const VolumeStoring&) = default;
  VolumeStoring& operator=(const VolumeStoring&) = default;
};

}  // namespace tolvane
