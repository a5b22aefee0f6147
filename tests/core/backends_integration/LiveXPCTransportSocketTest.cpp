/*
 * Checks how the client side of the helper protocol behaves when the other end answers, stays
 * silent, closes, repeats itself, sends garbage or is absent. A ScriptedServer plays the daemon on
 * a Unix socket, running the test's script for each connection, while the client is driven through
 * a liveness ping, a raw exchange or the XPC volume backend. Tests compare the exact failure text
 * with the transport's own message functions, then read the server's counters and flags. Those are
 * written on the server's side, so tests wait for `finished` or `scriptDone` before relying on
 * what a script did.
 */
#include "support/ScriptedServer.h"

#include "core/mounting/HelperLivenessProbe.h"
#include "helper_protocol/LiveXPCTransport.h"
#include "core/mounting/TmpfsXPCVolumeBackend.h"
#include "support/HelperDaemonFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using Seconds = LiveXPCTransport::Seconds;

class TransportSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvane-transport-it.XXXXXX";
    // mkdtemp replaces the X's in the array itself, so the pattern must be a writable local and is
    // copied into dir_ only afterwards.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);
    // Only a path at this point; each test starts its own server on it, or on another name in the
    // folder.
    socket_ = dir_ + "/helper.sock";
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The transport failure text of one ping, or "" when the ping was answered.
  static std::string pingFailure(const std::string& path, Seconds timeout) {
    const auto failure = HelperLivenessProbe::ping(path, timeout);
    return failure ? failure->message() : "";
  }
  static std::size_t openDescriptors() {
    // The iterator's own descriptor is included in the count. It adds the same one each time, so
    // two counts can be compared but the number itself is one too high.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
  }

  std::string dir_;
  std::string socket_;
};

