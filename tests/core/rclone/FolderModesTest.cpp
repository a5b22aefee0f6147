// Which transfers pass "--metadata", and the walk that carries modes between two local trees.
#include "core/rclone/FolderModes.h"

#include "core/rclone/RCloneRunner.h"
#include "support/RCloneTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

const RCloneCapabilities kInstalled = RCloneCapabilities::forVersion({1, 60, 1});

bool hasMetadataFlag(const std::vector<std::string>& arguments) {
  return std::count(arguments.begin(), arguments.end(), "--metadata") == 1;
}

TEST(FolderModes, MetadataFlagOnlyWhereAskedAndKnown) {
  RCloneArguments::SyncOptions asked;
  asked.carryMetadata = true;
  EXPECT_TRUE(hasMetadataFlag(RCloneArguments::fixedSyncFlags(asked, kInstalled, 4)));
  EXPECT_TRUE(hasMetadataFlag(RCloneArguments::fixedSyncFlags(asked, RCloneCapabilities::latest(), 4)));
  // 1.58 has no "--metadata": an unknown flag would end every run.
  const auto old = RCloneCapabilities::forVersion({1, 58, 1});
  EXPECT_FALSE(old.supportsMetadata);
  EXPECT_FALSE(hasMetadataFlag(RCloneArguments::fixedSyncFlags(asked, old, 4)));
  EXPECT_FALSE(hasMetadataFlag(RCloneArguments::fixedSyncFlags({}, kInstalled, 4)));
}

// rclone 1.60 with "--metadata" writing into a local folder changes the target of every symbolic
// link it writes (to 0777) and carries owners: local ends never get it; an upload to a remote
// does, so the remote keeps the modes as object metadata.
TEST(FolderModes, WhichTransfersPassMetadata) {
  const RCloneRunner runner(fs::path("/bin/true"), RCloneRunner::defaultIsPathPresent, {}, kInstalled);
  const auto local = StorageTarget::local("/a/");
  const auto other = StorageTarget::local("/b/");
  const auto remote = StorageTarget::rcloneRemote("r", "bucket/x", {}, "/c/rclone.conf");
  struct Case {
    const char* name;
    const StorageTarget& source;
    const StorageTarget& destination;
    bool metadata;
  };
  const std::vector<Case> cases = {
      {.name = "local to local", .source = local, .destination = other, .metadata = false},
      {.name = "upload to a remote", .source = local, .destination = remote, .metadata = true},
      {.name = "download from a remote", .source = remote, .destination = local, .metadata = false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderModes::transferCarriesMetadata(c.source, c.destination), c.metadata) << c.name;
    for (const auto verb : {RCloneRunner::TransferVerb::sync, RCloneRunner::TransferVerb::copyIgnoreExisting}) {
      EXPECT_EQ(hasMetadataFlag(runner.commandLine(c.source, c.destination, {}, verb)), c.metadata) << c.name;
    }
  }
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 07777 + 1;
  return info.st_mode & 07777;
}

class FolderModesWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(source_);
    fs::create_directories(destination_);
  }
  // The same file (or folder) on both sides, with the two modes given.
  void file(const std::string& name, mode_t from, mode_t to) const {
    writeFile(source_ / name, name);
    writeFile(destination_ / name, name);
    ::chmod((source_ / name).c_str(), from);
    ::chmod((destination_ / name).c_str(), to);
  }
  void folder(const std::string& name, mode_t from, mode_t to) const {
    fs::create_directories(source_ / name);
    fs::create_directories(destination_ / name);
    ::chmod((source_ / name).c_str(), from);
    ::chmod((destination_ / name).c_str(), to);
  }

  TempDir dir_{"h11-modes-walk"};
  fs::path source_ = dir_ / "source";
  fs::path destination_ = dir_ / "destination";
};

