/*
 * Checks how a volume's options become either a local snapshot folder or an rclone remote, and
 * what each kind then hands to rclone as location text, environment and arguments. Most resolver
 * checks run a volume through callbacks that record credential reads and return a fixed folder,
 * while the target checks build both kinds directly through their factories. The marker check
 * needs a real folder under the temporary directory. The last check leaves out the folder callback
 * and steers the built-in one through an environment variable.
 */
#include "core/rclone/StorageTarget.h"

#include "core/model/Volume.h"
#include "core/rclone/RCloneArguments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Direction = StorageTarget::SyncDirection;

// The last test expects a container named from "Cache" and this UUID, so a change to either here
// has to be made there too.
Volume volumeWith(VolumeOptions options) {
  return Volume(*Uuid::parse("6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B"), VolumeSize{512, SizeUnit::MB}, "/home/u/Cache",
                std::nullopt, std::move(options));
}

// "r" is the name that must show up before the colon in rclone's location and in the credential
// reads; "aws" must show up in neither.
RemoteVolumeConfiguration remoteConfig(std::map<std::string, std::string> fields) {
  return RemoteVolumeConfiguration{"aws", "r", std::move(fields)};
}

struct ResolverCalls {
  std::vector<std::string> credentialReads;
};

// The callback keeps a reference to calls, which must therefore outlive the resolver, but its own
// copy of stored. The folder callback ignores the volume, so every local result has the same path.
StorageTargetResolver resolver(ResolverCalls& calls, std::map<std::string, std::string> stored = {}) {
  return StorageTargetResolver(
      [&calls, stored](const std::string& name) {
        calls.credentialReads.push_back(name);
        // The same record comes back whatever name is asked for, so a wrong name is noticed only
        // through credentialReads.
        return stored;
      },
      "/data/rclone.conf", [](const Volume&) { return fs::path("/data/sync/Cache-ID.noindex"); });
}

TEST(StorageTargetResolver, ChoosesTheRemoteOnlyWhenSavingToItIsFullyOn) {
  struct Case {
    const char* name;
    bool syncEnabled;
    bool useRemote;
    std::optional<RemoteVolumeConfiguration> remote;
    std::optional<std::string> expectedText;  // none: the local snapshot
  };
  // Each of the three local cases turns off just one of the three conditions and leaves the other
  // two on, so none can be dropped from the decision unnoticed. In the remote cases bucket "b" and
  // path "x/y" join to "b/x/y", which becomes "r:b/x/y/"; with no bucket and no path only "r:/" is
  // left.
  const std::vector<Case> cases = {
      {.name = "remote with path",
       .syncEnabled = true,
       .useRemote = true,
       .remote = remoteConfig({{"bucket", "b"}, {"path", "x/y"}}),
       .expectedText = "r:b/x/y/"},
      {.name = "remote, empty path",
       .syncEnabled = true,
       .useRemote = true,
       .remote = remoteConfig({{"bucket", "b"}, {"path", ""}}),
       .expectedText = "r:b/"},
      {.name = "remote, no bucket",
       .syncEnabled = true,
       .useRemote = true,
       .remote = remoteConfig({}),
       .expectedText = "r:/"},
      {.name = "path with a leading slash",
       .syncEnabled = true,
       .useRemote = true,
       .remote = remoteConfig({{"bucket", "b"}, {"path", "/x"}}),
       .expectedText = "r:b/x/"},
      {.name = "sync off",
       .syncEnabled = false,
       .useRemote = true,
       .remote = remoteConfig({{"bucket", "b"}}),
       .expectedText = std::nullopt},
      {.name = "remote flag without configuration",
       .syncEnabled = true,
       .useRemote = true,
       .remote = std::nullopt,
       .expectedText = std::nullopt},
      {.name = "configuration without remote flag",
       .syncEnabled = true,
       .useRemote = false,
       .remote = remoteConfig({{"bucket", "b"}}),
       .expectedText = std::nullopt},
  };
  for (const auto& c : cases) {
    VolumeOptions options;
    options.syncEnabled = c.syncEnabled;
    options.useRemoteStorage = c.useRemote;
    options.remoteStorage = c.remote;
    // Fresh for each case, so the reads checked below belong to this case alone.
    ResolverCalls calls;
    const auto target = resolver(calls, {{"access_key_id", "k"}}).target(volumeWith(options));
    if (c.expectedText) {
      // An assertion that stops the test, because asRemote() is dereferenced below.
      ASSERT_TRUE(target.isRemote()) << c.name;
      EXPECT_EQ(target.rcloneString(), *c.expectedText) << c.name;
      // Exactly one read, under the remote's own name.
      EXPECT_THAT(calls.credentialReads, ElementsAre("r")) << c.name;
      EXPECT_EQ(target.asRemote()->configPath, "/data/rclone.conf") << c.name;
    } else {
      // The resolver adds "snapshot" to the folder its callback returned.
      EXPECT_EQ(target, StorageTarget::local("/data/sync/Cache-ID.noindex/snapshot")) << c.name;
      // A local save must not touch the secret store at all.
      EXPECT_THAT(calls.credentialReads, IsEmpty()) << c.name;
    }
  }
}

