#pragma once

#include "core/persistence/VolumeRepository.h"

#include <functional>
#include <mutex>

namespace tolvane {

// A volume list kept in memory behind a lock, for previews and tests. Nothing in it fails.
class InMemoryVolumeRepository final : public VolumeRepository {
 public:
  using Clock = std::function<Timestamp()>;

  // Holds `volumes`; construction is not a save, so no modification time is set.
  explicit InMemoryVolumeRepository(Volumes volumes = {}, Clock clock = nowTimestamp);

  [[nodiscard]] Volumes load() override;
  void save(const Volumes& volumes) override;
  [[nodiscard]] std::optional<Timestamp> lastModifiedTimestamp() override;

 private:
  Clock clock_;
  std::mutex lock_;
  Volumes storage_;
  std::optional<Timestamp> updatedAt_;
};

}  // namespace tolvane
