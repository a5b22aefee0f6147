// A mounted folder reads the same for everyone as the folder it covers: the volume's root has the
// folder's owner, group and mode from the create on, a chmod of the root in RAM goes back to the
// folder at the unmount like any folder's, and the next mount gives it back to the root. Through
// the sudo road (the tool as root) and through the helper (the tool as an ordinary user, the built
// daemon on a socket of the test's). Nothing is placed in the folder for its icon.
#include "VolumeToolFixture.h"
#include "core/persistence/AppSupportLocator.h"
#include "platform/MountPointProbe.h"
#include "support/HelperInstance.h"
#include "support/TempDir.h"
#include "support/ThrowawayUser.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

namespace tolvane::test {
namespace {

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The mode of the one volume's saved copy in the data directory `data` (0 when there is none).
mode_t savedCopyModeIn(const fs::path& data) {
  std::error_code error;
  for (const auto& container : fs::directory_iterator(data / "sync", error)) {
    if (fs::is_directory(container.path() / "snapshot")) return modeOf(container.path() / "snapshot");
  }
  return 0;
}

// The saved copy holds what the folder holds: its top folder has the folder's mode (the volume's
// root's while it is mounted), with root's own access kept, from the first import on, through
// saves (also one that only carries that mode) and the imports of later mounts.
TEST_F(VolumeTool, TheSavedCopysTopFolderHasTheFoldersMode) {
  const fs::path folder = folderWithContent("Private");
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  ASSERT_EQ(tool({"create", folder.string(), "--size", "16MB"}).status, 0);
  EXPECT_EQ(savedCopyModeIn(data()), 0700u) << "the first import";

  ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
  writeFile(folder / "new.txt", "made in RAM");
  ASSERT_EQ(tool({"unmount", "Private"}).status, 0);
  EXPECT_EQ(savedCopyModeIn(data()), 0750u) << "a save";

  ASSERT_EQ(tool({"mount", "Private"}).status, 0);
  EXPECT_EQ(savedCopyModeIn(data()), 0750u) << "a mount";
  // Nothing changed but the root's mode: no transfer runs, the mode goes to the saved copy anyway.
  ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  ASSERT_EQ(tool({"unmount", "Private"}).status, 0);
  EXPECT_EQ(modeOf(folder), 0711u);
  EXPECT_EQ(savedCopyModeIn(data()), 0711u) << "a save of the root's mode alone";

  // A root whose owner took away their own access: the saved copy keeps it for the next save.
  ASSERT_EQ(tool({"mount", "Private"}).status, 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0055), 0);
  ASSERT_EQ(tool({"unmount", "Private"}).status, 0);
  EXPECT_EQ(modeOf(folder), 0055u);
  EXPECT_EQ(savedCopyModeIn(data()), 0755u);
}

TEST_F(VolumeTool, TheRootHasTheFoldersModeAndAChmodInRamGoesBackToTheFolder) {
  const fs::path folder = folderWithContent("Shared");
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const Tree content = treeOf(folder);

  ASSERT_EQ(tool({"create", folder.string(), "--size", "16MB"}).status, 0);
  ASSERT_TRUE(isOurTmpfs(folder));
  EXPECT_EQ(modeOf(folder), 0755u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / ".VolumeIcon.icns")));
  EXPECT_EQ(treeOf(folder), content);

  ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
  const ProcessOutput unmounted = tool({"unmount", "Shared"});
  EXPECT_EQ(unmounted.status, 0) << unmounted.err;
  ASSERT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(modeOf(folder), 0750u);
  EXPECT_EQ(treeOf(folder), content);

  ASSERT_EQ(tool({"mount", "Shared"}).status, 0);
  ASSERT_TRUE(isOurTmpfs(folder));
  EXPECT_EQ(modeOf(folder), 0750u);
  EXPECT_EQ(treeOf(folder), content);
}

// `command` run as `user` (runuser keeps no terminal): true when it succeeded.
bool runsAs(const std::string& user, const std::vector<std::string>& command) {
  std::vector<std::string> arguments = {"/usr/sbin/runuser", "-u", user, "--"};
  arguments.insert(arguments.end(), command.begin(), command.end());
  return runProcess(arguments, {{"PATH", "/usr/bin:/bin"}}, "/").status == 0;
}