TEST(StorageTarget, WhatEachKindGivesRclone) {
  const auto local = StorageTarget::local("/data/sync/C/snapshot");
  EXPECT_EQ(local.rcloneString(), "/data/sync/C/snapshot/");
  // The closing slash is added only where it is missing: "/a/" stays as it is, while the path
  // above gains one.
  EXPECT_EQ(StorageTarget::local("/a/").rcloneString(), "/a/");
  EXPECT_THAT(local.environment(), IsEmpty());
  EXPECT_THAT(local.configArguments(), IsEmpty());
  EXPECT_FALSE(local.isRemote());
  EXPECT_EQ(local.remoteTarget(), std::nullopt);

  const auto remote = StorageTarget::rcloneRemote(
      "r", "b/x", {{"access_key_id", "AK"}, {"secret_access_key", "SK"}}, "/data/rclone.conf");
  EXPECT_EQ(remote.rcloneString(), "r:b/x/");
  // Credentials travel as environment variables: the field name in upper case behind "RCLONE_S3_".
  EXPECT_EQ(remote.environment(), (std::map<std::string, std::string>{{"RCLONE_S3_ACCESS_KEY_ID", "AK"},
                                                                        {"RCLONE_S3_SECRET_ACCESS_KEY", "SK"}}));
  // The order matters here, since rclone takes the argument right after "--config" as the file's
  // path.
  EXPECT_THAT(remote.configArguments(),
              ElementsAre("--config", "/data/rclone.conf", "--s3-upload-concurrency", "8", "--fast-list"));
  EXPECT_EQ(remote.remoteTarget(), (RemoteTarget{"r", "b/x"}));
  // Secrets never reach the command line.
  for (const auto& argument : remote.configArguments()) EXPECT_EQ(argument.find("SK"), std::string::npos);

  const auto noCredentials = StorageTarget::rcloneRemote("r", "b", {}, "/c");
  EXPECT_THAT(noCredentials.environment(), IsEmpty());
  // Credentials count in the comparison: the same remote and location with another key is a
  // different target.
  EXPECT_NE(noCredentials, StorageTarget::rcloneRemote("r", "b", {{"access_key_id", "other"}}, "/c"));
  EXPECT_EQ(noCredentials, StorageTarget::rcloneRemote("r", "b", {}, "/c"));
}

// The steps form a chain, each starting from the marker state the one before it left behind, so
// they cannot be reordered freely.
TEST(StorageTarget, MarkerHooks) {
  const fs::path root = fs::temp_directory_path() / ("tolvane-target-hooks-" + std::to_string(::getpid()));
  // Process ids get reused, so a folder left by an earlier run may still be there.
  fs::remove_all(root);
  fs::create_directories(root / "empty");
  const auto local = StorageTarget::local(root.string());

  local.beforeSync(Direction::download);
  EXPECT_FALSE(fs::exists(root / "empty" / ".persist-keep"));
  // An empty folder gets its marker only ahead of an upload; the download above left it bare.
  local.beforeSync(Direction::upload);
  EXPECT_TRUE(fs::exists(root / "empty" / ".persist-keep"));
  local.afterSync(Direction::download);
  EXPECT_FALSE(fs::exists(root / "empty" / ".persist-keep"));

  // A remote target has no folder of ours to touch.
  const auto remote = StorageTarget::rcloneRemote("r", root.string(), {}, "/c");
  // The remote is given the real folder's path on purpose: a hook that mistook it for a local one
  // would put a marker there. This relies on the marker having been removed above.
  remote.beforeSync(Direction::upload);
  EXPECT_FALSE(fs::exists(root / "empty" / ".persist-keep"));
  fs::remove_all(root);
}

// The variable is set before the resolver is built and cleared only after the target is known,
// because the expected path starts at that folder.
TEST(StorageTargetResolver, ByDefaultTheSnapshotLivesInTheVolumesSupportContainer) {
  const fs::path data = fs::temp_directory_path() / ("tolvane-resolver-" + std::to_string(::getpid()));
  ::setenv("TOLVANE_APP_SUPPORT_DIR", data.c_str(), 1);
  const StorageTargetResolver resolver([](const std::string&) { return std::map<std::string, std::string>{}; },
                                       data / "rclone.conf");
  // Default options lead to the local snapshot, so the stub credential reader plays no part in the
  // result.
  const auto volume = volumeWith({});
  EXPECT_EQ(resolver.target(volume),
            StorageTarget::local((data / "sync" / "Cache-6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B.noindex" / "snapshot").string()));
  ::unsetenv("TOLVANE_APP_SUPPORT_DIR");
}

}  // namespace
}  // namespace tolvane