TEST_F(FolderModesWalk, FilesAndFoldersGetTheSourceModesAtEveryDepth) {
  folder("private", 0700, 0755);
  folder("private/group", 0750, 0755);
  file("private/group/secret", 0600, 0644);
  file("private/group/shared", 0640, 0644);
  file("script", 0755, 0644);
  file("tool", 0700, 0644);
  file("same", 0644, 0644);
  folder("sticky", 01777, 0755);
  // Set-user-ID and set-group-ID stay behind: the walk may run as root.
  file("setuid", 04755, 0644);

  EXPECT_EQ(FolderModes::carryModes(source_, destination_), 8u);
  const std::vector<std::pair<std::string, mode_t>> expected = {
      {"private", 0700}, {"private/group", 0750}, {"private/group/secret", 0600}, {"private/group/shared", 0640},
      {"script", 0755},  {"tool", 0700},          {"same", 0644},                 {"sticky", 01777},
      {"setuid", 0755}};
  for (const auto& [name, mode] : expected) EXPECT_EQ(modeOf(destination_ / name), mode) << name;
  // A second walk finds nothing left to do.
  EXPECT_EQ(FolderModes::carryModes(source_, destination_), 0u);
}

TEST_F(FolderModesWalk, LinksIgnoredEntriesKindChangesAndTheRootsAreLeftAlone) {
  ::chmod(source_.c_str(), 0700);
  ::chmod(destination_.c_str(), 0755);
  const mode_t rootMode = modeOf(destination_);
  writeFile(dir_ / "outside", "x");
  ::chmod((dir_ / "outside").c_str(), 0600);
  // A link on both sides: its target is never changed, whatever the source's target mode.
  writeFile(dir_ / "open", "y");
  ::chmod((dir_ / "open").c_str(), 0777);
  fs::create_symlink(dir_ / "open", source_ / "link");
  fs::create_symlink(dir_ / "outside", destination_ / "link");
  // A file on one side and a link to a file on the other.
  writeFile(source_ / "swapped", "z");
  ::chmod((source_ / "swapped").c_str(), 0700);
  fs::create_symlink(dir_ / "outside", destination_ / "swapped");
  file("other-kind", 0700, 0644);
  fs::remove(destination_ / "other-kind");
  fs::create_directory(destination_ / "other-kind");
  ::chmod((destination_ / "other-kind").c_str(), 0755);
  // Entries the transfer never carries.
  file(".VolumeIcon.icns", 0600, 0644);
  file("big.bin.tolvane-part", 0600, 0644);
  file("only-in-source", 0600, 0600);
  fs::remove(destination_ / "only-in-source");

  EXPECT_EQ(FolderModes::carryModes(source_, destination_), 0u);
  EXPECT_EQ(modeOf(dir_ / "outside"), 0600u);
  EXPECT_EQ(modeOf(destination_ / "other-kind"), 0755u);
  EXPECT_EQ(modeOf(destination_ / ".VolumeIcon.icns"), 0644u);
  EXPECT_EQ(modeOf(destination_ / "big.bin.tolvane-part"), 0644u);
  EXPECT_EQ(modeOf(destination_), rootMode);
}

// What a user made read-only in the destination must not stop rclone (which runs as that user);
// the walk after the transfer puts the source's modes back.
TEST_F(FolderModesWalk, BeforeATransferTheOwnerMayWriteEverywhereInTheDestination) {
  folder("locked", 0555, 0555);
  folder("locked/closed", 0000, 0000);
  file("readonly", 0444, 0444);
  file("locked/inner", 0400, 0400);
  file("writable", 0640, 0640);
  fs::create_symlink(dir_ / "target", destination_ / "link");
  writeFile(dir_ / "target", "t");
  ::chmod((dir_ / "target").c_str(), 0444);

  EXPECT_EQ(FolderModes::openForWriting(destination_), 4u);
  const std::vector<std::pair<std::string, mode_t>> opened = {
      {"locked", 0755}, {"locked/closed", 0700}, {"readonly", 0644}, {"locked/inner", 0600}, {"writable", 0640}};
  for (const auto& [name, mode] : opened) EXPECT_EQ(modeOf(destination_ / name), mode) << name;
  EXPECT_EQ(modeOf(dir_ / "target"), 0444u);

  EXPECT_EQ(FolderModes::carryModes(source_, destination_), 4u);
  const std::vector<std::pair<std::string, mode_t>> back = {
      {"locked", 0555}, {"locked/closed", 0000}, {"readonly", 0444}, {"locked/inner", 0400}, {"writable", 0640}};
  for (const auto& [name, mode] : back) EXPECT_EQ(modeOf(destination_ / name), mode) << name;
}

