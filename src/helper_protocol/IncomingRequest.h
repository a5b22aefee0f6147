#pragma once

#include "helper_protocol/HelperFrame.h"
#include "helper_protocol/HelperProtocol.h"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// What the daemon makes of the one frame a connection sends: a request to serve, a refusal (its
// reason goes back to the caller as an error frame), or a connection that ended or failed before
// a request arrived (nothing can be answered). Every sequence of bytes ends in one of the three.
struct IncomingRequest {
  enum class Kind { request, refused, dropped };

  // The reasons sent back with a refusal.
  static constexpr std::string_view kSlowReason = "The request did not arrive in time.";
  static constexpr std::string_view kUnreadableReason = "The request could not be read.";
  static constexpr std::string_view kMalformedReason = "The request is malformed.";

  Kind kind = Kind::dropped;
  std::optional<HelperRequest> request;  // kind request
  std::string reason;                    // kind refused: one of the reasons above
  std::string detail;                    // refused, dropped: what went wrong, for the log
  bool peerClosed = false;               // dropped: the caller closed before sending anything
};

// Reads one frame from `fd` until `deadline` and decodes the request in it. Never throws for
// anything the peer sends.
[[nodiscard]] IncomingRequest readIncomingRequest(int fd, HelperDeadline deadline);

}  // namespace tolvane
