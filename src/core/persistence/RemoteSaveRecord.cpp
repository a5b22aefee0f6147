/*
 * Converts the record that a save leaves beside its uploaded content to JSON and back. Writer and
 * reader share the same four keys, so a key renamed on one side must be renamed on the other.
 * `parse` takes raw bytes and hands a JSON object to the strict `fromJson`, turning its exceptions
 * into an empty result.
 */
#include "core/persistence/RemoteSaveRecord.h"

#include "core/model/Volume.h"
#include "core/persistence/RecordJson.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <utility>

namespace tolvane {

RemoteSaveRecord::RemoteSaveRecord(Uuid volumeID, std::string volumeName, Seconds savedAt, std::int64_t schemaVersion)
    : schemaVersion_(schemaVersion), volumeID_(volumeID), volumeName_(std::move(volumeName)), savedAt_(savedAt) {}

RemoteSaveRecord::RemoteSaveRecord(const Volume& volume, Seconds savedAt)
    : RemoteSaveRecord(volume.id(), volume.name(), savedAt) {}

nlohmann::json RemoteSaveRecord::toJson() const {
  return {{"schemaVersion", schemaVersion_},
          {"volumeID", volumeID_.string()},
          {"volumeName", volumeName_},
          {"savedAt", iso8601WholeSeconds(savedAt_)}};
}

RemoteSaveRecord RemoteSaveRecord::fromJson(const nlohmann::json& object) {
  // Kept as read and not compared with `kSchemaVersion`, so a record with another number still
  // loads.
  const auto schemaVersion = json::required<std::int64_t>(object, "schemaVersion");
  const Uuid volumeID = record_json::requiredUuid(object, "volumeID");
  auto volumeName = json::required<std::string>(object, "volumeName");
  const Seconds savedAt = record_json::requiredDate(object, "savedAt");
  return {volumeID, std::move(volumeName), savedAt, schemaVersion};
}

std::optional<RemoteSaveRecord> RemoteSaveRecord::parse(std::string_view text) {
  const auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Malformed text gives a discarded value here instead of an exception; valid JSON that is no
  // object, such as `[]`, ends here too.
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  try {
    return fromJson(document);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tolvane
