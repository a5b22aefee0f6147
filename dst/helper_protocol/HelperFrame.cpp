/*
 * Sends and receives length-prefixed JSON objects over a stream socket within a deadline. Writing
 * encodes the whole frame first and then sends it in as many pieces as the socket takes; reading
 * takes the 4-byte header, checks the length, then reads and parses the payload. Both directions
 * wait in waitReady() before each socket call, so one absolute deadline covers the entire frame,
 * however many pieces it needs.
 */
#include "helper_protocol/HelperFrame.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tolvane {
namespace {

// Waits until the descriptor is ready for `events` or the deadline passes.
void waitReady(int fd, short events, HelperDeadline deadline) {
  for (;;) {
    // The time left is worked out anew on each pass, so interrupted or capped polls do not extend
    // the deadline. It is cut to whole milliseconds: with 0.4 ms left the count is 0 and the
    // exchange times out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw HelperFrameError(HelperFrameFailure::timedOut, "helper exchange timed out");
    pollfd p{fd, events, 0};
    // The cap of 60'000 ms keeps the value within int; a longer wait simply goes round the loop
    // again.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (n > 0) return;
    if (n < 0 && errno != EINTR) {
      throw HelperFrameError(HelperFrameFailure::io, std::string("poll: ") + std::strerror(errno), errno);
    }
  }
}

// Reads exactly `size` bytes; `started` says whether bytes of this frame were already read.
void readExactly(int fd, char* out, std::size_t size, bool started, HelperDeadline deadline) {
  std::size_t done = 0;
  while (done < size) {
    waitReady(fd, POLLIN, deadline);
    const ssize_t n = ::recv(fd, out + done, size - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      // End of stream is a normal close only before a frame's first byte. After 2 of 4 header
      // bytes done is 2, and in the payload started is true, so both count as truncated.
      if (!started && done == 0) throw HelperFrameError(HelperFrameFailure::closed, "connection closed");
      throw HelperFrameError(HelperFrameFailure::truncated, "connection closed in the middle of a frame");
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    if (errno == ECONNRESET && !started && done == 0) {
      throw HelperFrameError(HelperFrameFailure::closed, "connection reset", errno);
    }
    throw HelperFrameError(HelperFrameFailure::io, std::string("recv: ") + std::strerror(errno), errno);
  }
}

}  // namespace

std::string encodeHelperFrame(const nlohmann::json& object) {
  // The strict handler makes dump() throw nlohmann's own exception on invalid UTF-8 instead of
  // replacing the bytes.
  const std::string payload = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  if (payload.size() > kMaxHelperFramePayload) {
    throw HelperFrameError(HelperFrameFailure::oversized, "helper message too long");
  }
  const auto size = static_cast<std::uint32_t>(payload.size());
  std::string frame;
  frame.reserve(4 + payload.size());
  // Highest byte first, whatever the host's byte order: a payload of 300 bytes gives 0, 0, 1, 44,
  // since 1 * 256 + 44 = 300.
  frame.push_back(static_cast<char>((size >> 24) & 0xff));
  frame.push_back(static_cast<char>((size >> 16) & 0xff));
  frame.push_back(static_cast<char>((size >> 8) & 0xff));
  frame.push_back(static_cast<char>(size & 0xff));
  frame += payload;
  return frame;
}

nlohmann::json decodeHelperFramePayload(std::string_view payload) {
  if (payload.empty()) throw HelperFrameError(HelperFrameFailure::malformed, "empty helper message");
  // The parser rejects invalid UTF-8 inside strings; outside strings only JSON syntax is allowed.
  nlohmann::json object = nlohmann::json::parse(payload, nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    throw HelperFrameError(HelperFrameFailure::malformed, "helper message is not a JSON object");
  }
  return object;
}

void writeHelperFrame(int fd, const nlohmann::json& object, HelperDeadline deadline) {
  const std::string frame = encodeHelperFrame(object);
  std::size_t done = 0;
  while (done < frame.size()) {
    waitReady(fd, POLLOUT, deadline);
    // MSG_DONTWAIT makes send() take only what fits now; on a blocking socket it could otherwise
    // wait past the deadline for a slow peer.
    const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    if (errno == EPIPE || errno == ECONNRESET) {
      throw HelperFrameError(HelperFrameFailure::closed, "connection closed by the peer", errno);
    }
    throw HelperFrameError(HelperFrameFailure::io, std::string("send: ") + std::strerror(errno), errno);
  }
}

nlohmann::json readHelperFrame(int fd, HelperDeadline deadline) {
  unsigned char header[4];
  readExactly(fd, reinterpret_cast<char*>(header), sizeof header, false, deadline);
  const std::uint32_t size = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                             (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
  // Checked before the allocation, since four header bytes can announce almost 4 GiB. A length of
  // 0 passes, reads nothing and is rejected as malformed by the decoder.
  if (size > kMaxHelperFramePayload) {
    throw HelperFrameError(HelperFrameFailure::oversized, "helper message too long");
  }
  std::string payload(size, '\0');
  readExactly(fd, payload.data(), size, true, deadline);
  return decodeHelperFramePayload(payload);
}

}  // namespace tolvane
