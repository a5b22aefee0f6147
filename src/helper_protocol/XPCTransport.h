#pragma once

#include "core/errors/HelperError.h"
#include "util/StrictJson.h"
#include "helper_protocol/HelperProtocol.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace tolvane {

// One request to the helper daemon on a connection of its own, and its one reply. Whatever ends
// the exchange first (the reply, a broken or missing connection, the time-out) decides it; the
// caller gets exactly one outcome. Failures are HelperError transportFailure.
class XPCTransport {
 public:
  virtual ~XPCTransport() = default;

  // The daemon's reply object to `request`. Throws HelperError (transportFailure).
  [[nodiscard]] virtual nlohmann::json exchange(const HelperRequest& request) const = 0;

  // Sends the request and reads the reply with `decode`. A reply `decode` cannot read (a
  // JsonShapeError) is a failure of the transport, kMalformedReplyMessage; a HelperError
  // that `decode` throws for a refusal inside the reply passes through unchanged.
  template <typename Decode>
  auto performXPC(const HelperRequest& request, Decode&& decode) const {
    const nlohmann::json reply = exchange(request);
    try {
      return std::forward<Decode>(decode)(reply);
    } catch (const JsonShapeError&) {
      throw HelperError::transportFailure(std::string(kMalformedReplyMessage));
    } catch (const nlohmann::json::exception&) {
      throw HelperError::transportFailure(std::string(kMalformedReplyMessage));
    }
  }

  // A reply of another shape: most likely a helper of another version still running.
  static constexpr std::string_view kMalformedReplyMessage =
      "The helper sent a reply Tolvane cannot read: it may belong to another version of Tolvane. Restart it: "
      "sudo systemctl restart com.marbleth.tolvane.helper.";

 protected:
  XPCTransport() = default;
  XPCTransport(const XPCTransport&) = default;
  XPCTransport& operator=(const XPCTransport&) = default;
};

}  // namespace tolvane
