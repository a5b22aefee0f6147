#pragma once

#include "core/model/RemoteVolumeConfiguration.h"
#include "util/Uuid.h"

#include <map>
#include <string>
#include <string_view>

namespace tolvane {

// Making a volume's remote configuration: the remote name is derived, never chosen, so every
// distinct configuration gets its own rclone remote and the same one always gets the same name.
namespace RemoteVolumeConfigurations {

// The first 8 hexadecimal digits of the volume UUID (lower case), "-", and the MD5 (lower-case
// hexadecimal) of the descriptor id and the values of both maps in ascending key order, joined
// with "|". The keys only order the values. The maps never share a key.
[[nodiscard]] std::string remoteName(const Uuid& volumeID, std::string_view descriptorId,
                                     const std::map<std::string, std::string>& fieldValues,
                                     const std::map<std::string, std::string>& secretValues);

// A configuration with the derived remote name and the non-secret values; the secret values only
// enter the name (they go to the credential store through the provisioner). A "path" value loses
// every "/" at either end before the name is derived ("///" becomes ""); no other value changes,
// and no "path" key is added.
[[nodiscard]] RemoteVolumeConfiguration make(const Uuid& volumeID, std::string descriptorId,
                                             std::map<std::string, std::string> fieldValues,
                                             const std::map<std::string, std::string>& secretValues);

// scheme "://" bucket, then "/" and the path without one leading "/" when that is not empty.
[[nodiscard]] std::string providerURL(const RemoteVolumeConfiguration& configuration, std::string_view scheme);

}  // namespace RemoteVolumeConfigurations
}  // namespace tolvane
