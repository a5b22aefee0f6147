#include "core/rclone/RCloneArguments.h"

#include "core/model/VolumeOptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;

const RCloneCapabilities kInstalledRClone = RCloneCapabilities::forVersion({1, 60, 1});
const RCloneCapabilities kLatest = RCloneCapabilities::forVersion({1, 68, 0});

TEST(RCloneArguments, TransferCountFollowsTheProcessorCount) {
  struct Case {
    long processors;
    long transfers;
  };
  const std::vector<Case> table = {
      {.processors = 1, .transfers = 1},  {.processors = 2, .transfers = 1},   {.processors = 3, .transfers = 1},
      {.processors = 4, .transfers = 2},  {.processors = 7, .transfers = 3},   {.processors = 8, .transfers = 6},
      {.processors = 10, .transfers = 8}, {.processors = 16, .transfers = 14}, {.processors = 0, .transfers = 1}};
  for (const auto& [processors, transfers] : table) {
    EXPECT_EQ(RCloneArguments::transferCount(processors), transfers) << processors;
    const auto flags = RCloneArguments::fixedSyncFlags({}, kLatest, processors);
    EXPECT_EQ(flags[5], std::to_string(transfers)) << processors;
  }
  EXPECT_GE(RCloneArguments::activeProcessorCount(), 1);
}

// A transfer between two local folders gets its own "--transfers" for each processor count, with
// every verb; a transfer that reaches a remote keeps the count chosen for the network.
TEST(RCloneArguments, LocalTransfersRunMoreTransfersThanRemoteOnes) {
  struct Case {
    long processors;
    long local;
    long remote;
  };
  const std::vector<Case> table = {{.processors = 1, .local = 4, .remote = 1},  {.processors = 2, .local = 4, .remote = 1},
                                   {.processors = 4, .local = 4, .remote = 2},  {.processors = 7, .local = 4, .remote = 3},
                                   {.processors = 8, .local = 8, .remote = 6},  {.processors = 16, .local = 8, .remote = 14}};
  const auto transfersOf = [](const std::vector<std::string>& line) {
    const auto at = std::find(line.begin(), line.end(), "--transfers");
    EXPECT_EQ(std::count(line.begin(), line.end(), "--transfers"), 1);
    return at != line.end() && at + 1 != line.end() ? std::stol(*(at + 1)) : -1;
  };
  for (const auto& c : table) {
    EXPECT_EQ(RCloneArguments::localTransferCount(c.processors), c.local) << c.processors;
    for (const auto* destination : {"/data/sync/c/snapshot/", "r:bucket/vol/"}) {
      const long expected = destination[0] == '/' ? c.local : c.remote;
      const std::string what = std::to_string(c.processors) + " processors, " + destination;
      EXPECT_EQ(transfersOf(RCloneArguments::sync("/vol/", destination, {}, kInstalledRClone, c.processors)), expected)
          << what;
      EXPECT_EQ(transfersOf(RCloneArguments::copy("/vol/", destination, {}, kInstalledRClone, c.processors)), expected)
          << what;
      EXPECT_EQ(transfersOf(RCloneArguments::copyIgnoreExisting("/vol/", destination, {}, kInstalledRClone,
                                                                c.processors)),
                expected)
          << what;
      // The download direction is the same pair of ends.
      EXPECT_EQ(transfersOf(RCloneArguments::sync(destination, "/vol/", {}, kInstalledRClone, c.processors)), expected)
          << what;
    }
  }
}

TEST(RCloneArguments, CapabilitiesDecideTheOptionalFlags) {
  EXPECT_EQ(RCloneCapabilities::forVersion({1, 60, 1}),
            (RCloneCapabilities{{1, 60, 1}, false, false, true}));
  EXPECT_EQ(RCloneCapabilities::forVersion({1, 63, 0}), (RCloneCapabilities{{1, 63, 0}, true, false, true}));
  EXPECT_EQ(RCloneCapabilities::forVersion({1, 66, 0}), (RCloneCapabilities{{1, 66, 0}, true, true, true}));
  EXPECT_EQ(RCloneCapabilities::forVersion({1, 68, 0}), (RCloneCapabilities{{1, 68, 0}, true, true, false}));
  EXPECT_EQ(RCloneCapabilities::forVersion({2, 0, 0}), (RCloneCapabilities{{2, 0, 0}, true, true, false}));
}

