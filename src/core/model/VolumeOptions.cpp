/*
 * Reads a volume's options from JSON, including older spellings of them, and writes them back.
 * Where an option has several keys, the current one is tried first, then the older ones, then a
 * default. The writer emits current keys only, so reading an old form and writing it again
 * converts it. Since a present key ends the search, the order of the branches decides which
 * setting wins when a file holds both old and new keys.
 */
#include "core/model/VolumeOptions.h"

#include "util/StrictJson.h"

#include <nlohmann/json.hpp>

namespace tolvane {

VolumeOptions VolumeOptions::fromJson(const nlohmann::json& json) {
  using json::optional;
  if (!json.is_object()) throw JsonShapeError("options are not an object");
  VolumeOptions options;
  options.mountAtLaunch = optional<bool>(json, "mountAtLaunch").value_or(true);

  // The conditions test whether a key is present, not its value: a stored false for syncEnabled is
  // final and does not fall through to the older keys.
  if (auto value = optional<bool>(json, "syncEnabled")) {
    options.syncEnabled = *value;
  } else if (auto legacy = optional<bool>(json, "persistenceEnabled")) {
    options.syncEnabled = *legacy;
  } else {
    options.syncEnabled = optional<bool>(json, "syncChangesOnMountUnmount").value_or(true);
  }

  options.nobrowse = optional<bool>(json, "nobrowse").value_or(true);

  if (auto value = optional<bool>(json, "fsEventsEnabled")) {
    options.fsEventsEnabled = *value;
  } else if (auto disabled = optional<bool>(json, "disableFSEvents")) {
    // The older key has the opposite sense, hence the negation. With neither key the field keeps
    // the value of a new VolumeOptions.
    options.fsEventsEnabled = !*disabled;
  }

  options.periodicSyncEnabled = optional<bool>(json, "periodicSyncEnabled").value_or(false);
  options.periodicSyncIntervalMinutes = optional<std::int64_t>(json, "periodicSyncIntervalMinutes").value_or(15);

  if (auto text = optional<std::string>(json, "persistenceFileComparisonMethod")) {
    const auto method = fileComparisonMethodFromRawValue(*text);
    // An unknown method is refused, neither replaced by a default nor looked up through the older
    // keys.
    if (!method) throw JsonShapeError("unknown file comparison method: " + *text);
    options.persistenceFileComparisonMethod = *method;
  } else if (auto useChecksum = optional<bool>(json, "syncUseChecksum")) {
    options.persistenceFileComparisonMethod =
        *useChecksum ? FileComparisonMethod::checksum : FileComparisonMethod::sizeAndModTime;
  } else {
    // Older releases that did not update modification times on the destination had to compare
    // checksums.
    const auto updateModtime = optional<bool>(json, "syncUpdateModtimeOnDestination");
    // True only for a stored false; an absent key compares unequal and selects size and time.
    // Writing `!updateModtime` would turn both cases round, as it tests presence.
    options.persistenceFileComparisonMethod = updateModtime == false ? FileComparisonMethod::checksum
                                                                     : FileComparisonMethod::sizeAndModTime;
  }

  const auto remote = json.find("remoteStorage");
  if (remote != json.end() && !remote->is_null()) {
    options.remoteStorage = RemoteVolumeConfiguration::fromJson(*remote);
  }
  // Must follow the reading of remoteStorage, whose presence is the default. An explicit false
  // keeps the configuration but leaves its use switched off.
  options.useRemoteStorage = optional<bool>(json, "useRemoteStorage").value_or(options.remoteStorage.has_value());
  return options;
}

nlohmann::json VolumeOptions::toJson() const {
  nlohmann::json json{
      {"mountAtLaunch", mountAtLaunch},
      {"syncEnabled", syncEnabled},
      {"nobrowse", nobrowse},
      {"fsEventsEnabled", fsEventsEnabled},
      {"periodicSyncEnabled", periodicSyncEnabled},
      {"periodicSyncIntervalMinutes", periodicSyncIntervalMinutes},
      {"persistenceFileComparisonMethod", std::string(rawValue(persistenceFileComparisonMethod))},
      {"useRemoteStorage", useRemoteStorage},
  };
  if (remoteStorage) json["remoteStorage"] = remoteStorage->toJson();
  return json;
}

std::optional<nlohmann::json> VolumeOptions::toDictionary() const {
  try {
    // Through the text form, as the analytics payload will travel.
    return nlohmann::json::parse(toJson().dump());
  } catch (const nlohmann::json::exception&) {
    // dump() throws on text that is not valid UTF-8, which a remote field could hold; the caller
    // then gets no dictionary instead of an exception.
    return std::nullopt;
  }
}

}  // namespace tolvane
