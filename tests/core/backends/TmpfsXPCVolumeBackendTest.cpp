/*
 * Tests the client side of the helper protocol without a running helper. TmpfsXPCVolumeBackend
 * turns a Volume into a request and hands it to an XPCTransport; FakeTransport records that
 * request as JSON and answers with the next queued reply or error, which the backend turns into a
 * return value or a HelperError. Replies have to be queued before the calls and in their order,
 * whatever the operation. The tests at the end fix the exact texts shown for transport problems.
 */
#include "helper_protocol/LiveXPCTransport.h"
#include "core/mounting/TmpfsXPCVolumeBackend.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <variant>

namespace tolvane {
namespace {

// Records the requests and answers each with the next queued reply or transport error.
class FakeTransport final : public XPCTransport {
 public:
  // Replies and errors share one queue, so their order relative to each other is kept as well.
  void reply(nlohmann::json object) { answers_.emplace_back(std::move(object)); }
  void fail(HelperError error) { answers_.emplace_back(std::move(error)); }

  // The interface declares this method const, which is why the members it changes are mutable. One
  // lock covers both recording and answering, so a request and its answer stay paired.
  [[nodiscard]] nlohmann::json exchange(const HelperRequest& request) const override {
    std::lock_guard guard(mutex_);
    // Recorded before the queue is looked at, so a request is listed even when the exchange ends
    // in an exception.
    requests.push_back(encodeHelperRequest(request));
    // Not a HelperError, so the handlers in these tests do not catch it and a call that was not
    // planned for fails the test.
    if (answers_.empty()) throw std::logic_error("no answer queued");
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    if (auto* error = std::get_if<HelperError>(&answer)) throw *error;
    return std::get<nlohmann::json>(std::move(answer));
  }

  // Read by the tests without the lock, which is fine once the calls that fill it have returned.
  mutable std::vector<nlohmann::json> requests;