TEST(RCloneArguments, FlagBlockForEachVersionAndMethod) {
  struct Case {
    const char* name;
    RCloneCapabilities capabilities;
    FileComparisonMethod method;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> head = {"--create-empty-src-dirs", "--links", "--log-level", "NOTICE",
                                         "--transfers", "6", "--stats", "250ms", "--stats-log-level",
                                         "NOTICE", "--use-json-log"};
  // Every exclusion in two rules of alternatives: rclone pays per rule and listed path. The record
  // a remote save leaves beside its content is never content either.
  const std::vector<std::string> exclusions = {
      "--exclude",
      "{*.tolvane-part,.Spotlight-V100,.TemporaryItems,.Trashes,.fseventsd,.VolumeIcon.icns,.com.apple.*,"
      ".tolvane-save.json}",
      "--exclude", "{.Spotlight-V100,.TemporaryItems,.Trashes,.fseventsd}/**"};
  const auto join = [&](std::vector<std::string> middle) {
    std::vector<std::string> all = head;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), exclusions.begin(), exclusions.end());
    return all;
  };
  const std::vector<Case> cases = {
      {.name = "latest, size and time",
       .capabilities = kLatest,
       .method = FileComparisonMethod::sizeAndModTime,
       .expected = join({"--partial-suffix", ".tolvane-part"})},
      {.name = "latest, checksum",
       .capabilities = kLatest,
       .method = FileComparisonMethod::checksum,
       .expected =
           join({"--partial-suffix", ".tolvane-part", "--checksum", "--no-update-dir-modtime", "--no-update-modtime"})},
      {.name = "1.60, size and time",
       .capabilities = kInstalledRClone,
       .method = FileComparisonMethod::sizeAndModTime,
       .expected = join({})},
      {.name = "1.60, checksum",
       .capabilities = kInstalledRClone,
       .method = FileComparisonMethod::checksum,
       .expected = join({"--checksum", "--no-update-modtime"})},
      {.name = "1.63, checksum",
       .capabilities = RCloneCapabilities::forVersion({1, 63, 0}),
       .method = FileComparisonMethod::checksum,
       .expected = join({"--partial-suffix", ".tolvane-part", "--checksum", "--no-update-modtime"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RCloneArguments::fixedSyncFlags(RCloneArguments::SyncOptions(c.method), c.capabilities, 8), c.expected)
        << c.name;
  }
}

TEST(RCloneArguments, CommandLinesAndCounts) {
  const RCloneArguments::SyncOptions sizeAndTime;
  // Between two local folders the block ends with "--ignore-checksum" and "--retries 1": three more
  // than with a remote (which gets its retries with the remote's time-outs).
  const auto sync = RCloneArguments::sync("/a/", "/b/", sizeAndTime, kLatest, 4);
  EXPECT_EQ(sync.size(), 23u);
  EXPECT_EQ(RCloneArguments::sync("/a/", "r:b/", sizeAndTime, kLatest, 4).size(), 20u);
  EXPECT_THAT(std::vector(sync.begin(), sync.begin() + 3), ElementsAre("sync", "/a/", "/b/"));
  EXPECT_EQ(
      RCloneArguments::sync("/a/", "/b/", RCloneArguments::SyncOptions(FileComparisonMethod::checksum), kLatest, 4)
          .size(),
      26u);
  // Without the two flags 1.60 does not know.
  EXPECT_EQ(RCloneArguments::sync("/a/", "/b/", sizeAndTime, kInstalledRClone, 4).size(), 21u);

  const auto copy = RCloneArguments::copyIgnoreExisting("/a/", "r:b/", sizeAndTime, kLatest, 4);
  EXPECT_EQ(copy.size(), 21u);
  EXPECT_THAT(std::vector(copy.begin(), copy.begin() + 4), ElementsAre("copy", "/a/", "r:b/", "--ignore-existing"));
  // A plain copy (completing a cut-off fill): what differs is copied, nothing deleted, nothing skipped.
  const auto plain = RCloneArguments::copy("/a/", "r:b/", sizeAndTime, kLatest, 4);
  EXPECT_EQ(plain.size(), 20u);
  EXPECT_THAT(std::vector(plain.begin(), plain.begin() + 3), ElementsAre("copy", "/a/", "r:b/"));
  EXPECT_EQ(std::find(plain.begin(), plain.end(), "--ignore-existing"), plain.end());

  EXPECT_THAT(RCloneArguments::lsfProbe("/x"), ElementsAre("lsf", "/x", "--max-depth", "1"));
}

TEST(RCloneArguments, OnlyTransfersBetweenLocalFoldersSkipTheChecksumReadBackAndIntoMemoryThePreallocation) {
  struct Case {
    const char* source;
    const char* destination;
    RCloneCapabilities capabilities;
    bool ignoresChecksum;
  };
  const std::vector<Case> cases = {
      {.source = "/vol/",
       .destination = "/data/sync/c/snapshot/",
       .capabilities = kInstalledRClone,
       .ignoresChecksum = true},  // save into the snapshot
      {.source = "/data/sync/c/snapshot/",
       .destination = "/vol/",
       .capabilities = kInstalledRClone,
       .ignoresChecksum = true},  // restore, copy back
      {.source = "/vol/", .destination = "/data/sync/c/snapshot/", .capabilities = kLatest, .ignoresChecksum = true},
      {.source = "/vol/",
       .destination = "r:bucket/vol/",
       .capabilities = kInstalledRClone,
       .ignoresChecksum = false},  // upload
      {.source = "r:bucket/vol/",
       .destination = "/vol/",
       .capabilities = kInstalledRClone,
       .ignoresChecksum = false},  // download
      {.source = "/vol/",
       .destination = ":s3:bucket/vol/",
       .capabilities = kLatest,
       .ignoresChecksum = false},  // a remote without a name
      {.source = "vol/",
       .destination = "/data/",
       .capabilities = kLatest,
       .ignoresChecksum = false},  // not an absolute path: not known local
      {.source = "/vol/",
       .destination = "/data/",
       .capabilities = RCloneCapabilities::forVersion({1, 35, 0}),
       .ignoresChecksum = false},  // a program without the flag
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.source) + " -> " + c.destination;
    for (const auto& line : {RCloneArguments::sync(c.source, c.destination, {}, c.capabilities, 4),
                             RCloneArguments::copyIgnoreExisting(c.source, c.destination, {}, c.capabilities, 4),
                             RCloneArguments::copy(c.source, c.destination, {}, c.capabilities, 4)}) {
      EXPECT_EQ(std::count(line.begin(), line.end(), "--ignore-checksum"), c.ignoresChecksum ? 1 : 0) << what;
    }
    // Into a tmpfs a local copy reserves no file's size beforehand (every rclone knows the flag); a
    // destination on a disk, or a remote, keeps the reservation.
    const bool local = c.source[0] == '/' && c.destination[0] == '/';
    RCloneArguments::SyncOptions inMemory;
    inMemory.destinationInMemory = true;
    for (const auto& [options, expected] : {std::pair{inMemory, local ? 1 : 0}, std::pair{RCloneArguments::SyncOptions{}, 0}}) {
      for (const auto& line : {RCloneArguments::sync(c.source, c.destination, options, c.capabilities, 4),
                               RCloneArguments::copyIgnoreExisting(c.source, c.destination, options, c.capabilities, 4),
                               RCloneArguments::copy(c.source, c.destination, options, c.capabilities, 4)}) {
        EXPECT_EQ(std::count(line.begin(), line.end(), "--local-no-preallocate"), expected) << what;
      }
    }
    // One attempt between local folders: rclone's retries of the whole transfer would take a file
    // that changed while it was read at another moment, where the runner decides about it itself.
    for (const auto& line : {RCloneArguments::sync(c.source, c.destination, {}, c.capabilities, 4),
                             RCloneArguments::copyIgnoreExisting(c.source, c.destination, {}, c.capabilities, 4),
                             RCloneArguments::copy(c.source, c.destination, {}, c.capabilities, 4)}) {
      const auto retries = std::find(line.begin(), line.end(), "--retries");
      EXPECT_EQ(retries != line.end() && retries + 1 != line.end() && retries[1] == "1", local) << what;
    }
    // The checksum comparison method still compares by hash before copying; only the read-back goes.
    const auto checksum = RCloneArguments::sync(c.source, c.destination,
                                                RCloneArguments::SyncOptions(FileComparisonMethod::checksum),
                                                c.capabilities, 4);
    EXPECT_EQ(std::count(checksum.begin(), checksum.end(), "--checksum"), 1) << what;
    EXPECT_EQ(std::count(checksum.begin(), checksum.end(), "--ignore-checksum"), c.ignoresChecksum ? 1 : 0) << what;
  }
  EXPECT_TRUE(RCloneCapabilities::forVersion({1, 36, 0}).supportsIgnoreChecksum);
  EXPECT_FALSE(RCloneCapabilities::forVersion({1, 35, 9}).supportsIgnoreChecksum);
}

