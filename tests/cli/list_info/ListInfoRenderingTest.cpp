/*
 * Pins the exact text that the list and info commands produce by calling their static renderers on
 * volumes built in memory. Mount state and capacity are passed in as a probe, a flag and an
 * optional value, so the renderer cases need no mounted volume. Table cases compare whole strings,
 * which fixes column widths and row order as well as content. JSON cases compare the whole
 * document or parse it back to look at one key. The last case leaves the renderers and checks what
 * loading volumes gives when the repository cannot be opened.
 */
#include "cli/CLIDependencies.h"
#include "cli/InfoCommand.h"
#include "cli/ListCommand.h"
#include "core/persistence/SQLite3VolumeRepository.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace tolvane::cli {
namespace {

// The parse result is dereferenced unchecked, so uuid must be a well-formed literal. Leaving name
// empty makes the volume take its name from the last path component, as "/srv/cache" shows up as
// "cache" in the tables below.
Volume makeVolume(const char* uuid, VolumeSize size, const char* path, std::optional<std::string> name = std::nullopt,
                  VolumeOptions options = {}) {
  return Volume(*Uuid::parse(uuid), size, path, std::move(name), std::move(options));
}

const char* const kIdA = "11111111-1111-4111-8111-111111111111";
const char* const kIdB = "22222222-2222-4222-8222-222222222222";
const char* const kIdC = "33333333-3333-4333-8333-333333333333";

TEST(ListCommandTable, MountedOnlyByDefaultAllWithFlagInRepositoryOrder) {
  const std::vector<Volume> volumes{
      makeVolume(kIdA, {512, SizeUnit::MB}, "/srv/cache", std::string("Work Files")),
      makeVolume(kIdB, {2, SizeUnit::GB}, "/srv/build"),
      makeVolume(kIdC, {64, SizeUnit::MB}, "/srv/tmp"),
  };
  const std::set<std::string> mounted{"/srv/build", "/srv/tmp"};
  // Stands in for the system's mount table: a path counts as mounted exactly when it is in the set
  // above.
  const auto probe = [&](const std::string& path) { return mounted.count(path) > 0; };

  EXPECT_EQ(ListCommand::renderTable(volumes, false, probe),
            "URL          SIZE   STATE    MOUNT PATH\n"
            "ram://build  2 GB   mounted  /srv/build\n"
            "ram://tmp    64 MB  mounted  /srv/tmp");
  EXPECT_EQ(ListCommand::renderTable(volumes, true, probe),
            "URL                 SIZE    STATE      MOUNT PATH\n"
            "ram://Work%20Files  512 MB  unmounted  /srv/cache\n"
            "ram://build         2 GB    mounted    /srv/build\n"
            "ram://tmp           64 MB   mounted    /srv/tmp");
  // With no rows left the header is still printed, and the headings alone set the widths. An empty
  // repository gives the same text as one with nothing mounted.
  EXPECT_EQ(ListCommand::renderTable(volumes, false, [](const std::string&) { return false; }),
            "URL  SIZE  STATE  MOUNT PATH");
  EXPECT_EQ(ListCommand::renderTable({}, true, probe), "URL  SIZE  STATE  MOUNT PATH");
}

// useRemoteStorage is on in every result, so syncEnabled alone decides whether a test sees remote
// or local storage. The remote name "tolvane-x" appears in none of the expected outputs.
VolumeOptions remoteOptions(bool syncEnabled, std::string provider, std::map<std::string, std::string> fields) {
  VolumeOptions options;
  options.syncEnabled = syncEnabled;
  options.useRemoteStorage = true;
  options.remoteStorage = RemoteVolumeConfiguration{std::move(provider), "tolvane-x", std::move(fields)};
  return options;
}

TEST(InfoCommandJson, GoldenLocalUnmounted) {
  VolumeOptions options;
  options.periodicSyncEnabled = false;
  options.persistenceFileComparisonMethod = FileComparisonMethod::checksum;
  const Volume volume = makeVolume(kIdA, {2, SizeUnit::GB}, "/Users/x/Cache", std::nullopt, options);
  // The golden text fixes sorted keys, a space on both sides of the colon and slashes escaped as
  // \/. The size is also given in megabytes, 2 * 1024 = 2048. The sync interval is listed although
  // periodic sync is off, and a missing capacity drops its key instead of writing null.
  EXPECT_EQ(InfoCommand::renderJSON(volume, false, std::nullopt, true),
            R"({
  "mountPath" : "\/Users\/x\/Cache",
  "mounted" : false,
  "name" : "Cache",
  "options" : {
    "fsEventsEnabled" : true,
    "mountAtLaunch" : true,
    "nobrowse" : true,
    "periodicSyncEnabled" : false,
    "periodicSyncIntervalMinutes" : 15,
    "persistenceFileComparisonMethod" : "checksum",
    "syncEnabled" : true
  },
  "size" : "2 GB",
  "sizeInMB" : 2048,
  "storage" : {
    "location" : "local",
    "providerSettings" : {}
  },
  "url" : "ram:\/\/Cache"
})");
}

