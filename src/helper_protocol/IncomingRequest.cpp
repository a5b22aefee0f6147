/*
 * Turns what one connection sends into one of three outcomes. The frame is read first and its read
 * errors are sorted; only a frame that arrives whole goes on to the request decoder. A refusal
 * carries a fixed text for the caller, apart from the detail kept for the log.
 */
#include "helper_protocol/IncomingRequest.h"

#include <nlohmann/json.hpp>

namespace tolvane {

IncomingRequest readIncomingRequest(int fd, HelperDeadline deadline) {
  IncomingRequest incoming;
  nlohmann::json message;
  try {
    message = readHelperFrame(fd, deadline);
  } catch (const HelperFrameError& error) {
    incoming.detail = error.what();
    switch (error.failure()) {
      // An end of stream and an I/O error are both dropped without a reason; the fall-through only
      // adds the flag that tells them apart.
      case HelperFrameFailure::closed:
        incoming.peerClosed = true;
        [[fallthrough]];
      case HelperFrameFailure::io:
        incoming.kind = IncomingRequest::Kind::dropped;
        return incoming;
      case HelperFrameFailure::timedOut:
        incoming.kind = IncomingRequest::Kind::refused;
        incoming.reason = IncomingRequest::kSlowReason;
        return incoming;
      case HelperFrameFailure::truncated:
      case HelperFrameFailure::oversized:
      case HelperFrameFailure::malformed:
        incoming.kind = IncomingRequest::Kind::refused;
        incoming.reason = IncomingRequest::kUnreadableReason;
        return incoming;
    }
  }
  incoming.request = decodeHelperRequest(message);
  if (!incoming.request) {
    incoming.kind = IncomingRequest::Kind::refused;
    incoming.reason = IncomingRequest::kMalformedReason;
    incoming.detail = "malformed request";
    return incoming;
  }
  incoming.kind = IncomingRequest::Kind::request;
  return incoming;
}

}  // namespace tolvane