TEST(RCloneArguments, OptionsComeFromTheVolumeAndMayAskForABackupFolder) {
  VolumeOptions options;
  options.persistenceFileComparisonMethod = FileComparisonMethod::checksum;
  EXPECT_EQ(RCloneArguments::SyncOptions(options).comparisonMethod, FileComparisonMethod::checksum);
  EXPECT_EQ(RCloneArguments::SyncOptions(VolumeOptions{}).comparisonMethod, FileComparisonMethod::sizeAndModTime);

  RCloneArguments::SyncOptions withBackup;
  withBackup.backupDir = "/c/backup";
  const auto flags = RCloneArguments::fixedSyncFlags(withBackup, kInstalledRClone, 4);
  ASSERT_GE(flags.size(), 2u);
  EXPECT_THAT(std::vector(flags.end() - 2, flags.end()), ElementsAre("--backup-dir", "/c/backup"));
  EXPECT_EQ(std::count(flags.begin(), flags.end(), "--backup-dir"), 1);
  const auto without = RCloneArguments::fixedSyncFlags({}, kInstalledRClone, 4);
  EXPECT_EQ(std::count(without.begin(), without.end(), "--backup-dir"), 0);
}

TEST(RCloneArguments, WithTrailingSlash) {
  EXPECT_EQ(RCloneArguments::withTrailingSlash("/a/"), "/a/");
  EXPECT_EQ(RCloneArguments::withTrailingSlash("/a"), "/a/");
  EXPECT_EQ(RCloneArguments::withTrailingSlash(""), "/");
  EXPECT_EQ(RCloneArguments::withTrailingSlash("r:b//"), "r:b//");
}

