/*
 * Carries one request to the helper daemon and brings back its reply. One deadline is computed at
 * the start and passed through connecting, writing and reading, so time spent in one step is lost
 * to the next. Socket and frame errors are turned into HelperError transport failures with a text
 * for the user. The reply is returned as parsed JSON without a look at its fields, so an error
 * frame comes back like any other reply and the caller has to tell them apart.
 */
#include "helper_protocol/LiveXPCTransport.h"

#include "helper_protocol/HelperFrame.h"
#include "helper_protocol/HelperIdentity.h"
#include "util/UniqueFd.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

// Where the daemon's state can be looked at on this system.
constexpr std::string_view kServiceStatusCommand = "systemctl status com.marbleth.tolvane.helper";
constexpr std::string_view kJournalCommand = "journalctl -u com.marbleth.tolvane.helper";
constexpr std::string_view kRestartCommand = "sudo systemctl restart com.marbleth.tolvane.helper";

// An exchange is bounded by one deadline; a time-out beyond a day is treated as a day so the
// arithmetic cannot overflow.
Clock::time_point deadlineAfter(LiveXPCTransport::Seconds timeout) {
  // A negative time-out becomes 0, so the deadline is already reached; an infinite or NaN one
  // becomes a day. The finite test comes first because clamp lets NaN through.
  const double seconds = std::isfinite(timeout.count()) ? std::clamp(timeout.count(), 0.0, 86400.0) : 86400.0;
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

HelperError transportFailure(std::string message) { return HelperError::transportFailure(std::move(message)); }

// Bounds a blocking connect: a Unix socket waits for room in a full listen queue for at most the
// send time-out.
void boundConnect(int fd, Clock::time_point deadline) {
  // A zero timeval would mean no time-out at all, so a deadline already past is raised to one
  // microsecond.
  const auto left = std::max(std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()),
                             std::chrono::microseconds(1));
  // The remainder has to stay below one second: 2,500,000 µs left gives tv_sec 2 and tv_usec
  // 500,000.
  timeval value{};
  value.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
  value.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

platform::UniqueFd connectTo(const std::string& path, LiveXPCTransport::Seconds timeout, Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for a closing NUL, which the zeroed address supplies after the copy.
  // An empty path is refused here because its leading NUL would be read by Linux as an abstract
  // name.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    throw transportFailure(LiveXPCTransport::connectionFailedMessage(std::strerror(ENAMETOOLONG)));
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw transportFailure(LiveXPCTransport::connectionFailedMessage(std::strerror(errno)));
  // Has to come before connect, which takes its limit from the socket's send time-out.
  boundConnect(fd.get(), deadline);
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    if (error == EINTR) continue;
    if (error == ENOENT || error == ECONNREFUSED || error == EACCES) {
      throw transportFailure(LiveXPCTransport::unavailableMessage());
    }
    // EAGAIN is what connect on a Unix socket gives when the send time-out runs out with the
    // listen queue still full.
    if (error == EAGAIN || error == EINPROGRESS) throw transportFailure(LiveXPCTransport::timeoutMessage(timeout));
    throw transportFailure(LiveXPCTransport::connectionFailedMessage(std::strerror(error)));
  }
}

}  // namespace

LiveXPCTransport LiveXPCTransport::toHelper(Seconds timeout) {
  return LiveXPCTransport(HelperIdentity::clientSocketPath(), timeout);
}

nlohmann::json LiveXPCTransport::exchange(const HelperRequest& request) const {
  const auto deadline = deadlineAfter(timeout_);
  // Owns the connection for the rest of the call, so each return and throw below closes it.
  const platform::UniqueFd fd = connectTo(socketPath_, timeout_, deadline);

  try {
    writeHelperFrame(fd.get(), encodeHelperRequest(request), deadline);
  } catch (const nlohmann::json::exception&) {
    // A path that is not UTF-8 cannot travel in the JSON frame.
    throw transportFailure(connectionFailedMessage("the request is not valid UTF-8"));
  } catch (const HelperFrameError& error) {
    if (error.failure() == HelperFrameFailure::timedOut) throw transportFailure(timeoutMessage(timeout_));
    // A daemon that turns the connection away answers before it closes: its reason is still there.
    if (error.failure() == HelperFrameFailure::closed) {
      // The reply may already wait in the receive buffer although writing failed. If it cannot be
      // read either, the empty handler lets control go on to report the original write error, not
      // this second one.
      try {
        return readHelperFrame(fd.get(), deadline);
      } catch (const HelperFrameError&) {
      }
    }
    // An error number of 0 means no system call error was recorded, so the exception's own text is
    // used.
    const std::string reason = error.errorNumber() != 0 ? std::strerror(error.errorNumber()) : error.what();
    throw transportFailure(connectionFailedMessage(reason));
  }

  try {
    return readHelperFrame(fd.get(), deadline);
  } catch (const HelperFrameError& error) {
    switch (error.failure()) {
      case HelperFrameFailure::timedOut:
        throw transportFailure(timeoutMessage(timeout_));
      case HelperFrameFailure::closed:
      case HelperFrameFailure::truncated:
        throw transportFailure(notRespondingMessage());
      case HelperFrameFailure::oversized:
      case HelperFrameFailure::malformed:
        throw transportFailure(std::string(kMalformedReplyMessage));
      case HelperFrameFailure::io:
        // A Unix socket reports a reset when the daemon closes with request bytes still unread.
        // For the user that is the same as a close without a reply.
        if (error.errorNumber() == ECONNRESET) throw transportFailure(notRespondingMessage());
        throw transportFailure(connectionFailedMessage(error.errorNumber() != 0 ? std::strerror(error.errorNumber())
                                                                                : error.what()));
    }
    // Reached only by a failure value outside the cases above; the original exception then goes on
    // unchanged.
    throw;
  }
}

std::string LiveXPCTransport::unavailableMessage() {
  return "Helper tool unavailable. Check that it is enabled and running: " + std::string(kServiceStatusCommand) + ".";
}

std::string LiveXPCTransport::notRespondingMessage() {
  return "Helper tool not responding. It may have crashed: " + std::string(kJournalCommand) + ".";
}

std::string LiveXPCTransport::connectionFailedMessage(std::string_view reason) {
  return "Connection to the helper failed: " + std::string(reason);
}

std::string LiveXPCTransport::timeoutMessage(Seconds timeout) {
  const double seconds = timeout.count();
  // The cap of 9.0e18 lies below the largest long long (about 9.22e18), which keeps the cast
  // defined. Zero, negative and non-finite values read as 0.
  const long long whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::min(seconds, 9.0e18)) : 0;
  // The largest value has 19 digits, so to_chars cannot run out of room. It writes no closing NUL,
  // hence the string is built from the two pointers.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, whole).ptr;
  return "Helper did not respond within " + std::string(digits, end) + "s. " +
         "The helper may be hung or crash-looping on launch. " + "Check " + std::string(kJournalCommand) +
         " for a crash report from " + "\"" + "TolvaneHelper" + "\"" + " and restart it: " +
         std::string(kRestartCommand) + ".";
}

}  // namespace tolvane
