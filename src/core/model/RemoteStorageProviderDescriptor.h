#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// One S3-type provider a volume can save to: the rclone provider it is, the options every remote
// of it gets, and the values the user must or may give. Read from the catalogue, never built in.
struct RemoteStorageProviderDescriptor {
  struct Field {
    enum class FieldKind { text, secret, select };

    // The rclone S3 option name; "bucket" and "path" place the data and are never rclone options;
    // "access_key_id" and "secret_access_key" are the credential pair.
    std::string key;
    FieldKind kind = FieldKind::text;
    // May contain " (optional)", which the command-line prompt leaves out.
    std::string label;
    // Each allowed value and the text that shows it (select fields).
    std::optional<std::map<std::string, std::string>> allowedValues;

    bool operator==(const Field&) const = default;
  };
  using FieldKind = Field::FieldKind;

  std::string id;
  std::string displayName;
  // rclone's "provider=" value, also the prefix of the credentials' environment-variable names.
  std::string rcloneProviderName;
  // Complete "key=value" rclone options; a set: order and repetition carry no meaning.
  std::set<std::string> fixedKeys;
  std::vector<Field> requiredFields;
  std::vector<Field> optionalFields;

  // The scheme of the display URL: the id, unchanged.
  [[nodiscard]] const std::string& urlScheme() const { return id; }
  // Whether `requiredFields` holds a field equal to `field` in all four members.
  [[nodiscard]] bool isRequired(const Field& field) const;

  // The catalogue's member names; throws JsonShapeError for an entry that does not decode (a
  // member missing or of the wrong type, a kind other than the three). An "allowedValues" of any
  // shape but an object of strings or an array of strings gives no allowed values.
  [[nodiscard]] static RemoteStorageProviderDescriptor fromJson(const nlohmann::json& json);
  // The same member names; "allowedValues" only when present, always as an object.
  [[nodiscard]] nlohmann::json toJson() const;

  bool operator==(const RemoteStorageProviderDescriptor&) const = default;
};

[[nodiscard]] constexpr std::string_view rawValue(RemoteStorageProviderDescriptor::FieldKind kind) {
  switch (kind) {
    case RemoteStorageProviderDescriptor::FieldKind::text: return "text";
    case RemoteStorageProviderDescriptor::FieldKind::secret: return "secret";
    case RemoteStorageProviderDescriptor::FieldKind::select: return "select";
  }
  return "text";
}

// "text", "secret" or "select"; anything else (other letter case included) gives none.
[[nodiscard]] constexpr std::optional<RemoteStorageProviderDescriptor::FieldKind> fieldKindFromRawValue(
    std::string_view text) {
  if (text == "text") return RemoteStorageProviderDescriptor::FieldKind::text;
  if (text == "secret") return RemoteStorageProviderDescriptor::FieldKind::secret;
  if (text == "select") return RemoteStorageProviderDescriptor::FieldKind::select;
  return std::nullopt;
}

}  // namespace tolvane
