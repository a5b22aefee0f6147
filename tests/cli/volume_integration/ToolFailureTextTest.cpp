// What the built tool prints when a transfer fails: the one sentence that says what happened, in
// the units the user typed; rclone's own output goes to the log file, and --debug says where.
#include "VolumeToolFixture.h"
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

}  // namespace
}  // namespace tolvane::test
