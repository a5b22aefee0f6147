// Which transfers pass "--metadata", and the walk that carries modes between two local trees.
#include "core/rclone/FolderModes.h"

#include "core/rclone/RCloneRunner.h"
#include "support/RCloneTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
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
  FolderModes::CarryOptions carry;
  carry.held = held;
  (void)FolderModes::afterTransfer(source, destination, carry);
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
  FolderModes::CarryOptions carry;
  carry.held = held;
  (void)FolderModes::afterTransfer(source, destination, carry);
  EXPECT_EQ(modeOf(destination_ / "saved"), 0700u);
  EXPECT_EQ(modeOf(destination_ / "mine"), 0500u);
  EXPECT_EQ(modeOf(destination_ / "mine" / "note"), 0400u);
  // Nothing is recorded or changed where one side is a remote.
  const auto remote = StorageTarget::rcloneRemote("r", "b", {}, dir_ / "rclone.conf");
  EXPECT_TRUE(FolderModes::beforeTransfer(remote, destination, true).modes.empty());
  EXPECT_EQ(modeOf(destination_ / "mine"), 0500u);
}

// A source tree of many modes, and a destination as rclone makes it: the same entries, every file
// 0644 and every folder 0755 (what it creates under the usual umask).
class FolderModesKnown : public FolderModesWalk {
 protected:
  using Modes = std::vector<std::pair<std::string, mode_t>>;

  static const Modes& tree() {
    static const Modes modes = {{"private/", 0700},
                                {"private/group/", 0750},
                                {"private/group/secret", 0600},
                                {"private/group/log", 0640},
                                {"script", 0755},
                                {"tool", 0700},
                                {"same", 0644},
                                {"sticky/", 01777},
                                {"sticky/note", 0644},
                                {"empty/", 0711},
                                {"closed/", 0500},
                                {"closed/readonly", 0444}};
    return modes;
  }

  void makeSource() const {
    for (const auto& [name, mode] : tree()) {
      name.ends_with("/") ? (void)fs::create_directories(source_ / name) : writeFile(source_ / name, name);
    }
    fs::create_symlink("tool", source_ / "link");
    writeFile(source_ / ".VolumeIcon.icns", "icon");
    ::chmod((source_ / ".VolumeIcon.icns").c_str(), 0600);
    // Deepest first, so a folder without write permission is already filled.
    for (auto it = tree().rbegin(); it != tree().rend(); ++it) ::chmod((source_ / it->first).c_str(), it->second);
  }

  static void makeAsCreated(const fs::path& root) {
    fs::create_directories(root);
    for (const auto& [name, mode] : tree()) {
      if (name.ends_with("/")) {
        fs::create_directories(root / name);
        ::chmod((root / name).c_str(), 0755);
      } else {
        writeFile(root / name, name);
        ::chmod((root / name).c_str(), 0644);
      }
    }
    fs::create_symlink("tool", root / "link");
  }

  static Modes modesIn(const fs::path& root) {
    Modes found;
    for (const auto& [name, mode] : tree()) found.emplace_back(name, modeOf(root / name));
    return found;
  }

  // A destination as rclone makes it, given the source's modes by a walk that keeps them.
  FolderModes::CarryResult keptCopy(const fs::path& root) const {
    makeAsCreated(root);
    FolderModes::CarryOptions keep;
    keep.keepDestinationModes = true;
    return FolderModes::carryModes(source_, root, keep);
  }

  // The entries whose created mode differs from the source's.
  static std::size_t toChange() {
    return static_cast<std::size_t>(std::count_if(tree().begin(), tree().end(), [](const auto& entry) {
      return entry.second != (entry.first.ends_with("/") ? 0755u : 0644u);
    }));
  }
};

// The modes one walk keeps of its destination stand in for the source of the next walk: the result
// is the one a look at the source on the disk gives.
TEST_F(FolderModesKnown, ModesKeptByOneWalkStandInForTheSourceOfTheNext) {
  makeSource();
  const fs::path first = dir_ / "first";
  const auto kept = keptCopy(first);
  EXPECT_EQ(kept.changed, toChange());
  EXPECT_EQ(modesIn(first), tree());
  ASSERT_NE(kept.destinationModes, nullptr);
  // Every carried entry (the link included, the ignored icon not), folders with their own index.
  EXPECT_EQ(kept.destinationModes->entryCount(), tree().size() + 1);
  const auto privateFolder = kept.destinationModes->find(FolderModes::TreeModes::kRoot, "private");
  ASSERT_TRUE(privateFolder.has_value());
  EXPECT_EQ(privateFolder->mode, S_IFDIR | 0700);
  const auto secret =
      kept.destinationModes->find(kept.destinationModes->find(privateFolder->folder, "group")->folder, "secret");
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->mode, S_IFREG | 0600);
  EXPECT_FALSE(kept.destinationModes->find(FolderModes::TreeModes::kRoot, ".VolumeIcon.icns").has_value());

  const fs::path second = dir_ / "second";
  makeAsCreated(second);
  FolderModes::CarryOptions known;
  known.sourceModes = kept.destinationModes;
  EXPECT_EQ(FolderModes::carryModes(dir_ / "no-such-source", second, known).changed, toChange());
  EXPECT_EQ(modesIn(second), tree());
  EXPECT_EQ(modeOf(second / "link"), modeOf(first / "link"));

  // A destination entry the kept source lacks keeps its own mode, as with the source on the disk.
  writeFile(second / "only-here", "x");
  ::chmod((second / "only-here").c_str(), 0600);
  EXPECT_EQ(FolderModes::carryModes(dir_ / "no-such-source", second, known).changed, 0u);
  EXPECT_EQ(modeOf(second / "only-here"), 0600u);
}

