// The bytes one local user may send the helper on a connection, read and decoded as the daemon
// does: every input must end as a request (which encodes and decodes back to itself) or a refusal
// with one of the fixed reasons, promptly, and without a crash, a leak or undefined behaviour.
#include "helper_protocol/IncomingRequest.h"

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "helper request fuzzer: %s\n", what);
  std::abort();
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the reader stopped after its frame and closed
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fail("socketpair");
  // What fits in the socket's buffer is written at once; the rest of a longer input needs a writer
  // of its own, which the reader's close ends.
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fds[0], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::thread writer;
  if (sent == size) {
    ::shutdown(fds[0], SHUT_WR);
  } else {
    writer = std::thread([&] {
      writeAll(fds[0], data + sent, size - sent);
      ::shutdown(fds[0], SHUT_WR);
    });
  }

  const auto started = std::chrono::steady_clock::now();
  const auto incoming = tolvane::readIncomingRequest(fds[1], started + 10s);
  if (std::chrono::steady_clock::now() - started > 5s) fail("a frame took seconds to read");
  ::close(fds[1]);
  if (writer.joinable()) writer.join();
  ::close(fds[0]);

  using Kind = tolvane::IncomingRequest::Kind;
  switch (incoming.kind) {
    case Kind::dropped:
      // Only a caller that sent nothing goes unanswered.
      if (size != 0 || !incoming.peerClosed) fail("a connection that sent bytes was dropped unanswered");
      break;
    case Kind::refused:
      if (incoming.reason != tolvane::IncomingRequest::kUnreadableReason &&
          incoming.reason != tolvane::IncomingRequest::kMalformedReason) {
        fail("a refusal without one of the fixed reasons (or a frame that timed out)");
      }
      if (incoming.request) fail("a refusal carried a request");
      // The answer to a refusal can always be sent.
      (void)tolvane::encodeHelperFrame(tolvane::encodeHelperErrorFrame(incoming.reason));
      break;
    case Kind::request: {
      if (!incoming.request) fail("a request kind without a request");
      const auto encoded = tolvane::encodeHelperRequest(*incoming.request);
      const auto again = tolvane::decodeHelperRequest(encoded);
      if (!again || tolvane::encodeHelperRequest(*again) != encoded) fail("a decoded request does not round-trip");
      break;
    }
  }
  return 0;
}