// A copy that never overwrites (the import of a folder into a saved copy that is newer): what the
// destination held keeps its own modes, read-only ones included once opened for the transfer; only
// what the copy added takes the source's.
TEST_F(FolderModesWalk, ACopyThatNeverOverwritesKeepsWhatItFound) {
  folder("kept", 0750, 0700);
  file("kept/secret", 0644, 0600);
  file("readonly", 0600, 0444);
  folder("locked", 0755, 0555);
  const auto source = StorageTarget::local(source_.string());
  const auto destination = StorageTarget::local(destination_.string());
  const auto held = FolderModes::beforeTransfer(source, destination, true);
  EXPECT_TRUE(held.keepsExisting);
  EXPECT_EQ(held.modes.size(), 4u);
  EXPECT_EQ(modeOf(destination_ / "locked"), 0755u);
  EXPECT_EQ(modeOf(destination_ / "readonly"), 0644u);

  // What the copy adds: a file in a folder that was there, a new folder with its files.
  for (const auto& [name, from] : std::vector<std::pair<std::string, mode_t>>{
           {"kept/new-run", 0755}, {"locked/new-key", 0600}, {"fresh/", 0700}, {"fresh/tool", 0700}}) {
    if (name.ends_with("/")) {
      fs::create_directories(source_ / name);
      fs::create_directories(destination_ / name);
    } else {
      writeFile(source_ / name, name);
      writeFile(destination_ / name, name);
      ::chmod((destination_ / name).c_str(), 0644);
    }
    ::chmod((source_ / name).c_str(), from);
  }
  FolderModes::afterTransfer(source, destination, held);
  const std::vector<std::pair<std::string, mode_t>> expected = {
      {"kept", 0700},        {"kept/secret", 0600},    {"readonly", 0444}, {"locked", 0555},
      {"kept/new-run", 0755}, {"locked/new-key", 0600}, {"fresh", 0700},    {"fresh/tool", 0700}};
  for (const auto& [name, mode] : expected) EXPECT_EQ(modeOf(destination_ / name), mode) << name;
}

// A copy that deletes nothing (completing a cut-off fill): entries the source has get its modes,
// and what only the destination has gets back what opening it for the transfer took away.
TEST_F(FolderModesWalk, ACopyThatDeletesNothingRestoresWhatTheSourceLacks) {
  file("saved", 0700, 0644);
  writeFile(destination_ / "mine" / "note", "n");
  ::chmod((destination_ / "mine" / "note").c_str(), 0400);
  ::chmod((destination_ / "mine").c_str(), 0500);
  const auto source = StorageTarget::local(source_.string());
  const auto destination = StorageTarget::local(destination_.string());
  const auto held = FolderModes::beforeTransfer(source, destination, false);
  EXPECT_EQ(held.modes.size(), 2u);  // only what was opened
  FolderModes::afterTransfer(source, destination, held);
  EXPECT_EQ(modeOf(destination_ / "saved"), 0700u);
  EXPECT_EQ(modeOf(destination_ / "mine"), 0500u);
  EXPECT_EQ(modeOf(destination_ / "mine" / "note"), 0400u);
  // Nothing is recorded or changed where one side is a remote.
  const auto remote = StorageTarget::rcloneRemote("r", "b", {}, dir_ / "rclone.conf");
  EXPECT_TRUE(FolderModes::beforeTransfer(remote, destination, true).modes.empty());
  EXPECT_EQ(modeOf(destination_ / "mine"), 0500u);
}

TEST_F(FolderModesWalk, AMissingSideDoesNothing) {
  EXPECT_EQ(FolderModes::openForWriting(dir_ / "absent"), 0u);
  EXPECT_EQ(FolderModes::carryModes(dir_ / "absent", destination_), 0u);
  EXPECT_EQ(FolderModes::carryModes(source_, dir_ / "absent"), 0u);
}

}  // namespace
}  // namespace tolvane
