#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

// The one structured argument of a mount request. On the wire it is a JSON object with the keys
// "sizeInMB", "mountPath", "volumeName" and "nobrowse".
struct MountRequest {
  MountRequest() = delete;
  MountRequest(std::int64_t sizeInMB, std::string mountPath, std::string volumeName, bool nobrowse)
      : sizeInMB(sizeInMB), mountPath(std::move(mountPath)), volumeName(std::move(volumeName)), nobrowse(nobrowse) {}

  std::int64_t sizeInMB;   // mebibytes
  std::string mountPath;   // absolute path of the folder to mount over
  std::string volumeName;  // carried on the wire, not used by the daemon
  bool nobrowse;           // hide the volume from file managers

  friend bool operator==(const MountRequest&, const MountRequest&) = default;
};

[[nodiscard]] nlohmann::json encodeMountRequest(const MountRequest& request);
// A missing "sizeInMB" reads as 0 and a missing "nobrowse" as false; a missing or non-string
// "mountPath" or "volumeName", or a value of the wrong type, gives none.
[[nodiscard]] std::optional<MountRequest> decodeMountRequest(const nlohmann::json& object);

}  // namespace tolvane
