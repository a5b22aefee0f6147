#pragma once

#include "core/persistence/RemoteTarget.h"
#include "util/DateTime.h"
#include "util/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class Volume;

// The record of a volume's last successful save ("state.json" in its support container): when,
// started by what, and whether the copy reached a remote store or the local snapshot.
class LatestContentState {
 public:
  enum class Source { periodic, unmountSave };
  enum class SyncLocation { remote, local };

  LatestContentState(std::int64_t schemaVersion, Uuid volumeID, std::string volumeName, Seconds lastSyncDate,
                     Source lastSyncSource, std::optional<SyncLocation> lastSyncLocation,
                     std::optional<RemoteTarget> lastSyncRemote);
  // The volume's id and display name (its custom name, or its mount folder's name).
  LatestContentState(std::int64_t schemaVersion, const Volume& volume, Seconds lastSyncDate, Source lastSyncSource,
                     std::optional<SyncLocation> lastSyncLocation, std::optional<RemoteTarget> lastSyncRemote);

  [[nodiscard]] std::int64_t schemaVersion() const { return schemaVersion_; }
  [[nodiscard]] const Uuid& volumeID() const { return volumeID_; }
  [[nodiscard]] const std::string& volumeName() const { return volumeName_; }
  [[nodiscard]] Seconds lastSyncDate() const { return lastSyncDate_; }
  [[nodiscard]] Source lastSyncSource() const { return lastSyncSource_; }
  [[nodiscard]] const std::optional<SyncLocation>& lastSyncLocation() const { return lastSyncLocation_; }
  [[nodiscard]] const std::optional<RemoteTarget>& lastSyncRemote() const { return lastSyncRemote_; }

  bool operator==(const LatestContentState&) const = default;

  // Absent optional fields are left out, never written as null.
  [[nodiscard]] nlohmann::json toJson() const;
  // Throws when a required key is missing, a value has the wrong type, or a date, UUID, source or
  // location text is not one of its forms. Unknown keys are ignored; schemaVersion is not checked.
  [[nodiscard]] static LatestContentState fromJson(const nlohmann::json& object);

 private:
  std::int64_t schemaVersion_;
  Uuid volumeID_;
  std::string volumeName_;
  Seconds lastSyncDate_;
  Source lastSyncSource_;
  std::optional<SyncLocation> lastSyncLocation_;
  std::optional<RemoteTarget> lastSyncRemote_;
};

[[nodiscard]] std::string_view rawValue(LatestContentState::Source source);
[[nodiscard]] std::string_view rawValue(LatestContentState::SyncLocation location);

}  // namespace tolvane
