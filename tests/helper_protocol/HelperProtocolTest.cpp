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
    EXPECT_EQ(decodeMountRequest(nlohmann::json::parse(c.json)), c.expected) << c.json;
  }
}

TEST(HelperRequestCoding, EveryOperationRoundTrips) {
  const HelperRequest requests[] = {
      HelperRequest::mount(MountRequest(1024, "/home/ann/RAM", "RAM", true)),
      HelperRequest::unmount("/home/ann/RAM"),
      HelperRequest::ping(),
      HelperRequest::probeFullDiskAccess(),
      HelperRequest::installCommandLineLauncher(),
  };
  for (const auto& request : requests) {
    const auto encoded = encodeHelperRequest(request);
    EXPECT_EQ(encoded["operation"], operationName(request.operation));
    const auto decoded = decodeHelperRequest(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(decoded->operation, request.operation);
    EXPECT_EQ(decoded->mountRequest, request.mountRequest);
    EXPECT_EQ(decoded->mountPath, request.mountPath);
  }
  EXPECT_EQ(encodeHelperRequest(HelperRequest::mount(MountRequest(64, "/x", "X", false))),
            nlohmann::json::parse(
                R"({"operation":"mount","request":{"sizeInMB":64,"mountPath":"/x","volumeName":"X","nobrowse":false}})"));
}

TEST(HelperRequestCoding, UndecodableRequestsGiveNone) {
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
  EXPECT_TRUE(encodeMountReply(MountReply::success("/a"))["message"].is_null());

  const CodeReply codeReplies[] = {CodeReply::success(), CodeReply::failure(HelperErrorCode::failed, "no")};
  for (const auto& reply : codeReplies) EXPECT_EQ(decodeCodeReply(encodeCodeReply(reply)), reply);

  const FullDiskAccessReply probes[] = {{true, std::nullopt}, {false, std::nullopt}, {false, "unreachable"}};
  for (const auto& reply : probes) EXPECT_EQ(decodeFullDiskAccessReply(encodeFullDiskAccessReply(reply)), reply);

  EXPECT_NO_THROW(decodePingReply(encodePingReply()));
  EXPECT_THROW((void)decodeCodeReply(nlohmann::json::parse(R"({"code":"0"})")), JsonShapeError);
  EXPECT_THROW((void)decodeFullDiskAccessReply(nlohmann::json::parse(R"({"message":null})")), JsonShapeError);
}

TEST(HelperErrorCodeTest, OnlyZeroToThreeAreCodes) {
  EXPECT_EQ(helperErrorCodeFrom(0), HelperErrorCode::success);
  EXPECT_EQ(helperErrorCodeFrom(3), HelperErrorCode::reservedLocation);
  EXPECT_FALSE(helperErrorCodeFrom(4));
  EXPECT_FALSE(helperErrorCodeFrom(-1));
}

TEST(HelperIdentityTest, NamesAndSocketPath) {
  EXPECT_EQ(HelperIdentity::serviceUnitName(), "com.marbleth.tolvane.helper.service");
  EXPECT_EQ(HelperIdentity::defaultSocketPath(), "/run/tolvane/helper.sock");
  ::setenv("TOLVANE_HELPER_SOCKET", "/tmp/test-helper.sock", 1);
  EXPECT_EQ(HelperIdentity::clientSocketPath(), "/tmp/test-helper.sock");
  ::setenv("TOLVANE_HELPER_SOCKET", "", 1);
  EXPECT_EQ(HelperIdentity::clientSocketPath(), "/run/tolvane/helper.sock");
  ::unsetenv("TOLVANE_HELPER_SOCKET");
  for (const auto& program : HelperIdentity::installedClientExecutables()) EXPECT_EQ(program.front(), '/');
}

}  // namespace
}  // namespace tolvane