TEST_F(TransportSocket, AnsweredPingAndOneConnectionPerExchange) {
  ScriptedServer server(socket_, [](ScriptedServer&, int connection) {
    EXPECT_EQ(ScriptedServer::readRequest(connection), (nlohmann::json{{"operation", "ping"}}));
    ScriptedServer::sendFrame(connection, nlohmann::json::object());
  });
  // Taken with the server already constructed, so what it holds open is in both counts and only a
  // descriptor left by an exchange would show.
  const auto before = openDescriptors();
  EXPECT_EQ(pingFailure(socket_, Seconds(5)), "");
  EXPECT_TRUE(HelperLivenessProbe::pinging(socket_).probe(Seconds(5)));
  // The ping and the probe each opened their own connection.
  EXPECT_EQ(server.connections, 2);
  // Every exchange closed its connection (the server's ends are closed once it has played both).
  ASSERT_TRUE(HelperDaemonFixture::waitFor([&] { return server.finished == 2; }));
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(TransportSocket, SilentServerTimesOutWithWholeSecondsAndTheConnectionIsGoneAtOnce) {
  ScriptedServer server(socket_, [](ScriptedServer& self, int connection) {
    (void)ScriptedServer::readRequest(connection);
    self.clientClosed = self.waitForClientClose(connection);
  });
  EXPECT_EQ(pingFailure(socket_, Seconds(0.3)), LiveXPCTransport::timeoutMessage(Seconds(0.3)));
  // The message shows whole seconds, so a limit of 0.3 reads as "0s".
  EXPECT_NE(LiveXPCTransport::timeoutMessage(Seconds(0.3)).find("within 0s. "), std::string::npos);
  // The client's end was closed when the call returned: nothing of the exchange lives on.
  EXPECT_TRUE(HelperDaemonFixture::waitFor([&] { return server.scriptDone.load(); }));
  // Meaningful only after the wait above, since the script sets the flag before it is done.
  EXPECT_TRUE(server.clientClosed);
}

TEST_F(TransportSocket, LateReplyAfterTheTimeOutReachesNobody) {
  ScriptedServer server(socket_, [](ScriptedServer& self, int connection) {
    (void)ScriptedServer::readRequest(connection);
    // Waiting for the client to close first puts the reply after the time-out for certain, instead
    // of racing it.
    self.clientClosed = self.waitForClientClose(connection);
    self.lateReplyDelivered = ScriptedServer::sendFrame(connection, nlohmann::json::object());
  });
  LiveXPCTransport transport(socket_, Seconds(0.3));
  try {
    (void)transport.exchange(HelperRequest::ping());
    ADD_FAILURE() << "the exchange must time out";
  } catch (const HelperError& error) {
    EXPECT_EQ(error, HelperError::transportFailure(LiveXPCTransport::timeoutMessage(Seconds(0.3))));
  }
  ASSERT_TRUE(HelperDaemonFixture::waitFor([&] { return server.scriptDone.load(); }));
  EXPECT_FALSE(server.lateReplyDelivered);
}

TEST_F(TransportSocket, ServerThatClosesOrResetsAfterTheRequestIsNotResponding) {
  for (const bool readsRequest : {true, false}) {
    SCOPED_TRACE(readsRequest ? "closes after reading the request" : "closes with the request unread (reset)");
    // Each pass has its own socket file, so the second server does not depend on the first one's
    // cleanup.
    const std::string path = dir_ + (readsRequest ? "/close.sock" : "/reset.sock");
    ScriptedServer server(path, [readsRequest](ScriptedServer& self, int connection) {
      // Unread data at close makes the client's read fail with ECONNRESET.
      if (readsRequest) {
        (void)ScriptedServer::readRequest(connection);
      } else {
        // Waits until the request has arrived without taking it out of the buffer; closing before
        // that would be an ordinary end of stream, not a reset. The 30-second cap keeps the script
        // from hanging if nothing comes.
        pollfd p{connection, POLLIN, 0};
        ::poll(&p, 1, 30'000);
      }
      (void)self;
    });
    // End of stream and reset must give the same text, and not the time-out message.
    EXPECT_EQ(pingFailure(path, Seconds(10)), LiveXPCTransport::notRespondingMessage());
  }
}

TEST_F(TransportSocket, ServerThatRepliesTwiceResumesTheCallerOnce) {
  ScriptedServer server(socket_, [](ScriptedServer&, int connection) {
    const auto request = ScriptedServer::readRequest(connection);
    const bool unmount = request["operation"] == "unmount";
    // The two operations expect different replies: unmount a code with a message, where 0 is
    // success, and ping an empty object.
    const nlohmann::json first = unmount ? nlohmann::json{{"code", 0}, {"message", nullptr}} : nlohmann::json::object();
    ScriptedServer::sendFrame(connection, first);
    // The client may already have closed after the first frame, so the result of this send is not
    // checked.
    ScriptedServer::sendFrame(connection, {{"code", 1}, {"message", "second reply"}});
  });
  auto transport = std::make_shared<LiveXPCTransport>(socket_, Seconds(5));
  TmpfsXPCVolumeBackend backend(transport);
  // The first reply (success) decides; the second one would have been a refusal.
  EXPECT_NO_THROW(backend.unmount(Volume(Uuid::random(), {16, SizeUnit::MB}, dir_ + "/V")));
  // The ping travels on a new connection, so the unread second reply of the unmount cannot be
  // taken for its answer.
  EXPECT_EQ(pingFailure(socket_, Seconds(5)), "");
  EXPECT_EQ(server.connections, 2);
}

TEST_F(TransportSocket, MalformedReplyIsNoProxy) {
  ScriptedServer server(socket_, [](ScriptedServer&, int connection) {
    (void)ScriptedServer::readRequest(connection);
    // A well-formed frame with a bad body: four length bytes giving 8, then the eight characters
    // of "not json", 12 in all. The explicit 12 is needed because a plain C string would end at
    // the first zero byte.
    ScriptedServer::sendRaw(connection, std::string("\0\0\0\x08not json", 12));
  });
  EXPECT_EQ(pingFailure(socket_, Seconds(5)), XPCTransport::kMalformedReplyMessage);
}

// A daemon that turns a caller away (busy, out of descriptors, a request it cannot read) answers
// with an error frame and closes, whether or not it read the request: every call fails with its
// reason.
TEST_F(TransportSocket, ErrorFrameGivesEveryCallItsReason) {
  const std::string reason = "The helper is busy; try again shortly.";
  for (const bool readsRequest : {true, false}) {
    SCOPED_TRACE(readsRequest ? "answers after reading the request" : "answers at once and closes");
    const std::string path = dir_ + (readsRequest ? "/read.sock" : "/unread.sock");
    ScriptedServer server(path, [&](ScriptedServer&, int connection) {
      if (readsRequest) (void)ScriptedServer::readRequest(connection);
      // Sent in both passes; in the second the request is still unread when the script ends, and
      // the client must report the reason rather than a broken connection.
      ScriptedServer::sendFrame(connection, encodeHelperErrorFrame(reason));
    });
    EXPECT_EQ(pingFailure(path, Seconds(5)), reason);
    TmpfsXPCVolumeBackend backend(std::make_shared<LiveXPCTransport>(path, Seconds(5)));
    const Volume volume(Uuid::random(), {16, SizeUnit::MB}, dir_ + "/V");
    try {
      backend.create(volume);
      ADD_FAILURE() << "the mount must fail";
    } catch (const HelperError& error) {
      EXPECT_EQ(error, HelperError::helperRefused(reason));
    }
    try {
      backend.unmount(volume);
      ADD_FAILURE() << "the unmount must fail";
    } catch (const HelperError& error) {
      EXPECT_EQ(error, HelperError::helperRefused(reason));
    }
    try {
      (void)backend.probeFullDiskAccess();
      ADD_FAILURE() << "the probe must fail";
    } catch (const HelperError& error) {
      // The same frame becomes a different case here: mount and unmount report a refusal, while
      // the disk-access probe reports a transport failure. The reason text is unchanged in both.
      EXPECT_EQ(error, HelperError::transportFailure(reason));
    }
  }
}

TEST_F(TransportSocket, NoDaemonIsUnavailableAtOnce) {
  // No socket file; a socket file nobody listens on.
  const std::string stale = dir_ + "/stale.sock";
  { ScriptedServer gone(stale, [](ScriptedServer&, int) {}); }
  // bind creates the socket file, and closing without listen leaves it behind, so a later connect
  // finds the file but is refused. The bind succeeds only if the server above has removed its own
  // file, as an existing path gives EADDRINUSE.
  const int leftover = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The struct is zeroed and the copy stops one byte short, so the path stays terminated.
  std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(leftover, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(leftover);

  for (const std::string& path : {dir_ + "/absent.sock", stale}) {
    SCOPED_TRACE(path);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(HelperLivenessProbe::pinging(path).probe(Seconds(1)));
    // The probe's own one-second limit plus half a second of slack.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(pingFailure(path, Seconds(1)), LiveXPCTransport::unavailableMessage());
  }
}

TEST_F(TransportSocket, SocketTheCallerMayNotReachIsUnavailable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  const std::string closed = dir_ + "/private";
  // Connecting needs search permission on every folder of the path, so mode 0700 on this one shuts
  // out other users whatever the socket file's own mode is.
  fs::create_directory(closed);
  ::chmod(closed.c_str(), 0700);
  ScriptedServer server(closed + "/helper.sock", [](ScriptedServer&, int) {});
  const std::string text = HelperDaemonFixture::runAs(kNobody, kNogroup, [&] {
    return pingFailure(closed + "/helper.sock", Seconds(1));
  });
  EXPECT_EQ(text, LiveXPCTransport::unavailableMessage());
  // The kernel denies the connect, so the server sees no connection at all.
  EXPECT_EQ(server.connections, 0);
}

TEST_F(TransportSocket, RequestThatCannotBeSentIsAConnectionFailure) {
  ScriptedServer server(socket_, [](ScriptedServer&, int) {});
  // A mount path beyond the frame limit: the message cannot be delivered.
  TmpfsXPCVolumeBackend backend(std::make_shared<LiveXPCTransport>(socket_, Seconds(5)));
  try {
    // The path alone is 70 * 1024 = 71680 bytes, and the failure is raised on the client's side,
    // before any reply is awaited.
    backend.create(Volume(Uuid::random(), {16, SizeUnit::MB}, "/" + std::string(70 * 1024, 'a')));
    ADD_FAILURE() << "the request must fail";
  } catch (const HelperError& error) {
    EXPECT_EQ(error, HelperError::transportFailure("Connection to the helper failed: helper message too long"));
  }
  // A path that is not UTF-8 cannot be written into the frame.
  try {
    // 0xE9 opens a three-byte UTF-8 sequence, but the string ends right there.
    backend.create(Volume(Uuid::random(), {16, SizeUnit::MB}, dir_ + "/caf\xe9"));
    ADD_FAILURE() << "the request must fail";
  } catch (const HelperError& error) {
    EXPECT_EQ(error, HelperError::transportFailure("Connection to the helper failed: the request is not valid UTF-8"));
  }
  // Connected, but nothing could be sent.
  EXPECT_TRUE(HelperDaemonFixture::waitFor([&] { return server.finished == 2; }));
}

TEST_F(TransportSocket, ClientsReachTheSocketNamedByTheEnvironment) {
  ScriptedServer server(socket_, [](ScriptedServer&, int connection) {
    (void)ScriptedServer::readRequest(connection);
    ScriptedServer::sendFrame(connection, nlohmann::json::object());
  });
  ::setenv("TOLVANE_HELPER_SOCKET", socket_.c_str(), 1);
  // Building the transport only picks up the path and does not connect, which is why the count
  // below is 1. The checks here are EXPECTs, so a failure still reaches the unsetenv and later
  // tests do not inherit the variable.
  EXPECT_EQ(LiveXPCTransport::toHelper(Seconds(5)).socketPath(), socket_);
  EXPECT_TRUE(HelperLivenessProbe::live().probe(Seconds(5)));
  ::unsetenv("TOLVANE_HELPER_SOCKET");
  EXPECT_EQ(server.connections, 1);
}

}  // namespace
}  // namespace tolvane::test
