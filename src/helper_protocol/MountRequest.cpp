/*
 * Converts a mount request to and from its JSON object, under the same four keys both ways.
 * Encoding writes all four, while decoding lets the size and the browse flag be absent.
 */
#include "helper_protocol/MountRequest.h"

#include "util/StrictJson.h"

namespace tolvane {

nlohmann::json encodeMountRequest(const MountRequest& request) {
  return nlohmann::json{{"sizeInMB", request.sizeInMB},
                        {"mountPath", request.mountPath},
                        {"volumeName", request.volumeName},
                        {"nobrowse", request.nobrowse}};
}

std::optional<MountRequest> decodeMountRequest(const nlohmann::json& object) {
  try {
    // A missing size becomes 0 and no range is checked here. The two strings have no default, so a
    // shape error in reading them gives none.
    const auto size = json::optional<std::int64_t>(object, "sizeInMB").value_or(0);
    auto mountPath = json::required<std::string>(object, "mountPath");
    auto volumeName = json::required<std::string>(object, "volumeName");
    const auto nobrowse = json::optional<bool>(object, "nobrowse").value_or(false);
    return MountRequest(size, std::move(mountPath), std::move(volumeName), nobrowse);
  } catch (const JsonShapeError&) {
    return std::nullopt;
  }
}

}  // namespace tolvane