TEST(RCloneArguments, ExitDescriptionsFollowTheVersion) {
  struct Case {
    int code;
    std::string latest;
    std::string installed;
  };
  const std::vector<Case> cases = {
      {.code = 0, .latest = "exit code 0 (Success)", .installed = "exit code 0 (Success)"},
      {.code = 1,
       .latest = "exit code 1 (Error not otherwise categorised)",
       .installed = "exit code 1 (Syntax or usage error)"},
      {.code = 2,
       .latest = "exit code 2 (Syntax or usage error)",
       .installed = "exit code 2 (Error not otherwise categorised)"},
      {.code = 3, .latest = "exit code 3 (Directory not found)", .installed = "exit code 3 (Directory not found)"},
      {.code = 9,
       .latest = "exit code 9 (Operation successful, but no files transferred)",
       .installed = "exit code 9 (Operation successful, but no files transferred)"},
      {.code = 10,
       .latest = "exit code 10 (Duration exceeded -- limit set by --max-duration reached)",
       .installed = "exit code 10 (Duration exceeded -- limit set by --max-duration reached)"},
      {.code = 11, .latest = "exit code 11", .installed = "exit code 11"},
      {.code = -1, .latest = "exit code -1", .installed = "exit code -1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RCloneArguments::rcloneExitDescription(c.code, kLatest), c.latest);
    EXPECT_EQ(RCloneArguments::rcloneExitDescription(c.code, kInstalledRClone), c.installed);
  }
}

TEST(RCloneVersionParsing, ReadsTheFirstLine) {
  EXPECT_EQ(parseRCloneVersion("rclone v1.60.1-DEV\n- os/version: debian 12\n"), (RCloneVersion{1, 60, 1}));
  EXPECT_EQ(parseRCloneVersion("rclone v1.68.2\n"), (RCloneVersion{1, 68, 2}));
  EXPECT_EQ(parseRCloneVersion("rclone v1.66"), (RCloneVersion{1, 66, 0}));
  EXPECT_EQ(parseRCloneVersion("something else"), std::nullopt);
  EXPECT_EQ(parseRCloneVersion("rclone vX"), std::nullopt);
  EXPECT_EQ(parseRCloneVersion(""), std::nullopt);
}

class PersistKeepMarkers : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tolvane-markers-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void touch(const fs::path& relative, const std::string& content = "") {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << content;
  }
  std::vector<std::string> markers() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.path().filename() == ".persist-keep") found.push_back(fs::relative(entry.path(), root_).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path root_;
};

