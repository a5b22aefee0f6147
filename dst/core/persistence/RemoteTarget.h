#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tolvane {

// Where a saved copy went in a remote store: the rclone remote's name and the location inside it
// (the bucket, or the bucket, a slash and a path).
struct RemoteTarget {
  std::string remoteName;
  std::string path;

  bool operator==(const RemoteTarget&) const = default;

  // {"path": ..., "remoteName": ...}; both keys required on reading.
  [[nodiscard]] nlohmann::json toJson() const;
  [[nodiscard]] static RemoteTarget fromJson(const nlohmann::json& object);
};

}  // namespace tolvane
