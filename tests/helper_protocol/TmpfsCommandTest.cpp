/*
 * Checks the rules and command lines for mounting and unmounting a tmpfs, without running either
 * program. One part compares argument lists that are built from size, path and folder attributes.
 * Another tries paths against a temporary folder and the machine's root file system, and a third
 * sorts exit statuses and messages into denied, not mounted or busy. The last tests cover textual
 * path rules that need no file system.
 */
#include "helper_protocol/MountPathRules.h"
#include "platform/MountPointProbe.h"
#include "helper_protocol/TmpfsCommand.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Gives each test its own folder under /tmp, so links and files made by one cannot affect another.
class TmpfsPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is required because mkdtemp replaces the X characters in place; the
    // finished name is then copied to dir_.
    char pattern[] = "/tmp/tolvane-tmpfs-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // remove_all deletes a symbolic link itself and does not follow it. That matters because one
  // test leaves a link to / in this folder.
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST(TmpfsCommandLines, MountCarriesSizeModeOwnerAndHiding) {
  // The mode is an octal literal and is printed in octal. The hiding flag adds only x-gvfs-hide at
  // the end, while nosuid and nodev are there with or without it.
  EXPECT_EQ(TmpfsCommand::mountArguments(512, "/home/ann/RAM", true, {.mode = 0755, .uid = 1000, .gid = 1001}),
            (Strings{"-t", "tmpfs", "-o", "size=512m,mode=0755,uid=1000,gid=1001,nosuid,nodev,x-gvfs-hide", "tolvane",
                     "/home/ann/RAM"}));
  EXPECT_EQ(TmpfsCommand::mountArguments(64, "/x", false, {.mode = 0700, .uid = 0, .gid = 0}),
            (Strings{"-t", "tmpfs", "-o", "size=64m,mode=0700,uid=0,gid=0,nosuid,nodev", "tolvane", "/x"}));
  // The target is a /proc/self/fd link that stands for an open folder. --no-canonicalize keeps
  // mount from resolving it back into a path name, which could by then lead somewhere else.
  EXPECT_EQ(
      TmpfsCommand::mountArgumentsOntoDescriptor(16, "/proc/self/fd/3", false, {.mode = 02770, .uid = 7, .gid = 8}),
      (Strings{"--no-canonicalize", "--no-mtab", "-t", "tmpfs", "-o", "size=16m,mode=2770,uid=7,gid=8,nosuid,nodev",
               "tolvane", "/proc/self/fd/3"}));
}

// The root takes the folder's owner, group and mode; the mode is always written out in full (a
// tmpfs root without one is 1777), and set-user-ID, which means nothing on a directory, never.
TEST(TmpfsCommandLines, TheRootTakesTheFoldersOwnerGroupAndMode) {
  struct Case {
    mode_t folder;
    std::string option;
  };
  // The file type bits and set-user-ID are dropped; set-group-ID and the sticky bit stay. So 04755
  // becomes 0755 and 07777 becomes 3777. Four digits are written even for mode 0.
  const Case cases[] = {
      {.folder = S_IFDIR | 0755, .option = "mode=0755"},  {.folder = S_IFDIR | 0700, .option = "mode=0700"},
      {.folder = S_IFDIR | 0, .option = "mode=0000"},     {.folder = S_IFDIR | 02775, .option = "mode=2775"},
      {.folder = S_IFDIR | 01777, .option = "mode=1777"}, {.folder = S_IFDIR | 04755, .option = "mode=0755"},
      {.folder = S_IFDIR | 07777, .option = "mode=3777"},
  };
  for (const auto& c : cases) {
    struct stat folder {};
    folder.st_mode = c.folder;
    // Owner and group differ, so swapping them would show.
    folder.st_uid = 1000;
    folder.st_gid = 27;
    const VolumeRoot root = VolumeRoot::of(folder);
    EXPECT_EQ(root.uid, 1000u);
    EXPECT_EQ(root.gid, 27u);
    EXPECT_EQ(TmpfsCommand::mountOptions(8, false, root), "size=8m," + c.option + ",uid=1000,gid=27,nosuid,nodev")
        << std::oct << c.folder;
  }
}

TEST(TmpfsCommandLines, UnmountPlainLazyAndChown) {
  EXPECT_EQ(TmpfsCommand::unmountArguments("/x"), Strings{"/x"});
  EXPECT_EQ(TmpfsCommand::lazyUnmountArguments("/x"), (Strings{"-l", "/x"}));
  // The form for a descriptor path puts its switches before the target, and the lazy variant only
  // adds -l.
  EXPECT_EQ(TmpfsCommand::unmountArgumentsOntoDescriptor("/proc/self/fd/3/v", false),
            (Strings{"--no-canonicalize", "/proc/self/fd/3/v"}));
  EXPECT_EQ(TmpfsCommand::unmountArgumentsOntoDescriptor("/proc/self/fd/3/v", true),
            (Strings{"--no-canonicalize", "-l", "/proc/self/fd/3/v"}));
  // With -h, chown changes a symbolic link itself and not what it points to.
  EXPECT_EQ(TmpfsCommand::chownArguments("1000:1000", "/x"), (Strings{"-h", "1000:1000", "/x"}));
}