 private:
  mutable std::mutex mutex_;
  mutable std::deque<std::variant<nlohmann::json, HelperError>> answers_;
};

// Without a name the volume goes by the last part of its path, as "/home/u/Big" is sent as "Big"
// in the first test.
Volume xpcVolumeAt(const std::string& path, VolumeSize size = {512, SizeUnit::MB},
                std::optional<std::string> name = std::nullopt, bool nobrowse = false) {
  VolumeOptions options;
  options.nobrowse = nobrowse;
  return Volume(Uuid::random(), size, path, std::move(name), options);
}

// A missing path or message is sent as an explicit null; the key itself stays in the reply.
nlohmann::json mountReply(std::optional<std::string> path, int code, std::optional<std::string> message) {
  return {{"mountedPath", path ? nlohmann::json(*path) : nlohmann::json(nullptr)},
          {"code", code},
          {"message", message ? nlohmann::json(*message) : nlohmann::json(nullptr)}};
}

struct XpcFixture {
  // Must be declared before backend: members are initialized in the order of declaration, and
  // backend is built from this pointer.
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  TmpfsXPCVolumeBackend backend{transport};
};

// The protocol carries sizes in megabytes only, so 2 GB has to arrive as 2 * 1024 = 2048, while
// 512 MB stays 512.
TEST(TmpfsXPCVolumeBackend, MountRequestCarriesMegabytesNameAndHiddenFlag) {
  XpcFixture f;
  f.transport->reply(mountReply("/home/u/Big", 0, std::nullopt));
  f.transport->reply(mountReply("/home/u/Small", 0, std::nullopt));
  f.backend.create(xpcVolumeAt("/home/u/Big", {2, SizeUnit::GB}, std::nullopt, true));
  f.backend.create(xpcVolumeAt("/home/u/Small", {512, SizeUnit::MB}, "Scratch"));
  ASSERT_EQ(f.transport->requests.size(), 2u);
  EXPECT_EQ(f.transport->requests[0],
            (nlohmann::json{{"operation", "mount"},
                            {"request",
                             {{"sizeInMB", 2048}, {"mountPath", "/home/u/Big"}, {"volumeName", "Big"}, {"nobrowse", true}}}}));
  EXPECT_EQ(f.transport->requests[1]["request"]["sizeInMB"], 512);
  EXPECT_EQ(f.transport->requests[1]["request"]["volumeName"], "Scratch");
  EXPECT_EQ(f.transport->requests[1]["request"]["nobrowse"], false);
}

// One volume object serves both calls, so any difference between the two requests would come from
// the operation; the helper cannot tell a remount from a first mount.
TEST(TmpfsXPCVolumeBackend, CreateAndRemountSendTheSameRequest) {
  XpcFixture f;
  f.transport->reply(mountReply("/home/u/V", 0, std::nullopt));
  f.transport->reply(mountReply("/home/u/V", 0, std::nullopt));
  const auto volume = xpcVolumeAt("/home/u/V");
  f.backend.create(volume);
  f.backend.remount(volume);
  ASSERT_EQ(f.transport->requests.size(), 2u);
  EXPECT_EQ(f.transport->requests[0], f.transport->requests[1]);
}

// The unmount that names the file system it mounted sends it; the plain one sends none.
TEST(TmpfsXPCVolumeBackend, AnUnmountNamingAFileSystemSendsIt) {
  XpcFixture f;
  f.transport->reply({{"code", 0}, {"message", nullptr}});
  f.transport->reply({{"code", 0}, {"message", nullptr}});
  // The four values differ from each other, so two swapped fields would show in the comparison
  // below.
  const platform::FileSystemIdentity mounted{
      .device = 51, .bornSeconds = 1700000000, .bornNanoseconds = 5, .mountId = 812};
  f.backend.unmount(xpcVolumeAt("/home/u/V"), mounted);
  f.backend.unmount(xpcVolumeAt("/home/u/V"));
  ASSERT_EQ(f.transport->requests.size(), 2u);
  EXPECT_EQ(
      f.transport->requests[0],
      (nlohmann::json{
          {"operation", "unmount"},
          {"mountPath", "/home/u/V"},
          {"fileSystem", {{"device", 51}, {"bornSeconds", 1700000000}, {"bornNanoseconds", 5}, {"mountId", 812}}}}));
  // Comparing the whole object shows that the fileSystem key is absent, not present with a null
  // value.
  EXPECT_EQ(f.transport->requests[1], (nlohmann::json{{"operation", "unmount"}, {"mountPath", "/home/u/V"}}));
}

// Mount and unmount replies read the same way: a message means failure, its code picks the case.
TEST(TmpfsXPCVolumeBackend, RepliesMapToTheirErrors) {
  struct Case {
    std::optional<std::string> path;
    int code;
    std::optional<std::string> message;
    std::optional<HelperError> expected;
  };
  // The message alone decides between success and failure: code 0 with a message still throws, and
  // code 1 without one returns. The code then picks the case, 2 for fullDiskAccessRequired and 3
  // for reservedLocation; any other in the table, such as the unknown 7, gives helperRefused.
  const std::vector<Case> cases = {
      {.path = std::nullopt, .code = 1, .message = "M", .expected = HelperError::helperRefused("M")},
      {.path = std::nullopt, .code = 2, .message = "M", .expected = HelperError::fullDiskAccessRequired("M")},
      {.path = std::nullopt, .code = 3, .message = "M", .expected = HelperError::reservedLocation("M")},
      {.path = "/home/u/V", .code = 0, .message = "M", .expected = HelperError::helperRefused("M")},
      {.path = std::nullopt, .code = 7, .message = "M", .expected = HelperError::helperRefused("M")},
      {.path = "/home/u/V", .code = 0, .message = std::nullopt, .expected = std::nullopt},
      {.path = std::nullopt, .code = 1, .message = std::nullopt, .expected = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(mountReply(c.path, c.code, c.message).dump());
    XpcFixture f;
    f.transport->reply(mountReply(c.path, c.code, c.message));
    // The second answer is for the unmount, whose reply has no mountedPath.
    f.transport->reply({{"code", c.code}, {"message", c.message ? nlohmann::json(*c.message) : nlohmann::json(nullptr)}});
    // Operation 0 uses up the mount reply and operation 1 the unmount reply, so this order must
    // match the queue.
    for (int operation = 0; operation < 2; ++operation) {
      try {
        if (operation == 0) {
          f.backend.remount(xpcVolumeAt("/home/u/V"));
        } else {
          f.backend.unmount(xpcVolumeAt("/home/u/V"));
        }
        // Reached only when the call returned, which is right only if no error is expected.
        EXPECT_FALSE(c.expected) << "operation " << operation << " returned";
      } catch (const HelperError& error) {
        // An ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(c.expected) << error.what();
        EXPECT_EQ(error, *c.expected);
      }
    }
    EXPECT_EQ(f.transport->requests.at(1), (nlohmann::json{{"operation", "unmount"}, {"mountPath", "/home/u/V"}}));
  }
}

// As with mounts, a message means failure. The third reply also says granted false, yet it must
// throw instead of returning false: the helper could not find out, which is not the same as being
// denied.
TEST(TmpfsXPCVolumeBackend, FullDiskAccessReplies) {
  XpcFixture f;
  f.transport->reply({{"granted", false}, {"message", nullptr}});
  f.transport->reply({{"granted", true}, {"message", nullptr}});
  f.transport->reply({{"granted", false}, {"message", "Root access probe could not reach any sentinel path."}});
  EXPECT_FALSE(f.backend.probeFullDiskAccess());
  EXPECT_TRUE(f.backend.probeFullDiskAccess());
  try {
    (void)f.backend.probeFullDiskAccess();
    ADD_FAILURE() << "a reply with a message must throw";
  } catch (const HelperError& error) {
    EXPECT_EQ(error, HelperError::transportFailure("Root access probe could not reach any sentinel path."));
  }
  EXPECT_EQ(f.transport->requests.at(0), (nlohmann::json{{"operation", "probeFullDiskAccess"}}));
}

// An error from the transport passes through with its own text. A reply with a field of the wrong
// type, here a string for the code or for granted, becomes a transportFailure with the
// malformed-reply text, so no JSON exception reaches the caller.
TEST(TmpfsXPCVolumeBackend, TransportFailuresAndUnreadableRepliesAreTransportFailures) {
  XpcFixture f;
  f.transport->fail(HelperError::transportFailure(LiveXPCTransport::unavailableMessage()));
  f.transport->reply({{"mountedPath", nullptr}, {"code", "zero"}, {"message", nullptr}});
  f.transport->reply({{"granted", "yes"}});
  const auto expectFailure = [&](auto&& operation, const std::string& text) {
    try {
      operation();
      ADD_FAILURE() << "expected " << text;
    } catch (const HelperError& error) {
      EXPECT_EQ(error, HelperError::transportFailure(text));
    }
  };
  // The calls follow the order of the queue: first the transport's error, then the bad mount
  // reply, then the bad probe reply.
  expectFailure([&] { f.backend.create(xpcVolumeAt("/home/u/V")); }, LiveXPCTransport::unavailableMessage());
  expectFailure([&] { f.backend.create(xpcVolumeAt("/home/u/V")); }, std::string(XPCTransport::kMalformedReplyMessage));
  expectFailure([&] { (void)f.backend.probeFullDiskAccess(); }, std::string(XPCTransport::kMalformedReplyMessage));
}

// Fractions are cut off, not rounded: 1.9 seconds reads as 1 and 0.25 as 0.
TEST(LiveXPCTransportTexts, TimeOutTextCarriesWholeSeconds) {
  const std::string tail =
      "s. The helper may be hung or crash-looping on launch. Check journalctl -u com.marbleth.tolvane.helper for a "
      "crash report from \"TolvaneHelper\" and restart it: sudo systemctl restart com.marbleth.tolvane.helper.";
  EXPECT_EQ(LiveXPCTransport::timeoutMessage(std::chrono::seconds(30)), "Helper did not respond within 30" + tail);
  EXPECT_EQ(LiveXPCTransport::timeoutMessage(std::chrono::duration<double>(1.9)), "Helper did not respond within 1" + tail);
  EXPECT_EQ(LiveXPCTransport::timeoutMessage(std::chrono::duration<double>(0.25)), "Helper did not respond within 0" + tail);
}

// These sentences hold commands a user is meant to copy, with the name of the systemd unit in
// them, so renaming the unit means changing the texts and this test together.
TEST(LiveXPCTransportTexts, FixedTexts) {
  EXPECT_EQ(LiveXPCTransport::unavailableMessage(),
            "Helper tool unavailable. Check that it is enabled and running: systemctl status "
            "com.marbleth.tolvane.helper.");
  EXPECT_EQ(LiveXPCTransport::notRespondingMessage(),
            "Helper tool not responding. It may have crashed: journalctl -u com.marbleth.tolvane.helper.");
  // The system's reason is appended as it is, with no full stop added.
  EXPECT_EQ(LiveXPCTransport::connectionFailedMessage("Broken pipe"), "Connection to the helper failed: Broken pipe");
  EXPECT_EQ(XPCTransport::kMalformedReplyMessage,
            "The helper sent a reply Tolvane cannot read: it may belong to another version of Tolvane. Restart it: "
            "sudo systemctl restart com.marbleth.tolvane.helper.");
}

}  // namespace
}  // namespace tolvane
