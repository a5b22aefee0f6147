/*
 * Puts the frontend's helper calls on the core's liveness probe and XPC transport. Pings are
 * handed out as plain functions over the probe, while a client sends its request over the
 * transport it shares and leaves the verdict on the decoded reply to
 * TmpfsXPCVolumeBackend::checkReply.
 */
#include "frontend/HelperCalls.h"

#include "core/mounting/HelperLivenessProbe.h"
#include "core/mounting/TmpfsXPCVolumeBackend.h"
#include "helper_protocol/HelperProtocol.h"
#include "helper_protocol/LiveXPCTransport.h"
#include "helper_protocol/XPCTransport.h"

#include <utility>

namespace tolvane::frontend {

HelperPing liveHelperPing() { return &HelperLivenessProbe::realProbe; }

HelperPing helperPingAt(std::string socketPath) {
  // The closure owns the path, so the returned ping can outlive the caller's string.
  return [path = std::move(socketPath)](std::chrono::duration<double> timeout) {
    return HelperLivenessProbe::ping(path, timeout);
  };
}

HelperClient HelperClient::live(std::chrono::seconds timeout) {
  return HelperClient(std::make_shared<LiveXPCTransport>(LiveXPCTransport::toHelper(timeout)));
}

HelperClient::HelperClient(std::shared_ptr<const XPCTransport> transport) : transport_(std::move(transport)) {}

void HelperClient::installCommandLineLauncher() const {
  transport_->performXPC(HelperRequest::installCommandLineLauncher(), [](const nlohmann::json& object) {
    const CodeReply reply = decodeCodeReply(object);
    TmpfsXPCVolumeBackend::checkReply(reply.code, reply.message);
  });
}

}  // namespace tolvane::frontend
