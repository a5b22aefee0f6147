#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>

namespace tolvane {

// The remote part of a volume's options: which provider, the rclone remote name and the
// provider's non-secret field values. Secrets never live here.
struct RemoteVolumeConfiguration {
  std::string descriptorId;
  std::string remoteName;
  std::map<std::string, std::string> fieldValues;

  // The "bucket" field, or the empty text.
  [[nodiscard]] std::string bucket() const;
  // The "path" field as stored, or the empty text.
  [[nodiscard]] std::string path() const;

  // {"descriptorId", "remoteName", "fieldValues": {string: string}}, all required.
  [[nodiscard]] static RemoteVolumeConfiguration fromJson(const nlohmann::json& json);
  [[nodiscard]] nlohmann::json toJson() const;

  bool operator==(const RemoteVolumeConfiguration&) const = default;
};

}  // namespace tolvane
