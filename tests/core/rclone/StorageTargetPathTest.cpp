// The folder path of a remote is trimmed of slashes at its ends before it becomes the rclone
// location, so a path typed as "/photos" saves to and restores from the same objects as
// "photos", and the location recorded after a save matches the one the next mount looks for.
#include "core/rclone/StorageTarget.h"

#include "core/model/Volume.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

StorageTarget targetFor(std::map<std::string, std::string> fields) {
  VolumeOptions options;
  options.syncEnabled = true;
  options.useRemoteStorage = true;
  options.remoteStorage = RemoteVolumeConfiguration{"aws", "r", std::move(fields)};
  const Volume volume(*Uuid::parse("6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B"), VolumeSize{64, SizeUnit::MB},
                      "/home/u/Photos", std::nullopt, options);
  const StorageTargetResolver resolver([](const std::string&) { return std::map<std::string, std::string>{}; },
                                       "/data/rclone.conf",
                                       [](const Volume&) { return std::filesystem::path("/data/sync/P"); });
  return resolver.target(volume);
}

TEST(StorageTargetPath, SlashesAtTheEndsOfTheFolderPathAreDropped) {
  struct Case {
    const char* path;
    const char* location;
  };
  const Case cases[] = {
      {.path = "photos", .location = "b/photos"},
      {.path = "/photos", .location = "b/photos"},
      {.path = "photos/", .location = "b/photos"},
      {.path = "//photos//", .location = "b/photos"},
      {.path = "/2024/summer/", .location = "b/2024/summer"},
      // Inside the path nothing changes: that is a folder the user named.
      {.path = "a//b", .location = "b/a//b"},
      // Nothing but slashes, or nothing: the bucket root.
      {.path = "/", .location = "b"},
      {.path = "///", .location = "b"},
      {.path = "", .location = "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto target = targetFor({{"bucket", "b"}, {"path", c.path}});
    ASSERT_TRUE(target.isRemote());
    EXPECT_EQ(target.asRemote()->path, c.location);
    EXPECT_EQ(target.rcloneString(), std::string("r:") + c.location + "/");
    ASSERT_TRUE(target.remoteTarget().has_value());
    EXPECT_EQ(target.remoteTarget()->path, c.location);
  }
}

TEST(StorageTargetPath, ALeadingSlashNamesTheSameRemoteFolderAsNone) {
  EXPECT_EQ(targetFor({{"bucket", "b"}, {"path", "/photos"}}), targetFor({{"bucket", "b"}, {"path", "photos"}}));
  EXPECT_EQ(targetFor({{"bucket", "b"}, {"path", "/"}}), targetFor({{"bucket", "b"}}));
}

}  // namespace
}  // namespace tolvane