TEST(InfoCommandJson, GoldenRemoteMountedWithCapacity) {
  VolumeOptions options = remoteOptions(true, "aws-s3", {{"bucket", "b"}, {"path", ""}, {"region", "eu-west-1"}});
  // The quotes and the slash exercise two layers of escaping. In the URL the slash of the name
  // becomes %2F, so it cannot be taken for a path separator; JSON escaping is then applied to the
  // finished strings.
  const Volume volume = makeVolume(kIdB, {512, SizeUnit::MB}, "/srv/a \"q\"", std::string("A/B"), options);
  // The arguments are total and free bytes. Used is the difference, 536870912 - 402653184 =
  // 134217728, which is 25 percent of the total.
  const VolumeCapacity capacity(536870912, 402653184);
  EXPECT_EQ(InfoCommand::renderJSON(volume, true, capacity, true),
            R"({
  "capacity" : {
    "freeBytes" : 402653184,
    "percentUsed" : 25,
    "totalBytes" : 536870912,
    "usedBytes" : 134217728
  },
  "mountPath" : "\/srv\/a \"q\"",
  "mounted" : true,
  "name" : "A\/B",
  "options" : {
    "fsEventsEnabled" : true,
    "mountAtLaunch" : true,
    "nobrowse" : true,
    "periodicSyncEnabled" : false,
    "periodicSyncIntervalMinutes" : 15,
    "persistenceFileComparisonMethod" : "sizeAndModTime",
    "syncEnabled" : true
  },
  "size" : "512 MB",
  "sizeInMB" : 512,
  "storage" : {
    "location" : "remote",
    "provider" : "aws-s3",
    "providerSettings" : {
      "bucket" : "b",
      "path" : "",
      "region" : "eu-west-1"
    }
  },
  "url" : "ram:\/\/A%2FB"
})");
}

TEST(InfoCommandJson, RemoteConfiguredButSyncOffIsLocalAndFeatureOffDropsStorage) {
  const Volume volume = makeVolume(kIdA, {64, SizeUnit::MB}, "/srv/x", std::nullopt,
                                   remoteOptions(false, "aws-s3", {{"bucket", "b"}}));
  const nlohmann::json parsed = nlohmann::json::parse(InfoCommand::renderJSON(volume, false, std::nullopt, true));
  // A stored remote configuration counts only while sync is on. With sync off the volume reports
  // local storage, and the bucket must not leak into providerSettings.
  EXPECT_EQ(parsed["storage"], (nlohmann::json{{"location", "local"}, {"providerSettings", nlohmann::json::object()}}));
  // The last argument switches the storage section as a whole: when false, the key is absent, not
  // empty.
  const nlohmann::json withoutFeature = nlohmann::json::parse(InfoCommand::renderJSON(volume, false, std::nullopt, false));
  EXPECT_FALSE(withoutFeature.contains("storage"));
}

TEST(InfoCommandJson, ControlCharactersEscapedAndInvalidUtf8Refused) {
  EXPECT_EQ(InfoCommand::serializeSortedPretty(nlohmann::json("a\tb\x01\\ é")), R"("a\tb\u0001\\ é")");
  EXPECT_EQ(InfoCommand::serializeSortedPretty(nlohmann::json::array({1, true, nullptr})), "[\n  1,\n  true,\n  null\n]");
  // The byte 0xff cannot occur in valid UTF-8, so this path has no JSON form. Rendering must throw
  // instead of replacing the byte and reporting a path that does not exist.
  const Volume volume = makeVolume(kIdA, {64, SizeUnit::MB}, "/srv/\xff");
  EXPECT_THROW((void)InfoCommand::renderJSON(volume, false, std::nullopt, true), std::invalid_argument);
}

