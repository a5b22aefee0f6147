/*
 * Pins the JSON form of the messages between client and helper, along with the error codes and
 * names both sides share. Requests and replies are encoded, compared with literal JSON in places
 * and decoded again, so a change to a key shows up here. A request that cannot be understood
 * decodes to none, while a reply of the wrong shape throws JsonShapeError. The identity test sets
 * and clears an environment variable of the whole process.
 */
#include "helper_protocol/HelperErrorCode.h"
#include "helper_protocol/HelperIdentity.h"
#include "helper_protocol/HelperProtocol.h"
#include "util/StrictJson.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tolvane {
namespace {

TEST(MountRequestDecoding, MissingAndMistypedKeys) {
  struct Case {
    const char* json;
    std::optional<MountRequest> expected;
  };
  // A missing size reads as 0 and a missing nobrowse as false, but the path and the name are
  // required. A key that is present with the wrong type spoils the whole request, even an optional
  // one. Numbers are neither rounded nor clamped: 6.5 is no whole number and 1e30 is beyond the
  // integer range.
  const Case cases[] = {
      {.json = R"({"sizeInMB":512,"mountPath":"/a","volumeName":"A","nobrowse":true})",
       .expected = MountRequest(512, "/a", "A", true)},
      {.json = R"({"mountPath":"/a","volumeName":"A","nobrowse":true})", .expected = MountRequest(0, "/a", "A", true)},
      {.json = R"({"sizeInMB":64,"mountPath":"/a","volumeName":"A"})", .expected = MountRequest(64, "/a", "A", false)},
      {.json = R"({"sizeInMB":64,"volumeName":"A"})", .expected = std::nullopt},
      {.json = R"({"sizeInMB":64,"mountPath":"/a"})", .expected = std::nullopt},
      {.json = R"({"sizeInMB":64,"mountPath":7,"volumeName":"A"})", .expected = std::nullopt},
      {.json = R"({"sizeInMB":64,"mountPath":"/a","volumeName":["A"]})", .expected = std::nullopt},
      {.json = R"({"sizeInMB":"64","mountPath":"/a","volumeName":"A"})", .expected = std::nullopt},
      {.json = R"({"sizeInMB":6.5,"mountPath":"/a","volumeName":"A"})", .expected = std::nullopt},
      {.json = R"({"sizeInMB":1e30,"mountPath":"/a","volumeName":"A"})", .expected = std::nullopt},
      {.json = R"({"sizeInMB":-1e30,"mountPath":"/a","volumeName":"A"})", .expected = std::nullopt},
      {.json = R"({"sizeInMB":64,"mountPath":"/a","volumeName":"A","nobrowse":"yes"})", .expected = std::nullopt},
  };
  for (const auto& c : cases) {
    // The text itself is valid JSON in each case, so a result of none comes from the decoder's
    // checks and not from the parser.
    EXPECT_EQ(decodeMountRequest(nlohmann::json::parse(c.json)), c.expected) << c.json;
  }
}

TEST(HelperRequestCoding, EveryOperationRoundTrips) {
  // Holds one request for each factory, so a new operation needs a line here to be covered.
  const HelperRequest requests[] = {
      HelperRequest::mount(MountRequest(1024, "/home/ann/RAM", "RAM", true)),
      HelperRequest::unmount("/home/ann/RAM"),
      HelperRequest::ping(),
      HelperRequest::probeFullDiskAccess(),
      HelperRequest::installCommandLineLauncher(),
  };
  for (const auto& request : requests) {
    const auto encoded = encodeHelperRequest(request);
    // The round trip alone would pass if encoder and decoder agreed on a wrong name, so the
    // encoded name is also held against operationName.
    EXPECT_EQ(encoded["operation"], operationName(request.operation));
    const auto decoded = decodeHelperRequest(encoded);
    // Stops here because the lines below dereference the result.
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(decoded->operation, request.operation);
    EXPECT_EQ(decoded->mountRequest, request.mountRequest);
    EXPECT_EQ(decoded->mountPath, request.mountPath);
  }
  // Literal JSON fixes the key names and the nesting under "request", which a client and a helper
  // from different builds both depend on.
  EXPECT_EQ(encodeHelperRequest(HelperRequest::mount(MountRequest(64, "/x", "X", false))),
            nlohmann::json::parse(
                R"({"operation":"mount","request":{"sizeInMB":64,"mountPath":"/x","volumeName":"X","nobrowse":false}})"));
}

// An unmount may name the file system the client mounted; a request without one (an older
// client's) reads as before.
TEST(HelperRequestCoding, AnUnmountCarriesTheFileSystemItNames) {
  // Values at the edges. The device and the mount id, 2^63, do not fit a signed 64-bit integer and
  // would lose digits as a double, so they must stay unsigned throughout. 999,999,999 is the
  // largest nanosecond count accepted.
  const platform::FileSystemIdentity born{
      .device = 0xffff'ffff'ffff'fff0ULL, .bornSeconds = -5, .bornNanoseconds = 999'999'999, .mountId = 1ULL << 63};
  // A file system without a birth time: the seconds are absent while the other fields still count.
  const platform::FileSystemIdentity unborn{
      .device = 42, .bornSeconds = std::nullopt, .bornNanoseconds = 0, .mountId = 7};
  for (const auto& expected :
       {std::optional(born), std::optional(unborn), std::optional<platform::FileSystemIdentity>()}) {
    const auto encoded = encodeHelperRequest(HelperRequest::unmount("/home/ann/RAM", expected));
    // Without an identity the key is left out entirely, so the request looks just like one that
    // never knew the field.
    EXPECT_EQ(encoded.contains("fileSystem"), expected.has_value()) << encoded;
    const auto decoded = decodeHelperRequest(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(decoded->mountPath, "/home/ann/RAM");
    EXPECT_EQ(decoded->expectedFileSystem, expected) << encoded;
  }
  // An absent birth time travels as an explicit null inside the object, so its key is still there;
  // leaving out device, nanoseconds or mount id makes the object invalid.
  EXPECT_EQ(encodeHelperRequest(HelperRequest::unmount("/x", unborn)),
            nlohmann::json::parse(R"({"operation":"unmount","mountPath":"/x","fileSystem":)"
                                  R"({"device":42,"bornSeconds":null,"bornNanoseconds":0,"mountId":7}})"));
  const auto old = decodeHelperRequest(nlohmann::json::parse(R"({"operation":"unmount","mountPath":"/x"})"));
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->expectedFileSystem);
  // A null in place of the whole object reads the same as no key, in contrast to the malformed
  // objects of the next test.
  const auto null =
      decodeHelperRequest(nlohmann::json::parse(R"({"operation":"unmount","mountPath":"/x","fileSystem":null})"));
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->expectedFileSystem);
  // Only an unmount carries one.
  EXPECT_FALSE(encodeHelperRequest(HelperRequest::ping()).contains("fileSystem"));
}

TEST(HelperRequestCoding, AMalformedFileSystemMakesTheRequestUndecodable) {
  const std::string valid = R"("device":1,"bornSeconds":2,"bornNanoseconds":3,"mountId":4)";
  // Covers wrong containers, missing keys, wrong types and values out of range.
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, and
  // 1,000,000,000 nanoseconds would be a full second. A null is accepted for the birth seconds but
  // not for the device.
  const std::string cases[] = {
      R"("x")",
      R"([1,2,3,4])",
      R"({})",
      R"({"bornSeconds":2,"bornNanoseconds":3,"mountId":4})",
      R"({"device":1,"bornSeconds":2,"mountId":4})",
      R"({"device":1,"bornSeconds":2,"bornNanoseconds":3})",
      R"({"device":-1,"bornSeconds":2,"bornNanoseconds":3,"mountId":4})",
      R"({"device":"1","bornSeconds":2,"bornNanoseconds":3,"mountId":4})",
      R"({"device":1.5,"bornSeconds":2,"bornNanoseconds":3,"mountId":4})",
      R"({"device":1e30,"bornSeconds":2,"bornNanoseconds":3,"mountId":4})",
      R"({"device":18446744073709551616,"bornSeconds":2,"bornNanoseconds":3,"mountId":4})",
      R"({"device":null,"bornSeconds":2,"bornNanoseconds":3,"mountId":4})",
      R"({"device":1,"bornSeconds":"2","bornNanoseconds":3,"mountId":4})",
      R"({"device":1,"bornSeconds":2.5,"bornNanoseconds":3,"mountId":4})",
      R"({"device":1,"bornSeconds":2,"bornNanoseconds":1000000000,"mountId":4})",
      R"({"device":1,"bornSeconds":2,"bornNanoseconds":-3,"mountId":4})",
      R"({"device":1,"bornSeconds":2,"bornNanoseconds":3,"mountId":true})",
      R"({"device":1,"bornSeconds":2,"bornNanoseconds":3,"mountId":{}})",
  };
  // The control: the same request around a good object decodes, so the refusals below come from
  // the file system part alone.
  ASSERT_TRUE(decodeHelperRequest(
      nlohmann::json::parse(R"({"operation":"unmount","mountPath":"/x","fileSystem":{)" + valid + "}}")));
  for (const auto& fileSystem : cases) {
    const std::string text = R"({"operation":"unmount","mountPath":"/x","fileSystem":)" + fileSystem + "}";
    // The whole request is refused instead of decoding without an identity. Otherwise a damaged
    // one would look like an unmount that names no file system, and the caller's condition would
    // be lost without notice.
    EXPECT_FALSE(decodeHelperRequest(nlohmann::json::parse(text))) << text;
  }
}

TEST(HelperRequestCoding, UndecodableRequestsGiveNone) {
  // The operation is missing, unknown or not a string, or what it needs is absent or of the wrong
  // type. None of these may throw, since the decoder reports by returning none.
  const char* cases[] = {
      R"({})",
      R"({"operation":"format"})",
      R"({"operation":7})",
      R"({"operation":"mount"})",
      R"({"operation":"mount","request":"x"})",
      R"({"operation":"mount","request":{"sizeInMB":64}})",
      R"({"operation":"unmount"})",
      R"({"operation":"unmount","mountPath":false})",
  };
  for (const char* text : cases) EXPECT_FALSE(decodeHelperRequest(nlohmann::json::parse(text))) << text;
}

TEST(HelperReplyCoding, RepliesKeepAbsentValuesAbsent) {
  const MountReply mountReplies[] = {MountReply::success("/a"),
                                     MountReply::failure(HelperErrorCode::reservedLocation, "reserved")};
  for (const auto& reply : mountReplies) EXPECT_EQ(decodeMountReply(encodeMountReply(reply)), reply);
  // A success has no text, and that reads as null in the JSON, not as an empty string.
  EXPECT_TRUE(encodeMountReply(MountReply::success("/a"))["message"].is_null());

  const CodeReply codeReplies[] = {CodeReply::success(), CodeReply::failure(HelperErrorCode::failed, "no")};
  for (const auto& reply : codeReplies) EXPECT_EQ(decodeCodeReply(encodeCodeReply(reply)), reply);

  // Three outcomes: access, no access, and no access with a message saying why the question could
  // not be answered. The absent message must come back absent, or the second would turn into the
  // third.
  const FullDiskAccessReply probes[] = {{true, std::nullopt}, {false, std::nullopt}, {false, "unreachable"}};
  for (const auto& reply : probes) EXPECT_EQ(decodeFullDiskAccessReply(encodeFullDiskAccessReply(reply)), reply);

  // A ping reply carries nothing to compare, so decoding without an exception is the whole check.
  EXPECT_NO_THROW(decodePingReply(encodePingReply()));
  // The string "0" is not converted to the number 0; accepting it would read a badly formed reply
  // as success.
  EXPECT_THROW((void)decodeCodeReply(nlohmann::json::parse(R"({"code":"0"})")), JsonShapeError);
  // A null message is fine on its own; what makes this throw is the missing answer.
  EXPECT_THROW((void)decodeFullDiskAccessReply(nlohmann::json::parse(R"({"message":null})")), JsonShapeError);
}

TEST(HelperErrorCodeTest, OnlyZeroToThreeAreCodes) {
  EXPECT_EQ(helperErrorCodeFrom(0), HelperErrorCode::success);
  EXPECT_EQ(helperErrorCodeFrom(3), HelperErrorCode::reservedLocation);
  // The first values outside the range on either side give none, so an unknown number cannot pass
  // as a code.
  EXPECT_FALSE(helperErrorCodeFrom(4));
  EXPECT_FALSE(helperErrorCodeFrom(-1));
}

TEST(HelperIdentityTest, NamesAndSocketPath) {
  EXPECT_EQ(HelperIdentity::serviceUnitName(), "com.marbleth.tolvane.helper.service");
  EXPECT_EQ(HelperIdentity::defaultSocketPath(), "/run/tolvane/helper.sock");
  ::setenv("TOLVANE_HELPER_SOCKET", "/tmp/test-helper.sock", 1);
  // The variable is read on each call and not remembered, as the next calls in the same process
  // give a different path after it changes.
  EXPECT_EQ(HelperIdentity::clientSocketPath(), "/tmp/test-helper.sock");
  ::setenv("TOLVANE_HELPER_SOCKET", "", 1);
  // An empty value counts as not set. Clearing the variable afterwards keeps later tests in this
  // process on the default.
  EXPECT_EQ(HelperIdentity::clientSocketPath(), "/run/tolvane/helper.sock");
  ::unsetenv("TOLVANE_HELPER_SOCKET");
  // Absolute paths only, in line with the daemon's refusal of a relative --allow-client.
  for (const auto& program : HelperIdentity::installedClientExecutables()) EXPECT_EQ(program.front(), '/');
}

}  // namespace
}  // namespace tolvane
