#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvane {

// One message on the helper's socket: a 4-byte big-endian length, then that many bytes of a UTF-8
// JSON object. Both sides use this codec; each side sends exactly one frame per connection.
inline constexpr std::size_t kMaxHelperFramePayload = 64 * 1024;

enum class HelperFrameFailure {
  closed,     // the peer closed before the first byte of a frame
  truncated,  // the peer closed in the middle of a frame
  oversized,  // a length above kMaxHelperFramePayload
  malformed,  // an empty payload, invalid UTF-8 or JSON, or JSON that is not an object
  timedOut,   // the deadline passed
  io,         // a socket error (errorNumber says which)
};

class HelperFrameError : public std::runtime_error {
 public:
  HelperFrameError(HelperFrameFailure failure, const std::string& what, int errorNumber = 0)
      : std::runtime_error(what), failure_(failure), errorNumber_(errorNumber) {}
  [[nodiscard]] HelperFrameFailure failure() const { return failure_; }
  [[nodiscard]] int errorNumber() const { return errorNumber_; }

 private:
  HelperFrameFailure failure_;
  int errorNumber_;
};

using HelperDeadline = std::chrono::steady_clock::time_point;

// The bytes of one frame; throws HelperFrameError(oversized) when the payload is too long.
[[nodiscard]] std::string encodeHelperFrame(const nlohmann::json& object);
// The object of a payload (without the length prefix); throws HelperFrameError(malformed).
[[nodiscard]] nlohmann::json decodeHelperFramePayload(std::string_view payload);

// Blocking exchange on a stream socket, bounded by the deadline; never raises SIGPIPE.
void writeHelperFrame(int fd, const nlohmann::json& object, HelperDeadline deadline);
[[nodiscard]] nlohmann::json readHelperFrame(int fd, HelperDeadline deadline);

}  // namespace tolvane