TEST_F(PersistKeepMarkers, OnlySystemEntriesCountAsEmpty) {
  fs::create_directories(root_ / ".fseventsd");
  fs::create_directories(root_ / ".Trashes");
  RCloneArguments::seedPersistKeepMarkers(root_);
  EXPECT_THAT(markers(), ElementsAre(".persist-keep"));
}

TEST_F(PersistKeepMarkers, NestedEmptyFoldersGetOneAtTheBottom) {
  fs::create_directories(root_ / "a" / "b");
  touch("c/file", "x");
  touch("d/.com.apple.timemachine.donotpresent");
  fs::create_directories(root_ / ".com.apple.x" / "inner");
  RCloneArguments::seedPersistKeepMarkers(root_);
  EXPECT_THAT(markers(), ElementsAre("a/b/.persist-keep", "d/.persist-keep"));
}

TEST_F(PersistKeepMarkers, AnExistingMarkerIsLeftAlone) {
  touch("a/.persist-keep", "keep me");
  RCloneArguments::seedPersistKeepMarkers(root_);
  std::ifstream file(root_ / "a" / ".persist-keep");
  std::string content;
  std::getline(file, content);
  EXPECT_EQ(content, "keep me");
  EXPECT_THAT(markers(), ElementsAre("a/.persist-keep"));
}

TEST_F(PersistKeepMarkers, SymbolicLinksToFoldersAreNotFollowed) {
  fs::create_directories(root_ / "outside-empty");
  fs::create_directories(root_ / "tree");
  fs::create_directory_symlink(root_ / "outside-empty", root_ / "tree" / "link");
  RCloneArguments::seedPersistKeepMarkers(root_ / "tree");
  EXPECT_THAT(markers(), ElementsAre());
}

TEST_F(PersistKeepMarkers, RemovalFindsEveryDepthAndOnlyTheExactName) {
  touch(".persist-keep");
  touch("a/b/c/.persist-keep");
  touch("a/.persist-keep-not");
  RCloneArguments::removePersistKeepMarkers(root_);
  EXPECT_THAT(markers(), ElementsAre());
  EXPECT_TRUE(fs::exists(root_ / "a" / ".persist-keep-not"));
  RCloneArguments::removePersistKeepMarkers(root_ / "missing");
}

TEST_F(PersistKeepMarkers, AWriteFailureIsThrown) {
  fs::create_directories(root_ / "ro");
  // A marker path that is taken by a dangling link cannot be written as a file by us.
  fs::create_symlink(root_ / "nowhere" / "x", root_ / "ro" / ".persist-keep");
  // The name exists (as a link), so nothing is written and nothing fails.
  EXPECT_NO_THROW(RCloneArguments::seedPersistKeepMarkers(root_ / "ro"));
  // A folder that does not exist cannot hold a marker.
  EXPECT_THROW(RCloneArguments::seedPersistKeepMarkers(root_ / "missing"), fs::filesystem_error);
}

}  // namespace
}  // namespace tolvane
