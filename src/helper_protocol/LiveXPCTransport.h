#pragma once

#include "helper_protocol/XPCTransport.h"

#include <chrono>
#include <string>

namespace tolvane {

// The transport over the daemon's Unix socket: a fresh connection per request, one frame each
// way, bounded as a whole by `timeout`. The exchange runs on the calling thread and closes its
// connection before it returns, so nothing of it outlives the call: a reply that comes after the
// time-out finds the connection gone.
//
// Outcomes: no socket, no listener or no access (ENOENT, ECONNREFUSED, EACCES) -> the
// "unavailable" text; the daemon closes or resets the connection after the request -> the "not
// responding" text; the request cannot be sent -> "Connection to the helper failed: " and the reason;
// a reply that is not a well-formed frame -> kMalformedReplyMessage; the deadline -> the
// time-out text.
class LiveXPCTransport final : public XPCTransport {
 public:
  using Seconds = std::chrono::duration<double>;

  LiveXPCTransport(std::string socketPath, Seconds timeout) : socketPath_(std::move(socketPath)), timeout_(timeout) {}
  // The socket clients use: TOLVANE_HELPER_SOCKET when set, else the build setting.
  [[nodiscard]] static LiveXPCTransport toHelper(Seconds timeout);

  [[nodiscard]] nlohmann::json exchange(const HelperRequest& request) const override;

  [[nodiscard]] const std::string& socketPath() const { return socketPath_; }
  [[nodiscard]] Seconds timeout() const { return timeout_; }

  // The user texts of the transport's failures.
  [[nodiscard]] static std::string unavailableMessage();
  [[nodiscard]] static std::string notRespondingMessage();
  [[nodiscard]] static std::string connectionFailedMessage(std::string_view reason);
  // The time-out truncated to whole seconds: 1.9 s reads "1s".
  [[nodiscard]] static std::string timeoutMessage(Seconds timeout);

 private:
  std::string socketPath_;
  Seconds timeout_;
};

}  // namespace tolvane
