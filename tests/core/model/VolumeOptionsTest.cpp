/*
 * Checks how volume options travel between JSON and memory. Decoding starts from defaults and
 * accepts legacy keys beside the current ones, converting their meaning. Encoding writes current
 * keys alone, so one decode and encode migrates stored options. A value of the wrong type is an
 * error, not a silent return to the default.
 */
#include "core/model/VolumeOptions.h"
#include "util/StrictJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using nlohmann::json;

// Takes a plain function pointer, so the lambdas passed in can't capture anything; the conversion
// settles their auto& parameter as VolumeOptions&.
VolumeOptions withChanges(void (*change)(VolumeOptions&)) {
  VolumeOptions options;
  change(options);
  return options;
}

TEST(VolumeOptions, DecodesCurrentAndLegacyKeys) {
  struct Case {
    const char* json;
    VolumeOptions expected;
  };
  // Where several keys set one option, the order is fixed: syncEnabled, then persistenceEnabled,
  // then syncChangesOnMountUnmount. disableFSEvents has the opposite sense of fsEventsEnabled and
  // yields to it. For the comparison method, persistenceFileComparisonMethod goes before
  // syncUseChecksum, and syncUpdateModtimeOnDestination, where false means checksum, has no say
  // once syncUseChecksum is present.
  const Case cases[] = {
      {.json = R"({})", .expected = VolumeOptions{}},
      {.json = R"({"persistenceEnabled": false})", .expected = withChanges([](auto& o) { o.syncEnabled = false; })},
      {.json = R"({"syncEnabled": true, "persistenceEnabled": false})", .expected = VolumeOptions{}},
      {.json = R"({"syncChangesOnMountUnmount": false})",
       .expected = withChanges([](auto& o) { o.syncEnabled = false; })},
      {.json = R"({"persistenceEnabled": true, "syncChangesOnMountUnmount": false})", .expected = VolumeOptions{}},
      {.json = R"({"disableFSEvents": true})", .expected = withChanges([](auto& o) { o.fsEventsEnabled = false; })},
      {.json = R"({"disableFSEvents": false})", .expected = VolumeOptions{}},
      {.json = R"({"fsEventsEnabled": true, "disableFSEvents": true})", .expected = VolumeOptions{}},
      {.json = R"({"syncUseChecksum": true})",
       .expected = withChanges([](auto& o) { o.persistenceFileComparisonMethod = FileComparisonMethod::checksum; })},
      {.json = R"({"syncUseChecksum": false, "syncUpdateModtimeOnDestination": false})", .expected = VolumeOptions{}},
      {.json = R"({"syncUpdateModtimeOnDestination": false})",
       .expected = withChanges([](auto& o) { o.persistenceFileComparisonMethod = FileComparisonMethod::checksum; })},
      {.json = R"({"syncUpdateModtimeOnDestination": true})", .expected = VolumeOptions{}},
      {.json = R"({"persistenceFileComparisonMethod": "sizeAndModTime", "syncUseChecksum": true})",
       .expected = VolumeOptions{}},
      {.json = R"({"mountAtLaunch": false, "nobrowse": false, "periodicSyncEnabled": true,
           "periodicSyncIntervalMinutes": 0})",
       .expected = withChanges([](auto& o) {
         o.mountAtLaunch = false;
         o.nobrowse = false;
         o.periodicSyncEnabled = true;
         o.periodicSyncIntervalMinutes = 0;  // no range check
       })},
      {.json = R"({"remoteStorage": {"descriptorId": "s3", "remoteName": "r1", "fieldValues": {"bucket": "b"}}})",
       .expected = withChanges([](auto& o) {
         // A remoteStorage object without a useRemoteStorage key turns remote storage on.
         o.useRemoteStorage = true;
         o.remoteStorage = RemoteVolumeConfiguration{"s3", "r1", {{"bucket", "b"}}};
       })},
      {.json = R"({"useRemoteStorage": false,
           "remoteStorage": {"descriptorId": "s3", "remoteName": "r1", "fieldValues": {}}})",
       .expected = withChanges([](auto& o) {
         // An explicit false wins over that, yet the configuration is kept, so remote storage can
         // be turned on again without entering it anew.
         o.remoteStorage = RemoteVolumeConfiguration{"s3", "r1", {}};
       })},
      {.json = R"({"remoteStorage": null})", .expected = VolumeOptions{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VolumeOptions::fromJson(json::parse(c.json)), c.expected) << c.json;
  }
}

