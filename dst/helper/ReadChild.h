#pragma once

#include "core/model/Volume.h"
#include "helper/HelperMode.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::helper {

// The read child's body: drops to the user (78 when that fails), loads the volumes from the
// repository of the data directory the environment names (2 when that fails), writes them to
// `outputFd` as one compact JSON array of the volume JSON form (1 when that fails) and returns 0.
// It logs nothing: its only outputs are the JSON and the status.
[[nodiscard]] int runReadChild(const ExternalUnmountReadRequest& request, int outputFd);

// The wire form of a volume list, and its reading; none for anything that is not such a list.
[[nodiscard]] std::string encodeVolumeList(const std::vector<Volume>& volumes);
[[nodiscard]] std::optional<std::vector<Volume>> decodeVolumeList(std::string_view bytes);

}  // namespace tolvane::helper