TEST_F(TmpfsPathTest, MountPathProblems) {
  fs::create_directory(dir_ + "/folder");
  // The link leads to a real folder and must still be refused below, so the check has to look at
  // the link without following it.
  fs::create_directory_symlink(dir_ + "/folder", dir_ + "/link");
  std::ofstream(dir_ + "/file") << "x";
  EXPECT_EQ(TmpfsCommand::mountPathProblem("tmp/dir"), "Mount path must be absolute: tmp/dir");
  EXPECT_EQ(TmpfsCommand::mountPathProblem(""), "Mount path must be absolute: ");
  EXPECT_EQ(TmpfsCommand::mountPathProblem(dir_ + "/link"),
            "Mount path is not a real directory (symlink or file): " + dir_ + "/link");
  EXPECT_EQ(TmpfsCommand::mountPathProblem(dir_ + "/file"),
            "Mount path is not a real directory (symlink or file): " + dir_ + "/file");
  // A path that does not exist yet is no problem here, even when its parent is missing too; only
  // something present of the wrong kind is.
  EXPECT_EQ(TmpfsCommand::mountPathProblem(dir_ + "/missing/deeper"), std::nullopt);
  EXPECT_EQ(TmpfsCommand::mountPathProblem(dir_ + "/folder"), std::nullopt);
}

TEST_F(TmpfsPathTest, UnmountPathProblemsAndMountPoints) {
  fs::create_directory(dir_ + "/folder");
  fs::create_directory_symlink("/", dir_ + "/to-root");
  EXPECT_EQ(TmpfsCommand::unmountPathProblem("rel"), "Mount path must be absolute: rel");
  EXPECT_EQ(TmpfsCommand::unmountPathProblem(dir_ + "/folder"), std::nullopt);
  // Neither a plain folder nor a missing path is refused at this step; the refusal is for mounts
  // of a foreign type.
  EXPECT_EQ(TmpfsCommand::unmountPathProblem(dir_ + "/missing"), std::nullopt);
  const auto root = TmpfsCommand::fileSystemInfo("/");
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->isMountRoot);
  // In some environments, containers for example, / is itself a tmpfs and the refusal by type
  // would not apply, so these checks are skipped there. The expected text uses the type found at
  // run time.
  if (root->typeName != "tmpfs") {
    EXPECT_EQ(TmpfsCommand::unmountPathProblem("/"),
              "Refusing to unmount /: it is a " + root->typeName + " volume, not a Tolvane");
    // A symbolic link to a mount root counts as that mount root here.
    EXPECT_EQ(TmpfsCommand::unmountPathProblem(dir_ + "/to-root"),
              "Refusing to unmount " + dir_ + "/to-root: it is a " + root->typeName + " volume, not a Tolvane");
  }

  EXPECT_TRUE(MountPointProbe::isMountPoint("/"));
  EXPECT_FALSE(MountPointProbe::isMountPoint(dir_ + "/folder"));
  EXPECT_FALSE(MountPointProbe::isMountPoint(dir_ + "/missing"));
  // This probe does not follow the link, unlike unmountPathProblem above, which judges the mount
  // that the link leads to. The two must not be swapped for each other.
  EXPECT_FALSE(MountPointProbe::isMountPoint(dir_ + "/to-root"));
  EXPECT_FALSE(TmpfsCommand::isTmpfsMountPoint(dir_ + "/folder"));
}

TEST(TmpfsOutputClassifiers, PermissionDenied) {
  struct Case {
    int status;
    const char* text;
    bool expected;
  };
  // Status and text are judged together. Statuses 0 and 2 are not denials even with the right
  // words, and status 32 without them is some other mount failure. Capital and small letters both
  // match.
  const Case cases[] = {
      {.status = 32, .text = "mount: /x: must be superuser to use mount.", .expected = true},
      {.status = 32, .text = "mount: /x: permission denied.", .expected = true},
      {.status = 32, .text = "mount: /x: Operation not permitted.", .expected = true},
      {.status = 1, .text = "Operation not permitted", .expected = true},
      {.status = 13, .text = "Permission denied", .expected = true},
      {.status = 1, .text = "mount_helper: something else", .expected = true},  // status 1 with the tool's name
      {.status = 2, .text = "permission denied", .expected = false},
      {.status = 1, .text = "something else failed", .expected = false},
      {.status = 32, .text = "mount: /x: wrong fs type, bad option, bad superblock on tolvane.", .expected = false},
      {.status = 0, .text = "permission denied", .expected = false},
  };
  for (const auto& c : cases) EXPECT_EQ(TmpfsCommand::isPermissionDenied(c.status, c.text), c.expected) << c.text;
}

