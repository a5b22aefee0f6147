/*
 * Converts catalogue entries between JSON and descriptors. Reading stops with an exception at the
 * first member of the wrong shape, so no half-filled descriptor is returned; only allowedValues is
 * lenient and falls back to none. Writing uses one normal form, so an allowedValues array comes
 * back as an object, which reads in again as the same map.
 */
#include "core/model/RemoteStorageProviderDescriptor.h"

#include "util/StrictJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tolvane {
namespace {

using Field = RemoteStorageProviderDescriptor::Field;

// Returns a reference into `object`, which must outlive its use. A null member counts as missing.
const nlohmann::json& requiredArray(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) throw JsonShapeError("missing key " + std::string(key));
  if (!it->is_array()) throw JsonShapeError(std::string(key) + " is not an array");
  return *it;
}

// An object of strings as written, an array of strings as a map of each to itself; any other
// shape (null, a number, a member that is not a string) gives none.
std::optional<std::map<std::string, std::string>> allowedValuesFrom(const nlohmann::json& object) {
  const auto it = object.find("allowedValues");
  if (it == object.end()) return std::nullopt;
  std::map<std::string, std::string> values;
  if (it->is_object()) {
    for (const auto& [value, display] : it->items()) {
      // One member that is not a string discards the whole map, including the values already
      // collected.
      if (!display.is_string()) return std::nullopt;
      values.emplace(value, display.get<std::string>());
    }
    // An empty object gives an empty map, which is not the same as none: fieldToJson writes the
    // first as {} and leaves the second out.
    return values;
  }
  if (it->is_array()) {
    for (const auto& value : *it) {
      if (!value.is_string()) return std::nullopt;
      // A repeated value is kept once.
      values.emplace(value.get<std::string>(), value.get<std::string>());
    }
    return values;
  }
  return std::nullopt;
}

Field fieldFromJson(const nlohmann::json& json) {
  if (!json.is_object()) throw JsonShapeError("field is not an object");
  Field field;
  field.key = json::required<std::string>(json, "key");
  const auto kindText = json::required<std::string>(json, "kind");
  const auto kind = fieldKindFromRawValue(kindText);
  if (!kind) throw JsonShapeError("unknown field kind " + kindText);
  field.kind = *kind;
  field.label = json::required<std::string>(json, "label");
  field.allowedValues = allowedValuesFrom(json);
  return field;
}

std::vector<Field> fieldsFromJson(const nlohmann::json& object, std::string_view key) {
  std::vector<Field> fields;
  // One bad entry throws and so rejects the whole list, and with it the descriptor.
  for (const auto& entry : requiredArray(object, key)) fields.push_back(fieldFromJson(entry));
  return fields;
}

nlohmann::json fieldToJson(const Field& field) {
  nlohmann::json json{{"key", field.key}, {"kind", std::string(rawValue(field.kind))}, {"label", field.label}};
  if (field.allowedValues) {
    // Starts as an explicit object because a default json is null: an empty map would be written
    // as null and read back as none.
    nlohmann::json values = nlohmann::json::object();
    for (const auto& [value, display] : *field.allowedValues) values[value] = display;
    json["allowedValues"] = std::move(values);
  }
  return json;
}

}  // namespace

bool RemoteStorageProviderDescriptor::isRequired(const Field& field) const {
  // Compares whole fields, so one with the same key but another label is not found.
  return std::find(requiredFields.begin(), requiredFields.end(), field) != requiredFields.end();
}

RemoteStorageProviderDescriptor RemoteStorageProviderDescriptor::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) throw JsonShapeError("descriptor is not an object");
  RemoteStorageProviderDescriptor descriptor;
  descriptor.id = json::required<std::string>(json, "id");
  descriptor.displayName = json::required<std::string>(json, "displayName");
  descriptor.rcloneProviderName = json::required<std::string>(json, "rcloneProviderName");
  for (const auto& key : requiredArray(json, "fixedKeys")) {
    // The set merges repeated options and sorts them, so toJson may write them in another order
    // than the catalogue had.
    descriptor.fixedKeys.insert(json::as<std::string>(key, "fixedKeys"));
  }
  descriptor.requiredFields = fieldsFromJson(json, "requiredFields");
  descriptor.optionalFields = fieldsFromJson(json, "optionalFields");
  return descriptor;
}

nlohmann::json RemoteStorageProviderDescriptor::toJson() const {
  // Starts as an explicit array so that an empty list is written as []; a null would be refused by
  // requiredArray as a missing key.
  nlohmann::json required = nlohmann::json::array();
  for (const auto& field : requiredFields) required.push_back(fieldToJson(field));
  nlohmann::json optional = nlohmann::json::array();
  for (const auto& field : optionalFields) optional.push_back(fieldToJson(field));
  return nlohmann::json{{"id", id},
                        {"displayName", displayName},
                        {"rcloneProviderName", rcloneProviderName},
                        {"fixedKeys", fixedKeys},
                        {"requiredFields", std::move(required)},
                        {"optionalFields", std::move(optional)}};
}

}  // namespace tolvane