TEST(InfoCommandTable, UnmountedLocalWithPeriodicSyncOff) {
  const Volume volume = makeVolume(kIdA, {2, SizeUnit::GB}, "/srv/cache");
  // Rows that do not apply are left out, not shown blank: no usage or free without a capacity, and
  // no sync-interval while periodic sync is off.
  EXPECT_EQ(InfoCommand::renderTable(volume, false, std::nullopt, true),
            "FIELD                   VALUE\n"
            "url                     ram://cache\n"
            "name                    cache\n"
            "mount-path              /srv/cache\n"
            "size                    2 GB\n"
            "state                   unmounted\n"
            "storage                 local\n"
            "mount-at-launch         yes\n"
            "sync-enabled            yes\n"
            "nobrowse                yes\n"
            "periodic-sync           no\n"
            "file-comparison-method  sizeAndModTime");
}

TEST(InfoCommandTable, RemoteMountedWithCapacityAndInterval) {
  // The provider id is made up, so the settings are labelled with their raw keys. They come out
  // sorted, bucket before zone, and the empty one is dropped; the JSON golden above keeps its
  // empty path.
  VolumeOptions options = remoteOptions(true, "no-such-provider", {{"zone", "z1"}, {"bucket", "b"}, {"empty", ""}});
  options.periodicSyncEnabled = true;
  options.periodicSyncIntervalMinutes = 30;
  options.mountAtLaunch = false;
  const Volume volume = makeVolume(kIdA, {512, SizeUnit::MB}, "/srv/cache", std::string("Work"), options);
  // Free is 390 * 1048576 = 408944640 bytes, which leaves 122 of 512 MB used. That is 23.8
  // percent, so the expected 24 shows that the figure is rounded, not cut off.
  const VolumeCapacity capacity(536870912, 408944640);
  EXPECT_EQ(InfoCommand::renderTable(volume, true, capacity, true),
            "FIELD                   VALUE\n"
            "url                     ram://Work\n"
            "name                    Work\n"
            "mount-path              /srv/cache\n"
            "size                    512 MB\n"
            "state                   mounted\n"
            "storage                 remote\n"
            "  provider              no-such-provider\n"
            "  bucket                b\n"
            "  zone                  z1\n"
            "usage                   122 MB / 512 MB (24% used)\n"
            "free                    390 MB\n"
            "mount-at-launch         no\n"
            "sync-enabled            yes\n"
            "nobrowse                yes\n"
            "periodic-sync           yes\n"
            "sync-interval           30 min\n"
            "file-comparison-method  sizeAndModTime");
}

TEST(InfoCommandProviderSettings, LabelsFromNonSecretFieldsLaterFieldWinsEmptyValuesDropped) {
  RemoteStorageProviderDescriptor provider;
  provider.id = "p";
  // "bucket" is declared twice on purpose: the optional field comes later, so its label "Bucket
  // name" replaces "Bucket".
  provider.requiredFields = {{"bucket", RemoteStorageProviderDescriptor::FieldKind::text, "Bucket", std::nullopt},
                             {"secret_access_key", RemoteStorageProviderDescriptor::FieldKind::secret, "Secret", std::nullopt}};
  provider.optionalFields = {{"bucket", RemoteStorageProviderDescriptor::FieldKind::select, "Bucket name", std::nullopt},
                             {"region", RemoteStorageProviderDescriptor::FieldKind::text, "Region (optional)", std::nullopt}};
  const std::map<std::string, std::string> values{
      {"region", "eu"}, {"bucket", "b"}, {"secret_access_key", "s"}, {"path", ""}, {"aaa", "1"}};
  // Rows follow the order of the keys, not of the labels: a plain byte sort of the labels would
  // put "Bucket name" before "aaa". A key without a descriptor field, like "aaa", and a secret
  // field both keep the raw key as label. The empty path is dropped.
  const InfoCommand::SettingRows expected{{"aaa", "1"}, {"Bucket name", "b"}, {"Region (optional)", "eu"}, {"secret_access_key", "s"}};
  EXPECT_EQ(InfoCommand::providerSettings(provider, values), expected);
  const InfoCommand::SettingRows raw{{"aaa", "1"}, {"bucket", "b"}, {"region", "eu"}, {"secret_access_key", "s"}};
  // Without a descriptor there are no labels to look up, so the keys stand for themselves;
  // dropping empty values still applies.
  EXPECT_EQ(InfoCommand::providerSettings(std::nullopt, values), raw);
}

TEST(CLIDependencies, UnreadableRepositoryGivesEmptyList) {
  // The random suffix keeps runs that share the temporary directory apart.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tolvane-li-" + Uuid::random().string());
  std::filesystem::create_directories(folder / "repository.db");  // a folder where the file should be
  // A failure to read is turned into an empty list here, so a caller cannot tell it from a
  // repository without volumes.
  EXPECT_TRUE(CLIDependencies::loadVolumes(*frontend::openRepository(folder)).empty());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tolvane::cli
