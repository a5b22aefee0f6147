/*
 * Translates the helper's requests and replies to and from JSON. A request travels as an object
 * with an operation name plus the fields that operation needs. The two directions treat bad input
 * differently: a request that does not fit decodes to none, while the reply decoders throw. An
 * error frame is built so that it reads as a reply to whatever was asked.
 */
#include "helper_protocol/HelperProtocol.h"

#include "util/StrictJson.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace tolvane {
namespace {

// Serves both directions, so the two cannot drift apart. A new operation needs a row and a larger
// count here, and a case in decodeHelperRequest.
constexpr std::array<std::pair<HelperOperation, std::string_view>, 5> kOperationNames{{
    {HelperOperation::mount, "mount"},
    {HelperOperation::unmount, "unmount"},
    {HelperOperation::ping, "ping"},
    {HelperOperation::probeFullDiskAccess, "probeFullDiskAccess"},
    {HelperOperation::installCommandLineLauncher, "installCommandLineLauncher"},
}};

// An absent text is written as null, so the key is present in every reply.
nlohmann::json optionalText(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Device numbers and mount ids use all 64 bits: only a whole number from 0 up is one.
std::uint64_t unsignedAt(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) throw JsonShapeError("missing key " + std::string(key));
  // Read as unsigned because a value such as 2^63 does not fit a signed 64-bit number.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // Parsed text holds a whole number from 0 up as unsigned; one built in code may hold it signed.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  throw JsonShapeError(std::string(key) + " is not a whole number from 0 up");
}

constexpr std::uint32_t kNanosecondsPerSecond = 1'000'000'000;

nlohmann::json encodeFileSystem(const platform::FileSystemIdentity& identity) {
  return nlohmann::json{
      {"device", identity.device},
      {"bornSeconds", identity.bornSeconds ? nlohmann::json(*identity.bornSeconds) : nlohmann::json(nullptr)},
      {"bornNanoseconds", identity.bornNanoseconds},
      {"mountId", identity.mountId}};
}

// None when the request names no file system (the key absent or null); throws for one of the wrong
// shape, which the daemon refuses like any malformed request.
std::optional<platform::FileSystemIdentity> decodeFileSystem(const nlohmann::json& request) {
  const auto it = request.find("fileSystem");
  if (it == request.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) throw JsonShapeError("fileSystem is not an object");
  platform::FileSystemIdentity identity;
  identity.device = unsignedAt(*it, "device");
  // Signed, unlike the other fields, because a time before 1970 is negative.
  identity.bornSeconds = json::optional<std::int64_t>(*it, "bornSeconds");
  const std::uint64_t nanoseconds = unsignedAt(*it, "bornNanoseconds");
  // Tested at full width before the cast to 32 bits: 4294967301 would otherwise be cut to 5 and
  // pass as valid.
  if (nanoseconds >= kNanosecondsPerSecond) throw JsonShapeError("bornNanoseconds is not below one second");
  identity.bornNanoseconds = static_cast<std::uint32_t>(nanoseconds);
  identity.mountId = unsignedAt(*it, "mountId");
  return identity;
}

}  // namespace

std::string_view operationName(HelperOperation operation) {
  for (const auto& [op, name] : kOperationNames) {
    if (op == operation) return name;
  }
  // Reached only for a value without a row in the table. operationNamed does not know this word,
  // so such a request is refused on decoding.
  return "unknown";
}

std::optional<HelperOperation> operationNamed(std::string_view name) {
  for (const auto& [op, opName] : kOperationNames) {
    // The match is exact and case-sensitive: "ping" is found, "Ping" is not.
    if (opName == name) return op;
  }
  return std::nullopt;
}

HelperRequest HelperRequest::mount(MountRequest request) {
  HelperRequest r;
  r.operation = HelperOperation::mount;
  r.mountRequest = std::move(request);
  return r;
}

HelperRequest HelperRequest::unmount(std::string mountPath, std::optional<platform::FileSystemIdentity> expected) {
  HelperRequest r;
  r.operation = HelperOperation::unmount;
  r.mountPath = std::move(mountPath);
  // Without an expected file system the request names the volume by its path alone; with one, the
  // receiver can tell whether something else is mounted there by now.
  r.expectedFileSystem = expected;
  return r;
}

// Relies on a default-built request being a ping, so a change of the default operation would
// change what this sends.
HelperRequest HelperRequest::ping() { return HelperRequest{}; }

HelperRequest HelperRequest::probeFullDiskAccess() {
  HelperRequest r;
  r.operation = HelperOperation::probeFullDiskAccess;
  return r;
}

HelperRequest HelperRequest::installCommandLineLauncher() {
  HelperRequest r;
  r.operation = HelperOperation::installCommandLineLauncher;
  return r;
}