TEST(TmpfsOutputClassifiers, NotMountedAndBusy) {
  EXPECT_TRUE(TmpfsCommand::isNotMountedMessage("umount: /x: not mounted."));
  EXPECT_TRUE(TmpfsCommand::isNotMountedMessage("umount: /x: no mount point specified."));
  EXPECT_TRUE(TmpfsCommand::isNotMountedMessage("umount: /x: not currently mounted"));
  // A target that no longer exists counts as not mounted, since there is nothing left to unmount.
  EXPECT_TRUE(TmpfsCommand::isNotMountedMessage("umount: /x: No such file or directory"));
  EXPECT_FALSE(TmpfsCommand::isNotMountedMessage("umount: /x: target is busy."));
  // Busy and not mounted must stay apart: the first means the volume is still there, the second
  // that it is gone.
  EXPECT_FALSE(TmpfsCommand::isNotMountedMessage("Resource busy"));
  EXPECT_TRUE(TmpfsCommand::isBusyMessage("umount: /x: target is busy."));
  EXPECT_TRUE(TmpfsCommand::isBusyMessage("Device or resource busy"));
  EXPECT_FALSE(TmpfsCommand::isBusyMessage("umount: /x: not mounted."));
}

TEST(MountPathRulesTest, ControlCharactersAndTheirPrintableForm) {
  // The first path is joined from pieces because a literal would end at the NUL. A C function
  // given that path would see only /dev.
  for (const std::string& path : {std::string("/dev") + '\0' + "/shm", std::string("/a\nb"), std::string("/a\tb"),
                                 std::string("/a\x7f"), std::string("/a\x1b[2J")}) {
    // The failure message uses the printable form, as the raw path could break up or alter the
    // terminal output.
    EXPECT_TRUE(MountPathRules::hasControlCharacter(path)) << MountPathRules::printable(path);
  }
  // Bytes of UTF-8 letters lie above 0x7f and must not be taken for control characters; a blank is
  // allowed as well.
  for (const char* path : {"/home/ann/Work", "/home/ann/with space", "/home/ann/Ärger", "/home/ann/日本"}) {
    EXPECT_FALSE(MountPathRules::hasControlCharacter(path)) << path;
  }
  // Here a newline becomes \x0a, unlike HelperLog::escaped, which writes a backslash and an n.
  EXPECT_EQ(MountPathRules::printable(std::string("/dev") + '\0' + "/shm\n\x7f"), "/dev\\x00/shm\\x0a\\x7f");
  EXPECT_EQ(MountPathRules::printable("/home/ann/Ärger"), "/home/ann/Ärger");
  EXPECT_TRUE(MountPathRules::hasNul(std::string("V") + '\0'));
  // hasNul is the narrower test: a newline is a control character but not a NUL.
  EXPECT_FALSE(MountPathRules::hasNul("V\n"));
}

TEST(MountPathRulesTest, ParentComponentsAndSystemTrees) {
  EXPECT_TRUE(MountPathRules::hasParentComponent("/home/ann/../bob"));
  // A parent step counts at the end of the path too. It has to be a whole component, so the name
  // "..hidden" and a single dot pass.
  EXPECT_TRUE(MountPathRules::hasParentComponent("/home/ann/.."));
  EXPECT_FALSE(MountPathRules::hasParentComponent("/home/ann/..hidden/x"));
  EXPECT_FALSE(MountPathRules::hasParentComponent("/home/ann/./x"));

  // Doubled slashes and "." components are seen through, so //etc/x and /./etc/x count as /etc/x.
  // The tree's own folder is included as well as what lies below it.
  const char* system[] = {"/", "//", "/etc", "/etc/x", "//etc/x", "/./etc/x", "/dev/shm", "/usr/local/x", "/var/lib/x",
                          "/run/user/1000/x", "/proc/self", "/boot/x", "/root/x", "/sys/fs", "/lib64/x"};
  for (const char* path : system) EXPECT_TRUE(MountPathRules::isSystemLocation(path)) << path;
  // /var/tmp is open although /var/lib is not. /etcetera and /devices only share their first
  // letters with system trees, so a plain prefix comparison would wrongly refuse them.
  const char* userPlaces[] = {"/home/ann/RAM", "/tmp/x", "/var/tmp/x", "/mnt/ram", "/media/ann/x", "/data/x",
                              "/etcetera/x", "/devices"};
  for (const char* path : userPlaces) EXPECT_FALSE(MountPathRules::isSystemLocation(path)) << path;
}

}  // namespace
}  // namespace tolvane