// A walk that did not see its whole destination as it left it keeps nothing: a later walk would
// take a guess for the truth.
TEST_F(FolderModesKnown, AWalkThatCouldNotSeeEverythingKeepsNothing) {
  makeSource();
  makeAsCreated(destination_);
  // A folder the source lacks is not walked below.
  fs::create_directories(destination_ / "stray" / "deeper");
  FolderModes::CarryOptions keep;
  keep.keepDestinationModes = true;
  EXPECT_EQ(FolderModes::carryModes(source_, destination_, keep).destinationModes, nullptr);
  fs::remove_all(destination_ / "stray");
  EXPECT_NE(FolderModes::carryModes(source_, destination_, keep).destinationModes, nullptr);
  // A fresh destination is not looked at entry by entry: nothing to keep of it.
  keep.freshDestination = true;
  EXPECT_EQ(FolderModes::carryModes(source_, destination_, keep).destinationModes, nullptr);
}

// A destination rclone filled from empty: every entry ends with the source's modes (from the disk
// or from kept modes) although the walk looks at only one of its files, and what rclone did not
// create (a folder of the source it skipped, a file that failed) is left alone.
TEST_F(FolderModesKnown, AFreshDestinationEndsWithTheSourceModes) {
  makeSource();
  const auto kept = keptCopy(dir_ / "record").destinationModes;
  ASSERT_NE(kept, nullptr);

  for (const bool fromRecord : {false, true}) {
    SCOPED_TRACE(fromRecord ? "source modes kept" : "source on the disk");
    const fs::path fresh = dir_ / (fromRecord ? "fresh-kept" : "fresh-disk");
    makeAsCreated(fresh);
    fs::remove_all(fresh / "empty");
    fs::remove(fresh / "tool");
    FolderModes::CarryOptions options;
    options.freshDestination = true;
    if (fromRecord) options.sourceModes = kept;
    const auto result = FolderModes::carryModes(fromRecord ? dir_ / "no-such-source" : source_, fresh, options);
    EXPECT_EQ(result.destinationModes, nullptr);
    for (const auto& [name, mode] : tree()) {
      if (name == "empty/" || name == "tool") {
        EXPECT_FALSE(fs::exists(fs::symlink_status(fresh / name))) << name;
      } else {
        EXPECT_EQ(modeOf(fresh / name), mode) << name;
      }
    }
    EXPECT_EQ(modeOf(dir_ / "fresh-disk" / "link"), modeOf(source_ / "link"));
  }
}

TEST_F(FolderModesWalk, AMissingSideDoesNothing) {
  EXPECT_EQ(FolderModes::openForWriting(dir_ / "absent"), 0u);
  EXPECT_EQ(FolderModes::carryModes(dir_ / "absent", destination_), 0u);
  EXPECT_EQ(FolderModes::carryModes(source_, dir_ / "absent"), 0u);
}

// The walk after a transfer also names the regular files written on both sides since a moment:
// what the transfer copied while its source changed. A file changed on one side only, an entry
// that is not a regular file, and a walk without the moment name nothing.
TEST(FolderModesLook, TheWalkNamesFilesChangedOnBothSidesSinceAMoment) {
  TempDir dir;
  const fs::path source = dir / "volume";
  const fs::path destination = dir / "snapshot";
  for (const auto& root : {source, destination}) {
    writeFile(root / "both.bin", "old");
    writeFile(root / "sub" / "deep.bin", "old");
    writeFile(root / "source-only.bin", "old");
    writeFile(root / "destination-only.bin", "old");
    fs::create_directories(root / "folder");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  timespec since{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &since);
  for (const auto& root : {source, destination}) {
    writeFile(root / "both.bin", "new");
    writeFile(root / "sub" / "deep.bin", "new");
    writeFile(root / "folder" / "made", "new");
  }
  writeFile(source / "source-only.bin", "new");
  writeFile(destination / "destination-only.bin", "new");
  FolderModes::CarryOptions look;
  look.changedSince = since;
  auto named = FolderModes::carryModes(source, destination, look).changedOnBothSides;
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<std::string>{"both.bin", "folder/made", "sub/deep.bin"}));
  EXPECT_TRUE(FolderModes::carryModes(source, destination, FolderModes::CarryOptions{}).changedOnBothSides.empty());
}

}  // namespace
}  // namespace tolvane
