/*
 * Converts the remote-storage settings of a volume to and from JSON. Reading fills a fresh value
 * key by key and throws JsonShapeError when the map of fields is absent or not an object, so a
 * caller gets a whole value or none. The bucket and path accessors look into that same map, so the
 * writer needs no special case for them.
 */
#include "core/model/RemoteVolumeConfiguration.h"

#include "util/StrictJson.h"

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

// A key that is absent and one stored with an empty text look the same to the caller.
std::string fieldOrEmpty(const std::map<std::string, std::string>& values, const std::string& key) {
  const auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

}  // namespace

std::string RemoteVolumeConfiguration::bucket() const { return fieldOrEmpty(fieldValues, "bucket"); }

std::string RemoteVolumeConfiguration::path() const { return fieldOrEmpty(fieldValues, "path"); }

RemoteVolumeConfiguration RemoteVolumeConfiguration::fromJson(const nlohmann::json& json) {
  RemoteVolumeConfiguration configuration;
  configuration.descriptorId = json::required<std::string>(json, "descriptorId");
  configuration.remoteName = json::required<std::string>(json, "remoteName");
  const auto it = json.find("fieldValues");
  if (it == json.end() || it->is_null()) throw JsonShapeError("missing key fieldValues");
  if (!it->is_object()) throw JsonShapeError("fieldValues is not an object");
  for (const auto& [key, value] : it->items()) {
    configuration.fieldValues.emplace(key, json::as<std::string>(value, "fieldValues." + key));
  }
  return configuration;
}

nlohmann::json RemoteVolumeConfiguration::toJson() const {
  // An empty map must be written as {}: a default-constructed json is null, which fromJson rejects
  // as a missing key.
  nlohmann::json values = nlohmann::json::object();
  for (const auto& [key, value] : fieldValues) values[key] = value;
  return nlohmann::json{{"descriptorId", descriptorId}, {"remoteName", remoteName}, {"fieldValues", values}};
}

}  // namespace tolvane
