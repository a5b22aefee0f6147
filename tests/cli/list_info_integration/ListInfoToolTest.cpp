/*
 * Runs the built tool as a child process and checks its exit status, standard output and standard
 * error for the list and info commands. The fixture saves three volumes in a repository under a
 * temporary directory and mounts a real tmpfs on the first one's path, so mount state and capacity
 * come from the system. The child finds that repository through its environment, which the
 * fixture's tool method sets up. Mounting needs root, so without it the tests are skipped.
 */
#include "core/persistence/SQLite3VolumeRepository.h"
#include "support/BuildPaths.h"
#include "support/ProcessRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <cstring>
#include <unistd.h>

namespace tolvane::test {
namespace {

class ListInfoTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, but TearDown still runs, so it has to cope with an
    // empty work_ and an unset mounted_.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    work_ = std::make_unique<TempDir>("tolvane-cli-it");
    root_ = work_->path();
    for (const char* folder : {"mnt/work", "mnt/cache", "mnt/remote", "data"}) std::filesystem::create_directories(root_ / folder);
    // The size matches the 64 MB of the volume saved below, and the capacity checks rely on it.
    // The assertion leaves SetUp on failure, so mounted_ is set only after a mount that succeeded.
    ASSERT_EQ(::mount("tmpfs", (root_ / "mnt/work").c_str(), "tmpfs", 0, "size=64m,mode=0755"), 0) << std::strerror(errno);
    mounted_ = true;

    VolumeOptions remote;
    // syncEnabled keeps its default, which is on; the remote storage rows in the info test depend
    // on that.
    remote.useRemoteStorage = true;
    remote.remoteStorage = RemoteVolumeConfiguration{"aws-s3", "tolvane-r", {{"bucket", "my-bucket"}, {"region", "eu-west-1"}, {"path", ""}}};
    VolumeOptions periodic;
    periodic.periodicSyncEnabled = true;
    periodic.periodicSyncIntervalMinutes = 5;
    SQLite3VolumeRepository::inDirectory(root_ / "data")
        .save({Volume(Uuid::random(), {64, SizeUnit::MB}, (root_ / "mnt/work").string(), std::string("Work Files")),
               Volume(Uuid::random(), {2, SizeUnit::GB}, (root_ / "mnt/cache").string(), std::nullopt, periodic),
               Volume(Uuid::random(), {128, SizeUnit::MB}, (root_ / "mnt/remote").string(), std::nullopt, remote)});
  }
  void TearDown() override {
    // The unmount comes first because a directory that is still a mount point cannot be removed.
    // MNT_DETACH lets it succeed even if something still has the mount in use.
    if (mounted_) ::umount2((root_ / "mnt/work").c_str(), MNT_DETACH);
    work_.reset();
  }

  // The program path goes in front as the first argument. Home, configuration and data directories
  // all point below root_, which keeps the user's own volumes out of the result.
  ProcessOutput tool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ::tolvane::test::toolProgram());
    return runProcess(arguments, {{"HOME", root_.string()},
                                  {"PATH", "/usr/bin:/bin"},
                                  {"XDG_CONFIG_HOME", (root_ / "config").string()},
                                  {"TOLVANE_APP_SUPPORT_DIR", (root_ / "data").string()}});
  }

  // Held by pointer because the directory is created only after the root check; root_ keeps its
  // path for building the others.
  std::unique_ptr<TempDir> work_;
  std::filesystem::path root_;
  bool mounted_ = false;
};

