/*
 * Converts the record of a volume's last sync to and from JSON. The rawValue functions supply the
 * strings that toJson stores for the two enums, and fromJson passes the matching case lists to the
 * record_json helpers. The sync location and the remote target are optional and are left out of
 * the object when unset, so records without them can still be read.
 */
#include "core/persistence/LatestContentState.h"

#include "core/model/Volume.h"
#include "core/persistence/RecordJson.h"

#include <nlohmann/json.hpp>

namespace tolvane {

using Source = LatestContentState::Source;
using SyncLocation = LatestContentState::SyncLocation;

// These strings end up in stored records, so changing one alters the format of what is written.
std::string_view rawValue(Source source) {
  switch (source) {
    case Source::periodic: return "periodic";
    case Source::unmountSave: return "unmountSave";
  }
  // Reached only by a value outside the enumerators; each named case returns above.
  return "periodic";
}

std::string_view rawValue(SyncLocation location) {
  switch (location) {
    case SyncLocation::remote: return "remote";
    case SyncLocation::local: return "local";
  }
  return "remote";
}

LatestContentState::LatestContentState(std::int64_t schemaVersion, Uuid volumeID, std::string volumeName,
                                       Seconds lastSyncDate, Source lastSyncSource,
                                       std::optional<SyncLocation> lastSyncLocation,
                                       std::optional<RemoteTarget> lastSyncRemote)
    : schemaVersion_(schemaVersion),
      volumeID_(volumeID),
      volumeName_(std::move(volumeName)),
      lastSyncDate_(lastSyncDate),
      lastSyncSource_(lastSyncSource),
      lastSyncLocation_(lastSyncLocation),
      lastSyncRemote_(std::move(lastSyncRemote)) {}

// Takes the id and name from the volume at this moment; the record keeps no reference to it, so a
// later rename does not show here.
LatestContentState::LatestContentState(std::int64_t schemaVersion, const Volume& volume, Seconds lastSyncDate,
                                       Source lastSyncSource, std::optional<SyncLocation> lastSyncLocation,
                                       std::optional<RemoteTarget> lastSyncRemote)
    : LatestContentState(schemaVersion, volume.id(), volume.name(), lastSyncDate, lastSyncSource, lastSyncLocation,
                         std::move(lastSyncRemote)) {}

nlohmann::json LatestContentState::toJson() const {
  // The date is written in whole seconds, matching the precision of the Seconds member.
  nlohmann::json object = {
      {"schemaVersion", schemaVersion_},
      {"volumeID", volumeID_.string()},
      {"volumeName", volumeName_},
      {"lastSyncDate", iso8601WholeSeconds(lastSyncDate_)},
      {"lastSyncSource", rawValue(lastSyncSource_)},
  };
  // An unset option leaves its key out instead of storing null.
  if (lastSyncLocation_) object["lastSyncLocation"] = rawValue(*lastSyncLocation_);
  if (lastSyncRemote_) object["lastSyncRemote"] = lastSyncRemote_->toJson();
  return object;
}

LatestContentState LatestContentState::fromJson(const nlohmann::json& object) {
  // A new enumerator needs an entry in these lists as well as in rawValue, or records could be
  // written with a value that is not among the cases offered on reading.
  static constexpr Source kSources[] = {Source::periodic, Source::unmountSave};
  static constexpr SyncLocation kLocations[] = {SyncLocation::remote, SyncLocation::local};
  // Kept as read, so writing the record again stores the same number.
  const auto schemaVersion = json::required<std::int64_t>(object, "schemaVersion");
  const Uuid volumeID = record_json::requiredUuid(object, "volumeID");
  auto volumeName = json::required<std::string>(object, "volumeName");
  const Seconds lastSyncDate = record_json::requiredDate(object, "lastSyncDate");
  const Source source = record_json::requiredCase(object, "lastSyncSource", kSources);
  const auto location = record_json::optionalCase(object, "lastSyncLocation", kLocations);
  std::optional<RemoteTarget> remote;
  // A missing key and an explicit null both mean no remote; anything else must decode as a
  // RemoteTarget, whose two keys are required.
  if (const auto it = object.find("lastSyncRemote"); it != object.end() && !it->is_null()) {
    remote = RemoteTarget::fromJson(*it);
  }
  return {schemaVersion, volumeID, std::move(volumeName), lastSyncDate, source, location, std::move(remote)};
}

}  // namespace tolvane
