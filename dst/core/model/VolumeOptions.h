#pragma once

#include "core/model/FileComparisonMethod.h"
#include "core/model/RemoteVolumeConfiguration.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace tolvane {

// Per-volume choices about mounting and saving. The member defaults are the ones a stored volume
// gets for an absent key.
struct VolumeOptions {
  bool mountAtLaunch = true;
  bool syncEnabled = true;
  // Hide the mount from file managers (the mount option x-gvfs-hide).
  bool nobrowse = true;
  bool fsEventsEnabled = true;
  bool periodicSyncEnabled = false;
  std::int64_t periodicSyncIntervalMinutes = 15;
  FileComparisonMethod persistenceFileComparisonMethod = FileComparisonMethod::sizeAndModTime;
  bool useRemoteStorage = false;
  std::optional<RemoteVolumeConfiguration> remoteStorage;

  // Every key optional; keys of older releases are migrated when the current key is absent; a
  // present key of the wrong type is a JsonShapeError.
  [[nodiscard]] static VolumeOptions fromJson(const nlohmann::json& json);
  // Current keys only; "remoteStorage" only when present.
  [[nodiscard]] nlohmann::json toJson() const;
  // The options as a key-value object for analytics; none when they cannot be represented.
  [[nodiscard]] std::optional<nlohmann::json> toDictionary() const;

  bool operator==(const VolumeOptions&) const = default;
};

}  // namespace tolvane
