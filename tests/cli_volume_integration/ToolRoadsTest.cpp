// The roads of the built tool that end away from the plain success: warnings that must not decide
// the status, readers that go away, failures after a mount, references without a working
// directory.
#include "cli_volume_integration/VolumeToolFixture.h"
#include "helper_protocol/MountPointProbe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::test {
namespace {

// Runs the tool with standard output and standard error on a pipe whose reader is already gone,
// as "tolvane ... 2>&1 | head -1" leaves it once head has its line. The exit status, or 128 + the
// signal that ended it.
int runWithClosedOutput(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                        const fs::path& directory) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
  ::close(pipeEnds[0]);
  detail::Exec exec(arguments, environment);
  const pid_t child = ::fork();
  if (child == 0) {
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    ::dup2(pipeEnds[1], 1);
    ::dup2(pipeEnds[1], 2);
    ::setsid();
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  return detail::statusOf(child);
}

TEST_F(VolumeTool, MountAfterAnUncleanEndWarnsAndSucceeds) {
  const fs::path folder = folderWithContent("Crashed");
  const std::string path = folder.string();
  ASSERT_EQ(tool({"create", path, "--size", "32MB"}).status, 0);
  // What a reboot, a crash or an outside umount leaves: the volume gone without an unmount of ours.
  ASSERT_EQ(::umount2(path.c_str(), 0), 0);
  ASSERT_FALSE(MountPointProbe::isMountPoint(path));

  const ProcessOutput mounted = tool({"mount", "Crashed"});
  EXPECT_EQ(mounted.status, 0) << mounted.err;
  EXPECT_EQ(mounted.out, "Mounted \"Crashed\" at \"" + path + "\" (restored from snapshot)\n");
  EXPECT_NE(mounted.err.find("tolvane: This volume was unmounted while Tolvane was not running. "), std::string::npos)
      << mounted.err;
  EXPECT_TRUE(isOurTmpfs(folder));
  EXPECT_EQ(readFile(folder / "a.txt"), "alpha");
}

TEST_F(VolumeTool, UnmountWhoseReaderWentAwayFinishesItsSave) {
  const fs::path folder = folderWithContent("Piped");
  const std::string path = folder.string();
  ASSERT_EQ(tool({"create", path, "--size", "32MB"}).status, 0);
  writeFile(folder / "written.txt", "saved although nobody reads");
  const Tree inMemory = treeOf(folder);

  // --debug writes log lines to standard error all through the save.
  const int status = runWithClosedOutput({TOLVANE_TOOL_PATH, "unmount", "Piped", "--debug"}, environment(), root_);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(MountPointProbe::isMountPoint(path));
  EXPECT_EQ(treeOf(folder), inMemory);
  // The log file still has what standard error could not take.
  EXPECT_NE(readFile(data() / "tolvane.log").find("Piped"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::test