nlohmann::json encodeHelperRequest(const HelperRequest& request) {
  nlohmann::json object{{"operation", operationName(request.operation)}};
  // A mount without its details is sent with the operation name alone, and decodeHelperRequest
  // refuses it because "request" is missing.
  if (request.operation == HelperOperation::mount && request.mountRequest) {
    object["request"] = encodeMountRequest(*request.mountRequest);
  }
  if (request.operation == HelperOperation::unmount) {
    object["mountPath"] = request.mountPath;
    // The key is left out when there is no identity, which decodeFileSystem reads back as none.
    if (request.expectedFileSystem) object["fileSystem"] = encodeFileSystem(*request.expectedFileSystem);
  }
  return object;
}

// Gives none for an unknown operation, a missing or misshapen field, or mount details that do not
// decode. Keys an operation does not use are ignored, so a ping with a "mountPath" is still a
// ping.
std::optional<HelperRequest> decodeHelperRequest(const nlohmann::json& object) {
  try {
    const auto name = json::required<std::string>(object, "operation");
    const auto operation = operationNamed(name);
    if (!operation) return std::nullopt;
    switch (*operation) {
      case HelperOperation::mount: {
        const auto it = object.find("request");
        if (it == object.end() || !it->is_object()) return std::nullopt;
        auto request = decodeMountRequest(*it);
        if (!request) return std::nullopt;
        return HelperRequest::mount(std::move(*request));
      }
      case HelperOperation::unmount:
        return HelperRequest::unmount(json::required<std::string>(object, "mountPath"), decodeFileSystem(object));
      case HelperOperation::ping:
        return HelperRequest::ping();
      case HelperOperation::probeFullDiskAccess:
        return HelperRequest::probeFullDiskAccess();
      case HelperOperation::installCommandLineLauncher:
        return HelperRequest::installCommandLineLauncher();
    }
  } catch (const JsonShapeError&) {
  }
  return std::nullopt;
}

nlohmann::json encodeMountReply(const MountReply& reply) {
  return nlohmann::json{
      {"mountedPath", optionalText(reply.mountedPath)}, {"code", reply.code}, {"message", optionalText(reply.message)}};
}

nlohmann::json encodeCodeReply(const CodeReply& reply) {
  return nlohmann::json{{"code", reply.code}, {"message", optionalText(reply.message)}};
}

nlohmann::json encodeFullDiskAccessReply(const FullDiskAccessReply& reply) {
  return nlohmann::json{{"granted", reply.granted}, {"message", optionalText(reply.message)}};
}

nlohmann::json encodePingReply() { return nlohmann::json::object(); }

// Carries the fields of the mount, code and full disk access replies together, so the sender need
// not know which reply the client expects. A client waiting for a mount reads no path and a
// failure code; one asking about disk access reads granted as false.
nlohmann::json encodeHelperErrorFrame(const std::string& reason) {
  return nlohmann::json{{"mountedPath", nullptr},
                        {"code", rawValue(HelperErrorCode::failed)},
                        {"message", reason},
                        {"granted", false}};
}

// Gives the reason when the object has the general failure code and a text message. It goes by
// these two fields alone, so an ordinary reply with that code and a message gives its message as
// well.
std::optional<std::string> helperErrorFrameReason(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto code = object.find("code");
  const auto message = object.find("message");
  if (code == object.end() || message == object.end() || !message->is_string()) return std::nullopt;
  // The type is tested first, since get would convert a fraction such as 1.5 to a whole number and
  // could make it match.
  if (!code->is_number_integer() || code->get<std::int64_t>() != rawValue(HelperErrorCode::failed)) {
    return std::nullopt;
  }
  return message->get<std::string>();
}

MountReply decodeMountReply(const nlohmann::json& object) {
  // The code is required while the path and the message may be missing, so an empty object is
  // refused rather than read as a success.
  return MountReply{json::optional<std::string>(object, "mountedPath"), json::required<std::int64_t>(object, "code"),
                    json::optional<std::string>(object, "message")};
}

CodeReply decodeCodeReply(const nlohmann::json& object) {
  return CodeReply{json::required<std::int64_t>(object, "code"), json::optional<std::string>(object, "message")};
}

FullDiskAccessReply decodeFullDiskAccessReply(const nlohmann::json& object) {
  // Without "granted" there is no answer to report, so its absence is an error and does not read
  // as false.
  return FullDiskAccessReply{json::required<bool>(object, "granted"), json::optional<std::string>(object, "message")};
}

// A ping reply has no fields, so any object will do. An error frame passes too, and only
// helperErrorFrameReason tells it apart.
void decodePingReply(const nlohmann::json& object) {
  if (!object.is_object()) throw JsonShapeError("not an object");
}

}  // namespace tolvane