// An ordinary user's volume through the helper: others keep the access the folder gives them, and
// a root the user made read-only in RAM is saved, carried back and filled again.
TEST(VolumeRootThroughTheHelper, OthersKeepTheFoldersAccessAndTheRootsModeGoesBackAndForth) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a user and run the helper";
  if (!RCloneRunner::defaultExecutable()) GTEST_SKIP() << "needs rclone";
  TempDir root("h8-root-mode");
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  ThrowawayUser user("mode", root / "home");
  ASSERT_TRUE(user.created()) << user.error();
  ASSERT_EQ(::chmod(user.home().c_str(), 0755), 0);
  HelperInstance helper(::tolvane::test::helperProgram(), root / "run",
                        {"--allow-client", ::tolvane::test::toolProgram()});
  ASSERT_TRUE(helper.up()) << readFile(helper.log());

  const fs::path volume = user.home() / "Vol";
  struct Unmounter {
    fs::path root;
    ~Unmounter() {
      for (const std::string& path : mountsBelow(root)) ::umount2(path.c_str(), MNT_DETACH);
    }
  } unmounter{root.path()};
  const auto as = [&](std::vector<std::string> command) {
    const auto ran = user.run(command, {{"TOLVANE_HELPER_SOCKET", helper.socket()}, {"CLI_TESTING", "1"}});
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err << readFile(helper.log());
    return ran.status == 0;
  };
  const auto tool = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ::tolvane::test::toolProgram());
    return as(arguments);
  };
  ASSERT_TRUE(as({"/bin/mkdir", "-m", "0755", volume.string()}));
  ASSERT_TRUE(as(
      {"/bin/sh", "-c", "echo alpha > '" + volume.string() + "/a.txt' && chmod 644 '" + volume.string() + "/a.txt'"}));
  const Tree content = treeOf(volume);
  const auto othersRead = [&] { return runsAs("nobody", {"/bin/cat", (volume / "a.txt").string()}); };

  const fs::path data = AppSupportLocator::dataDirectoryForHome(user.home().string());
  ASSERT_TRUE(tool({"create", volume.string(), "--size", "16MB"}));
  ASSERT_TRUE(isOurTmpfs(volume));
  EXPECT_EQ(savedCopyModeIn(data), 0755u);
  struct stat info {};
  ASSERT_EQ(::stat(volume.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(info.st_uid, ::getpwnam(user.name().c_str())->pw_uid);
  EXPECT_TRUE(othersRead()) << "a 0755 folder stays readable by others while it is mounted";
  EXPECT_FALSE(fs::exists(fs::symlink_status(volume / ".VolumeIcon.icns")));

  // Made private in RAM: closed to others at once, and still private once unmounted and mounted.
  ASSERT_TRUE(as({"/bin/chmod", "700", volume.string()}));
  EXPECT_FALSE(othersRead());
  ASSERT_TRUE(tool({"unmount", "Vol"}));
  ASSERT_FALSE(MountPointProbe::isMountPoint(volume.string()));
  EXPECT_EQ(modeOf(volume), 0700u);
  EXPECT_EQ(savedCopyModeIn(data), 0700u) << "the saved copy is as private as the folder";
  EXPECT_EQ(treeOf(volume), content);
  ASSERT_TRUE(tool({"mount", "Vol"}));
  ASSERT_TRUE(isOurTmpfs(volume));
  EXPECT_EQ(modeOf(volume), 0700u);
  EXPECT_FALSE(othersRead());

  // Made read-only in RAM: the copy back and the next fill still write into it, and it stays so.
  ASSERT_TRUE(as({"/bin/chmod", "555", volume.string()}));
  ASSERT_TRUE(tool({"unmount", "Vol"}));
  EXPECT_EQ(modeOf(volume), 0555u);
  EXPECT_EQ(savedCopyModeIn(data), 0755u) << "the user keeps their own access to their saved copy";
  EXPECT_EQ(treeOf(volume), content);
  ASSERT_TRUE(tool({"mount", "Vol"}));
  ASSERT_TRUE(isOurTmpfs(volume));
  EXPECT_EQ(modeOf(volume), 0555u);
  EXPECT_EQ(treeOf(volume), content);
  ASSERT_TRUE(as({"/bin/sh", "-c",
                  "chmod 755 '" + volume.string() + "' && echo bravo > '" + volume.string() + "/b.txt' && chmod 555 '" +
                      volume.string() + "'"}));
  ASSERT_TRUE(tool({"unmount", "Vol"}));
  EXPECT_EQ(modeOf(volume), 0555u);
  EXPECT_EQ(readFile(volume / "b.txt"), "bravo\n");
  EXPECT_TRUE(helper.stop()) << readFile(helper.log());
}

}  // namespace
}  // namespace tolvane::test
