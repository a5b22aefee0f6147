/*
 * Pings the helper daemon over its socket and returns the failure as a value, with none meaning a
 * valid answer. The factories bind a ping to a path and record that path, so that a caller can
 * later examine the same socket.
 */
#include "core/mounting/HelperLivenessProbe.h"

#include "helper_protocol/LiveXPCTransport.h"
#include "helper_protocol/HelperIdentity.h"

namespace tolvane {

HelperLivenessProbe HelperLivenessProbe::live() {
  return HelperLivenessProbe(&realProbe, HelperIdentity::clientSocketPath());
}

HelperLivenessProbe HelperLivenessProbe::pinging(std::string socketPath) {
  // The lambda keeps its own copy of the path, since it outlives this call.
  return HelperLivenessProbe([path = socketPath](Seconds timeout) { return ping(path, timeout); }, socketPath);
}

std::optional<HelperError> HelperLivenessProbe::realProbe(Seconds timeout) {
  return ping(HelperIdentity::clientSocketPath(), timeout);
}

std::optional<HelperError> HelperLivenessProbe::ping(const std::string& socketPath, Seconds timeout) {
  try {
    LiveXPCTransport(socketPath, timeout).performXPC(HelperRequest::ping(), [](const nlohmann::json& reply) {
      // A daemon that turned the ping away (busy, say) is not an answer.
      if (auto reason = helperErrorFrameReason(reply)) throw HelperError::transportFailure(std::move(*reason));
      decodePingReply(reply);
    });
    return std::nullopt;
  } catch (const HelperError& error) {
    // Handed back as a value, so the caller can classify the message.
    return error;
  }
}

}  // namespace tolvane
