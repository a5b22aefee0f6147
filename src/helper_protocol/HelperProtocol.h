#pragma once

#include "helper_protocol/HelperErrorCode.h"
#include "helper_protocol/MountRequest.h"
#include "platform/FileSystemIdentity.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The five requests of the helper, in their fixed order. One request per connection: the client
// sends {"operation": name, ...arguments} and the daemon answers with one reply object.
enum class HelperOperation { mount, unmount, ping, probeFullDiskAccess, installCommandLineLauncher };

[[nodiscard]] std::string_view operationName(HelperOperation operation);
[[nodiscard]] std::optional<HelperOperation> operationNamed(std::string_view name);

struct HelperRequest {
  HelperOperation operation = HelperOperation::ping;
  std::optional<MountRequest> mountRequest;  // mount: under the key "request"
  std::string mountPath;                     // unmount: under the key "mountPath"
  // Unmount: the file system the client mounted there, under the key "fileSystem"; the daemon then
  // unmounts only that one. Absent from older clients' requests.
  std::optional<platform::FileSystemIdentity> expectedFileSystem;

  [[nodiscard]] static HelperRequest mount(MountRequest request);
  [[nodiscard]] static HelperRequest unmount(std::string mountPath,
                                             std::optional<platform::FileSystemIdentity> expected = std::nullopt);
  [[nodiscard]] static HelperRequest ping();
  [[nodiscard]] static HelperRequest probeFullDiskAccess();
  [[nodiscard]] static HelperRequest installCommandLineLauncher();
};

[[nodiscard]] nlohmann::json encodeHelperRequest(const HelperRequest& request);
// None for an unknown operation or arguments of the wrong shape (the daemon then answers with an
// error frame).
[[nodiscard]] std::optional<HelperRequest> decodeHelperRequest(const nlohmann::json& object);

// Mount: success is (path, 0, none); failure (none, 1|2|3, message).
struct MountReply {
  std::optional<std::string> mountedPath;
  std::int64_t code = 0;
  std::optional<std::string> message;

  [[nodiscard]] static MountReply success(std::string path) { return {std::move(path), 0, std::nullopt}; }
  [[nodiscard]] static MountReply failure(HelperErrorCode code, std::string message) {
    return {std::nullopt, rawValue(code), std::move(message)};
  }
  friend bool operator==(const MountReply&, const MountReply&) = default;
};

// Unmount and launcher installation: success (0, none); failure (1, message).
struct CodeReply {
  std::int64_t code = 0;
  std::optional<std::string> message;

  [[nodiscard]] static CodeReply success() { return {0, std::nullopt}; }
  [[nodiscard]] static CodeReply failure(HelperErrorCode code, std::string message) {
    return {rawValue(code), std::move(message)};
  }
  friend bool operator==(const CodeReply&, const CodeReply&) = default;
};

// (true, none) granted; (false, none) denied; (false, message) when nothing could be probed.
struct FullDiskAccessReply {
  bool granted = false;
  std::optional<std::string> message;
  friend bool operator==(const FullDiskAccessReply&, const FullDiskAccessReply&) = default;
};

// Absent optionals travel as JSON null.
[[nodiscard]] nlohmann::json encodeMountReply(const MountReply& reply);
[[nodiscard]] nlohmann::json encodeCodeReply(const CodeReply& reply);
[[nodiscard]] nlohmann::json encodeFullDiskAccessReply(const FullDiskAccessReply& reply);
[[nodiscard]] nlohmann::json encodePingReply();

// The daemon's answer to a connection it will not serve (busy, too slow, a request it cannot
// read): code 1 with a short reason, shaped so that every reply decoder above reads it as a
// failure carrying that reason (a mount failure, a code failure, a probe that reached nothing).
[[nodiscard]] nlohmann::json encodeHelperErrorFrame(const std::string& reason);
// The reason of an error frame; none for any other reply. A ping reply has no fields, so this is
// how a client tells a refused ping from an answered one.
[[nodiscard]] std::optional<std::string> helperErrorFrameReason(const nlohmann::json& object);

// These throw JsonShapeError for a reply of the wrong shape.
[[nodiscard]] MountReply decodeMountReply(const nlohmann::json& object);
[[nodiscard]] CodeReply decodeCodeReply(const nlohmann::json& object);
[[nodiscard]] FullDiskAccessReply decodeFullDiskAccessReply(const nlohmann::json& object);
void decodePingReply(const nlohmann::json& object);

}  // namespace tolvane
