#pragma once

#include "core/model/Volume.h"
#include "util/DateTime.h"

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvane {

// The user's list of volumes as one store holds it. Several programs change the list at the same
// time, so every change is a read-modify-write (`updateVolumes`), and a program holding an edited
// copy saves it by a three-way merge with what is stored now (`mergeAndSave`). Every operation is
// blocking and may throw (RepositoryError in the persistent store).
class VolumeRepository {
 public:
  using Volumes = std::vector<Volume>;
  using Transform = std::function<void(Volumes&)>;

  virtual ~VolumeRepository() = default;

  // The whole list, in stored order.
  [[nodiscard]] virtual Volumes load() = 0;
  // Replaces the whole list and stamps the last-modification time with now.
  virtual void save(const Volumes& volumes) = 0;
  // The time of the last save; none while nothing was saved.
  [[nodiscard]] virtual std::optional<Timestamp> lastModifiedTimestamp() = 0;

  // Runs `body` on the list, read under the store's lock where it has one, and returns its result;
  // an exception of `body` passes through.
  template <typename Body>
  auto withLockedVolumes(Body&& body) -> std::invoke_result_t<Body&, const Volumes&> {
    using Result = std::invoke_result_t<Body&, const Volumes&>;
    if constexpr (std::is_void_v<Result>) {
      withLockedVolumeList([&](const Volumes& volumes) { body(volumes); });
    } else {
      std::optional<Result> result;
      withLockedVolumeList([&](const Volumes& volumes) { result.emplace(body(volumes)); });
      return std::move(*result);
    }
  }

  // Loads the list, lets `transform` change it, and saves it only when it then differs from what
  // was loaded; returns the resulting list. A throwing transform saves nothing.
  virtual Volumes updateVolumes(const Transform& transform);

  // Saves the caller's edited list `ours` by a three-way merge with the stored list, `base` being
  // the list the caller last knew to equal storage. Returns the merged list, which is what storage
  // holds afterwards and so the caller's next base.
  Volumes mergeAndSave(const Volumes& base, const Volumes& ours);

 protected:
  // The type-erased form of `withLockedVolumes`; the default calls `body(load())`. A store that
  // locks overrides it to run `body` under its lock.
  virtual void withLockedVolumeList(const std::function<void(const Volumes&)>& body);
};

}  // namespace tolvane
