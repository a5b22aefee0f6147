/*
 * Checks how helper messages travel over a stream socket: a four-byte big-endian length followed
 * by one JSON object. The fixture holds a connected socket pair, where tests write raw or encoded
 * bytes at one end and read a frame at the other. Each way a frame can go wrong must show up as
 * its own HelperFrameFailure. The last test goes one layer up, where readIncomingRequest turns the
 * same bytes into a request, a refusal with a reason, or a dropped connection.
 */
#include "helper_protocol/HelperFrame.h"
#include "helper_protocol/IncomingRequest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Index 0 of the pair is the writing end and index 1 the reading end. A descriptor of -1 means not
// open, which is what TearDown checks before closing.
class HelperFrameSocket : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  void TearDown() override {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  void sendRaw(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test program. The comparison also catches a partial send.
    ASSERT_EQ(::send(fds_[0], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void closeWriter() {
    ::close(fds_[0]);
    // Without this mark TearDown would close the same number again, and by then it could belong to
    // another descriptor.
    fds_[0] = -1;
  }
  // Long enough for a slow machine, yet finite, so a reader that waits for bytes that never come
  // fails instead of hanging.
  static HelperDeadline soon() { return std::chrono::steady_clock::now() + 10s; }
  HelperFrameFailure readFailure() {
    try {
      (void)readHelperFrame(fds_[1], soon());
    } catch (const HelperFrameError& error) {
      return error.failure();
    }
    // FAIL() cannot be used here because it returns without a value, so the failure is recorded
    // and a placeholder result follows.
    ADD_FAILURE() << "a frame was read";
    return HelperFrameFailure::io;
  }
  // Builds the length by hand, so the tests do not rely on the encoder they check. A size of 100
  // gives the bytes 00 00 00 64.
  static std::string header(std::uint32_t size) {
    return {static_cast<char>(size >> 24), static_cast<char>((size >> 16) & 0xff), static_cast<char>((size >> 8) & 0xff),
            static_cast<char>(size & 0xff)};
  }

  int fds_[2] = {-1, -1};
};

TEST_F(HelperFrameSocket, ObjectTravelsWithBigEndianLength) {
  const nlohmann::json object{{"operation", "mount"}, {"path", "/home/ann/Übung"}};
  const std::string frame = encodeHelperFrame(object);
  const std::string payload = frame.substr(4);
  EXPECT_EQ(frame.substr(0, 4), header(static_cast<std::uint32_t>(payload.size())));
  // Write and read happen in turn on one thread, which works because this small frame fits in the
  // socket buffer.
  writeHelperFrame(fds_[0], object, soon());
  EXPECT_EQ(readHelperFrame(fds_[1], soon()), object);
}

TEST_F(HelperFrameSocket, LargestPayloadIsAcceptedAndOneMoreByteIsNot) {
  // The text around the value takes eight bytes: six for {"x":" and two for the closing quote and
  // brace. The filler is therefore the limit minus eight, and minus seven below goes one byte
  // over.
  const std::string fits = "{\"x\":\"" + std::string(kMaxHelperFramePayload - 8, 'a') + "\"}";
  ASSERT_EQ(fits.size(), kMaxHelperFramePayload);
  EXPECT_NO_THROW((void)encodeHelperFrame(nlohmann::json::parse(fits)));
  const auto tooLong = nlohmann::json{{"x", std::string(kMaxHelperFramePayload - 7, 'a')}};
  try {
    (void)encodeHelperFrame(tooLong);
    FAIL() << "an oversized frame was encoded";
  } catch (const HelperFrameError& error) {
    EXPECT_EQ(error.failure(), HelperFrameFailure::oversized);
  }
}

TEST_F(HelperFrameSocket, OversizedLengthIsRefusedBeforeReadingThePayload) {
  // Only the length is sent and the writer stays open. A reader that went on to wait for the
  // payload would run into its deadline and report timedOut instead.
  sendRaw(header(kMaxHelperFramePayload + 1));
  EXPECT_EQ(readFailure(), HelperFrameFailure::oversized);
}

TEST_F(HelperFrameSocket, CloseBeforeAnyByteIsClosedAndInsideAFrameIsTruncated) {
  // The stream ends between frames, which is an ordinary end of the conversation and must differ
  // from a cut frame.
  closeWriter();
  EXPECT_EQ(readFailure(), HelperFrameFailure::closed);
}

TEST_F(HelperFrameSocket, CloseInsideTheHeaderIsTruncated) {
  // The length argument is needed because a plain literal would end at its first NUL and give an
  // empty string.
  sendRaw(std::string("\0\0", 2));
  closeWriter();
  EXPECT_EQ(readFailure(), HelperFrameFailure::truncated);
}

TEST_F(HelperFrameSocket, CloseInsideThePayloadIsTruncated) {
  // The header promises 100 bytes but only 13 follow before the end of the stream.
  sendRaw(header(100) + "{\"operation\":");
  closeWriter();
  EXPECT_EQ(readFailure(), HelperFrameFailure::truncated);
}

TEST_F(HelperFrameSocket, PassedDeadlineTimesOut) {
  // The deadline has already been reached and nothing was sent, so the read must give up at once.
  try {
    (void)readHelperFrame(fds_[1], std::chrono::steady_clock::now());
    FAIL() << "read without data";
  } catch (const HelperFrameError& error) {
    EXPECT_EQ(error.failure(), HelperFrameFailure::timedOut);
  }
}

TEST(HelperFramePayload, MalformedPayloadsAreRefused) {
  const std::string cases[] = {
      "",                                   // empty
      "{nope",                              // not JSON
      "[1,2]",                              // not an object
      "\"text\"",                           // not an object
      std::string("{\"a\":\"\xff\xfe\"}"),  // invalid UTF-8
      "{\"a\":1} trailing",                 // more than one value
  };
  for (const auto& payload : cases) {
    try {
      (void)decodeHelperFramePayload(payload);
      // Records the failure without leaving the test, so the remaining payloads are still tried.
      ADD_FAILURE() << "accepted: " << payload;
    } catch (const HelperFrameError& error) {
      EXPECT_EQ(error.failure(), HelperFrameFailure::malformed) << payload;
    }
  }
  EXPECT_EQ(decodeHelperFramePayload("{}"), nlohmann::json::object());
}

// What the daemon makes of the bytes of a connection: a request, a refusal with its reason, or
// nothing to answer when the caller sent nothing.
TEST(IncomingRequestTest, EveryConnectionEndsAsARequestARefusalOrNothingSent) {
  const auto frame = [](const std::string& payload) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    return std::string{char(size >> 24), char((size >> 16) & 0xff), char((size >> 8) & 0xff), char(size & 0xff)} +
           payload;
  };
  struct Case {
    std::string name;
    std::string bytes;
    IncomingRequest::Kind kind;
    std::string reason;
  };
  // Two reasons are told apart: kUnreadableReason when no JSON object could be taken from the
  // bytes, and kMalformedReason when the object arrived but is not a valid request.
  const std::vector<Case> cases = {
      {"nothing", "", IncomingRequest::Kind::dropped, ""},
      {"a ping", frame(R"({"operation":"ping"})"), IncomingRequest::Kind::request, ""},
      {"half a length", std::string("\0\0", 2), IncomingRequest::Kind::refused, std::string(IncomingRequest::kUnreadableReason)},
      {"too long", frame(std::string(70'000, ' ')), IncomingRequest::Kind::refused,
       std::string(IncomingRequest::kUnreadableReason)},
      {"not JSON", frame("{nope"), IncomingRequest::Kind::refused, std::string(IncomingRequest::kUnreadableReason)},
      {"an unknown operation", frame(R"({"operation":"format"})"), IncomingRequest::Kind::refused,
       std::string(IncomingRequest::kMalformedReason)},
      {"a mount without a path", frame(R"({"operation":"mount","request":{"volumeName":"W"}})"),
       IncomingRequest::Kind::refused, std::string(IncomingRequest::kMalformedReason)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // A separate thread writes because the 70,000-byte case may not fit in the socket buffer, and
    // a send on this thread could then block before the reader starts. The shutdown supplies the
    // end of stream that the empty and half-length cases need.
    std::thread writer([&] {
      ::send(fds[0], c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
      ::shutdown(fds[0], SHUT_WR);
    });
    const auto incoming = readIncomingRequest(fds[1], std::chrono::steady_clock::now() + 10s);
    ::close(fds[1]);
    // The reading end is closed before the join on purpose. If the reader refused after the length
    // alone, a writer still blocked in send now gets an error and finishes; joining first could
    // wait forever.
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(incoming.kind, c.kind);
    EXPECT_EQ(incoming.reason, c.reason);
    // A request is present exactly when the kind says so, so callers can rely on the kind alone
    // before using it.
    EXPECT_EQ(incoming.request.has_value(), c.kind == IncomingRequest::Kind::request);
  }
}

}  // namespace
}  // namespace tolvane