TEST_F(ListInfoTool, ListShowsMountedVolumesAndAllWithTheFlag) {
  const std::string work = (root_ / "mnt/work").string();
  const ProcessOutput mountedOnly = tool({"list"});
  EXPECT_EQ(mountedOnly.status, 0) << mountedOnly.err;
  EXPECT_EQ(mountedOnly.err, "");
  // Of the three saved volumes only the one with the tmpfs is listed. The tool ends the table with
  // a newline, which the renderer itself does not add.
  EXPECT_EQ(mountedOnly.out, "URL                 SIZE   STATE    MOUNT PATH\n"
                             "ram://Work%20Files  64 MB  mounted  " + work + "\n");

  // The short forms of the command and the flag are used here. Rows stay in the order in which
  // SetUp saved the volumes.
  const ProcessOutput all = tool({"ls", "-a"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "URL                 SIZE    STATE      MOUNT PATH\n"
                     "ram://Work%20Files  64 MB   mounted    " + work + "\n"
                     "ram://cache         2 GB    unmounted  " + (root_ / "mnt/cache").string() + "\n"
                     "ram://remote        128 MB  unmounted  " + (root_ / "mnt/remote").string() + "\n");
}

TEST_F(ListInfoTool, InfoByPathNameAndLinkAsTableAndJson) {
  const std::string work = (root_ / "mnt/work").string();
  const ProcessOutput byPath = tool({"info", work});
  EXPECT_EQ(byPath.status, 0) << byPath.err;
  EXPECT_NE(byPath.out.find("state                   mounted\n"), std::string::npos) << byPath.out;
  // Nothing has been written to the tmpfs, so its whole 64 MB is free.
  EXPECT_NE(byPath.out.find("usage                   0 MB / 64 MB (0% used)\n"), std::string::npos) << byPath.out;
  EXPECT_NE(byPath.out.find("free                    64 MB\n"), std::string::npos) << byPath.out;
  EXPECT_NE(byPath.out.find("storage                 local\n"), std::string::npos) << byPath.out;

  const ProcessOutput json = tool({"info", "ram://Work%20Files", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // This looks at the raw text, since parsing would undo the escaped slashes. It also requires the
  // temporary directory to lie under /tmp.
  EXPECT_NE(json.out.find("\"mountPath\" : \"" + std::string("\\/tmp\\/")), std::string::npos) << json.out;
  const nlohmann::json parsed = nlohmann::json::parse(json.out);
  EXPECT_EQ(parsed["mountPath"], work);
  EXPECT_EQ(parsed["mounted"], true);
  // 64 * 1048576 = 67108864 bytes, the size given to the tmpfs and not merely the size stored for
  // the volume.
  EXPECT_EQ(parsed["capacity"]["totalBytes"], 64 * 1048576);
  EXPECT_EQ(parsed["capacity"]["usedBytes"], 0);
  EXPECT_EQ(parsed["name"], "Work Files");

  const ProcessOutput byName = tool({"info", "cache", "--json"});
  ASSERT_EQ(byName.status, 0) << byName.err;
  const nlohmann::json cache = nlohmann::json::parse(byName.out);
  EXPECT_EQ(cache["mounted"], false);
  // Without a mount there is nothing to measure, so the key is missing. The size below still
  // shows, because it comes from the repository: 2 * 1024 = 2048.
  EXPECT_FALSE(cache.contains("capacity"));
  EXPECT_EQ(cache["sizeInMB"], 2048);
  EXPECT_EQ(cache["options"]["periodicSyncIntervalMinutes"], 5);

  const ProcessOutput remote = tool({"info", "ram://remote"});
  ASSERT_EQ(remote.status, 0) << remote.err;
  // Both rows are searched for as one string, so the provider must directly follow the storage
  // row.
  EXPECT_NE(remote.out.find("storage                 remote\n  provider              aws-s3\n"), std::string::npos) << remote.out;
  EXPECT_NE(remote.out.find("my-bucket"), std::string::npos) << remote.out;
  EXPECT_EQ(remote.out.find("usage"), std::string::npos) << remote.out;
}

TEST_F(ListInfoTool, UnknownReferenceFailsWithOne) {
  // Covers the three ways to name a volume: link, name and path. The loop variable is a
  // std::string so that the expected message can be joined with +.
  for (const std::string ref : {"ram://nope", "nope", "/nowhere/at/all"}) {
    const ProcessOutput run = tool({"info", ref, "--json"});
    EXPECT_EQ(run.status, 1);
    // Even with --json, standard output stays empty on failure, so a script reading it gets no
    // half-made document.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tolvane: no volume matches '" + ref + "' in the repository\n");
  }
}

}  // namespace
}  // namespace tolvane::test