TEST(VolumeOptions, ReencodingWritesOnlyCurrentKeysWithMigratedValues) {
  const auto decoded = VolumeOptions::fromJson(json::parse(
      R"({"persistenceEnabled": false, "disableFSEvents": true, "syncUseChecksum": true,
          "syncUpdateModtimeOnDestination": true, "syncChangesOnMountUnmount": true})"));
  // syncEnabled is false because persistenceEnabled outranks syncChangesOnMountUnmount, which says
  // true. The whole object is compared, so a leftover legacy key fails the check just as a missing
  // current one does.
  EXPECT_EQ(decoded.toJson(), json::parse(R"({
      "mountAtLaunch": true, "syncEnabled": false, "nobrowse": true, "fsEventsEnabled": false,
      "periodicSyncEnabled": false, "periodicSyncIntervalMinutes": 15,
      "persistenceFileComparisonMethod": "checksum", "useRemoteStorage": false})"));
  EXPECT_EQ(VolumeOptions::fromJson(decoded.toJson()), decoded);
}

TEST(VolumeOptions, RemoteStorageIsWrittenOnlyWhenPresentAndRoundTrips) {
  VolumeOptions options;
  EXPECT_FALSE(options.toJson().contains("remoteStorage"));
  options.useRemoteStorage = true;
  options.remoteStorage = RemoteVolumeConfiguration{"aws", "tolvane-x", {{"bucket", "b"}, {"path", "p/q"}, {"region", ""}}};
  // The encoded value is const, so operator[] can't create a missing key and the ones read below
  // must exist.
  const auto encoded = options.toJson();
  EXPECT_EQ(encoded["remoteStorage"]["fieldValues"]["path"], "p/q");
  EXPECT_EQ(VolumeOptions::fromJson(encoded), options);
  EXPECT_EQ(options.remoteStorage->bucket(), "b");
  EXPECT_EQ(options.remoteStorage->path(), "p/q");
  EXPECT_EQ(RemoteVolumeConfiguration{}.bucket(), "");
}

TEST(VolumeOptions, WrongTypesAndUnknownMethodsAreErrors) {
  // Numbers don't pass for booleans, and 15.7 is refused rather than cut to 15.
  // 9223372036854775808.0 is 2^63, one more than the largest int64_t. Legacy keys are held to
  // their types as well, and a remoteStorage object must have its fieldValues.
  const char* cases[] = {
      R"({"nobrowse": "yes"})",
      R"({"mountAtLaunch": 1})",
      R"({"persistenceEnabled": "false"})",
      R"({"disableFSEvents": 0})",
      R"({"periodicSyncIntervalMinutes": 15.7})",
      R"({"periodicSyncIntervalMinutes": "15"})",
      R"({"periodicSyncIntervalMinutes": 1e30})",
      R"({"periodicSyncIntervalMinutes": -1e30})",
      R"({"periodicSyncIntervalMinutes": 9223372036854775808.0})",
      R"({"persistenceFileComparisonMethod": "Checksum"})",
      R"({"persistenceFileComparisonMethod": 1})",
      R"({"syncUseChecksum": "true"})",
      R"({"remoteStorage": {"descriptorId": "s3", "remoteName": "r"}})",
      R"({"remoteStorage": {"descriptorId": "s3", "remoteName": "r", "fieldValues": {"bucket": 1}}})",
      R"({"remoteStorage": "s3"})",
      R"([])",
  };
  for (const auto* text : cases) {
    // The texts are all valid JSON, so the expected exception comes from fromJson and not from the
    // parser.
    EXPECT_THROW((void)VolumeOptions::fromJson(json::parse(text)), JsonShapeError) << text;
  }
}

TEST(VolumeOptions, DictionaryCarriesTheCurrentKeys) {
  VolumeOptions options;
  options.periodicSyncEnabled = true;
  const auto dictionary = options.toDictionary();
  // Ends the test when there is no dictionary, since the lines below dereference it.
  ASSERT_TRUE(dictionary);
  EXPECT_EQ((*dictionary)["periodicSyncEnabled"], true);
  EXPECT_EQ((*dictionary)["persistenceFileComparisonMethod"], "sizeAndModTime");
  // Eight keys are written when there is no remoteStorage. A new key that is written by default
  // changes this count and the literal in the re-encoding test.
  EXPECT_EQ(dictionary->size(), 8u);
}

}  // namespace
}  // namespace tolvane
