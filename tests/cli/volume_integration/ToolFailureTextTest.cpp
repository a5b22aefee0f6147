// What the built tool prints when a transfer fails: the one sentence that says what happened, in
// the units the user typed; rclone's own output goes to the log file, and --debug says where.
#include "VolumeToolFixture.h"
#include "cli/ExitStatus.h"
#include "platform/MountPointProbe.h"

#include <gtest/gtest.h>

namespace tolvane::test {
namespace {

TEST_F(VolumeTool, AFolderTooLargeForTheVolumeGetsOneSentence) {
  const fs::path folder = root_ / "Big";
  writeFile(folder / "big.bin", std::string(20'000'000, 'x'));
  const std::string sentence = "tolvane: Cannot create: the folder at " + folder.string() +
                               " holds 20 MB, which does not fit the selected 16 MB size. Choose a larger size or "
                               "move files out of the folder.\n";

  const ProcessOutput created = tool({"create", folder.string(), "--size", "16MB"});
  EXPECT_EQ(created.status, 1);
  EXPECT_EQ(created.err, sentence);
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  // rclone's output is in the log file.
  const std::string log = readFile(data() / "tolvane.log");
  EXPECT_NE(log.find("rclone sync failed (exit "), std::string::npos) << log;
  // The volume is a tmpfs, into which rclone reserves no file's size: the copy fails once it is full.
  EXPECT_NE(log.find("no space left on device"), std::string::npos) << log;

  // With --debug, the failure line says where rclone's output is instead of printing it.
  const ProcessOutput debugged = tool({"create", folder.string(), "--size", "16MB", "--debug"});
  EXPECT_EQ(debugged.status, 1);
  EXPECT_TRUE(debugged.err.ends_with(sentence)) << debugged.err;
  EXPECT_NE(debugged.err.find("rclone sync failed (exit "), std::string::npos) << debugged.err;
  EXPECT_NE(debugged.err.find(" lines in " + (data() / "tolvane.log").string() + ")"), std::string::npos)
      << debugged.err;
  EXPECT_EQ(debugged.err.find("no space left on device"), std::string::npos) << debugged.err;
  EXPECT_EQ(debugged.err.find("\"level\":"), std::string::npos) << debugged.err;
}

// Without rclone (hidden from the tool in a mount namespace of its own), the failure says where
// rclone was looked for and how to install it.
TEST_F(VolumeTool, WithoutRCloneTheFailureSaysWhereItWasLookedForAndHowToInstallIt) {
  if (!RCloneRunner::buildRClonePath.empty()) GTEST_SKIP() << "the build names an rclone of its own";
  const fs::path folder = folderWithContent("NoRClone");
  const std::string hidingRClone = "mount --bind /dev/null /usr/bin/rclone && exec \"$@\"";
  std::vector<std::string> command = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", hidingRClone, "sh"};
  command.insert(command.end(), {::tolvane::test::toolProgram(), "create", folder.string(), "--size", "16MB"});
  const ProcessOutput created = runProcess(command, environment(), root_);
  EXPECT_EQ(created.status, cli::ExitStatus::saveFailed);
  EXPECT_EQ(created.err,
            "tolvane: Sync failed: rclone was not found at /usr/bin/rclone. Install it with `sudo apt install "
            "rclone`.\n");
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
}

// An unmount without a save copies the last save back into the folder. When that fails, the tool
// says so in one sentence and fails, with the volume unmounted; the next mount restores that save.
TEST_F(VolumeTool, AnUnmountWithoutASaveWhoseCopyBackFailsSaysTheFolderIsBehind) {
  const fs::path folder = root_ / "Notes";
  writeFile(folder / "a.txt", "first");
  // A file nothing may replace, root included.
  ASSERT_EQ(runProcess({"/usr/bin/chattr", "+i", (folder / "a.txt").string()}, {}).status, 0);
  struct Unlock {
    fs::path file;
    ~Unlock() { (void)runProcess({"/usr/bin/chattr", "-i", file.string()}, {}); }
  } unlock{folder / "a.txt"};
  ASSERT_EQ(tool({"create", folder.string(), "--size", "16MB"}).status, 0);
  writeFile(folder / "a.txt", "saved while mounted");
  periodicSave(registered().at(0));

  const ProcessOutput discarded = tool({"unmount", "Notes", "--skip-save"});
  EXPECT_EQ(discarded.status, 1);
  EXPECT_EQ(discarded.out, "");
  EXPECT_TRUE(discarded.err.starts_with("tolvane: The disk was unmounted without saving, but its last save could "
                                        "not be copied back into your folder (Sync failed: "))
      << discarded.err;
  EXPECT_TRUE(discarded.err.ends_with("), which still has older contents. Your data is safe \u2014 the last save "
                                      "will be restored automatically the next time you mount this disk.\n"))
      << discarded.err;
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(readFile(folder / "a.txt"), "first");

  ASSERT_EQ(runProcess({"/usr/bin/chattr", "-i", (folder / "a.txt").string()}, {}).status, 0);
  const ProcessOutput mounted = tool({"mount", "Notes"});
  EXPECT_EQ(mounted.status, 0) << mounted.err;
  EXPECT_EQ(readFile(folder / "a.txt"), "saved while mounted");
}

}  // namespace
}  // namespace tolvane::test
