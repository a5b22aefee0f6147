/*
 * Maps a remote name and path to a JSON object and back; reading requires both keys to hold
 * strings.
 */
#include "core/persistence/RemoteTarget.h"

#include "util/StrictJson.h"

namespace tolvane {

nlohmann::json RemoteTarget::toJson() const { return {{"remoteName", remoteName}, {"path", path}}; }

RemoteTarget RemoteTarget::fromJson(const nlohmann::json& object) {
  return {json::required<std::string>(object, "remoteName"), json::required<std::string>(object, "path")};
}

}  // namespace tolvane
