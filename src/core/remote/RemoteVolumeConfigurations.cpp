/*
 * Turns a volume's entered values into a stored configuration whose name is a hash of them: make
 * cleans the path, has remoteName hash the result, then stores the same values, from which
 * providerURL later builds an address.
 */
#include "core/remote/RemoteVolumeConfigurations.h"

#include "util/Md5.h"
#include "util/Strings.h"

#include <cctype>

namespace tolvane::RemoteVolumeConfigurations {

std::string remoteName(const Uuid& volumeID, std::string_view descriptorId,
                       const std::map<std::string, std::string>& fieldValues,
                       const std::map<std::string, std::string>& secretValues) {
  std::map<std::string, std::string> merged = fieldValues;
  for (const auto& [key, value] : secretValues) merged.insert_or_assign(key, value);

  std::string joined(descriptorId);
  // The map iterates in key order, so equal input always hashes alike: "s3" with bucket "b", path
  // "p" and secret "k" joins to "s3|b|p|k". Another order or separator would rename existing
  // remotes.
  for (const auto& [key, value] : merged) {
    joined += '|';
    joined += value;
  }

  std::string prefix = volumeID.string().substr(0, 8);
  // The cast to unsigned char matters: tolower is undefined for negative char values.
  for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return prefix + "-" + md5Hex(joined);
}

RemoteVolumeConfiguration make(const Uuid& volumeID, std::string descriptorId,
                               std::map<std::string, std::string> fieldValues,
                               const std::map<std::string, std::string>& secretValues) {
  // "/photos/", "photos" and "photos/" name the same folder: one name and one stored form for all,
  // whichever program took the value.
  if (const auto path = fieldValues.find("path"); path != fieldValues.end()) {
    path->second = std::string(trimmed(path->second, "/"));
  }
  RemoteVolumeConfiguration configuration;
  // Must follow the trimming and precede the moves below, which leave both arguments unspecified.
  configuration.remoteName = remoteName(volumeID, descriptorId, fieldValues, secretValues);
  configuration.descriptorId = std::move(descriptorId);
  configuration.fieldValues = std::move(fieldValues);
  return configuration;
}

std::string providerURL(const RemoteVolumeConfiguration& configuration, std::string_view scheme) {
  std::string path = configuration.path();
  if (path.starts_with('/')) path.erase(0, 1);
  std::string url = std::string(scheme) + "://" + configuration.bucket();
  if (!path.empty()) url += "/" + path;
  return url;
}

}  // namespace tolvane::RemoteVolumeConfigurations
