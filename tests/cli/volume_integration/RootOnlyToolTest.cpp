// Root keeps a volume only where no other user can change the folder, the way to it or what it
// holds: the built tool run by root refuses to make or mount one anywhere else before anything is
// made, mounted or copied, and deletes no folder on such a way.
#include "VolumeToolFixture.h"
#include "platform/MountPointProbe.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace tolvane::test {
namespace {

const passwd* nobodyAccount() { return ::getpwnam("nobody"); }

void giveToNobody(const fs::path& path) {
  ASSERT_EQ(::lchown(path.c_str(), nobodyAccount()->pw_uid, nobodyAccount()->pw_gid), 0) << path;
}

std::string wayOutForNobody() {
  return "Run tolvane as that user (sudo -u nobody tolvane create \u2026) to keep a volume there.";
}

TEST_F(VolumeTool, RootMakesNoVolumeWhereAnotherUserControlsTheWayAndSaysWhere) {
  ASSERT_NE(nobodyAccount(), nullptr);
  struct Case {
    std::string name;
    std::function<void(const fs::path& root)> setUp;
    std::string folder;  // below the test's folder
    std::string reason;  // after the folder's path
  };
  const std::vector<Case> cases = {
      {"a folder on the way belongs to another user",
       [](const fs::path& r) {
         fs::create_directories(r / "u/b/p");
         giveToNobody(r / "u");
       },
       "u/b/p/profile.d", "\"" + (root_ / "u").string() + "\" belongs to another user. " + wayOutForNobody()},
      {"a folder on the way is a symbolic link",
       [](const fs::path& r) {
         fs::create_directories(r / "real");
         fs::create_directory_symlink(r / "real", r / "link");
       },
       "link/vol",
       "\"" + (root_ / "link").string() +
           "\" is a symbolic link. Root keeps a volume only where no other user can change the folder or the way "
           "to it, and follows no symbolic link there: name the folder by its real path."},
      {"a folder on the way is writable by its group",
       [](const fs::path& r) {
         fs::create_directories(r / "shared");
         ::chmod((r / "shared").c_str(), 0775);
       },
       "shared/vol",
       "\"" + (root_ / "shared").string() +
           "\" is writable by other users. Root keeps a volume only where no other user can change the folder, the "
           "way to it or what it holds: make it writable by root alone (chmod go-w \"" +
           (root_ / "shared").string() + "\"), or run tolvane as the user the folder is for."},
      {"the folder holds a folder of another user's",
       [](const fs::path& r) {
         writeFile(r / "data-of-root" / "theirs" / "a.txt", "theirs");
         giveToNobody(r / "data-of-root" / "theirs");
       },
       "data-of-root",
       "\"" + (root_ / "data-of-root" / "theirs").string() + "\" inside it belongs to another user. " +
           wayOutForNobody()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp(root_);
    const fs::path folder = root_ / c.folder;
    const bool existed = fs::exists(folder);
    const ProcessOutput created = tool({"create", folder.string(), "--size", "16MB"});
    EXPECT_EQ(created.status, 1) << created.err;
    EXPECT_EQ(created.out, "");
    EXPECT_EQ(created.err, "tolvane: Cannot mount Tolvane at \"" + folder.string() + "\": " + c.reason + "\n");
    EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
    EXPECT_EQ(fs::exists(folder), existed);
    EXPECT_TRUE(registered().empty());
  }

  // A sticky folder open to all, like /tmp, with root's folder in it: root's alone all the same.
  fs::create_directories(root_ / "sticky" / "vol");
  ::chmod((root_ / "sticky").c_str(), 01777);
  const fs::path sticky = root_ / "sticky" / "vol";
  const ProcessOutput created = tool({"create", sticky.string(), "--size", "16MB"});
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_TRUE(isOurTmpfs(sticky));
  EXPECT_EQ(tool({"unmount", "vol"}).status, 0);
}

// A volume root made before, whose way another user controls now, is mounted no more; its folder is
// not deleted through a link that user put on the way (the removal would follow it into the system).
TEST_F(VolumeTool, RootsVolumeWhoseWayAnotherUserTookIsNotMountedAndItsFolderNotDeletedThroughTheirLink) {
  ASSERT_NE(nobodyAccount(), nullptr);
  const fs::path way = root_ / "m";
  const fs::path folder = way / "p" / "vol";
  writeFile(folder / "a.txt", "root's volume");
  ASSERT_EQ(tool({"create", folder.string(), "--size", "16MB"}).status, 0);
  ASSERT_EQ(tool({"unmount", "vol"}).status, 0);
  giveToNobody(way);

  const ProcessOutput mounted = tool({"mount", "vol"});
  EXPECT_EQ(mounted.status, 1) << mounted.err;
  EXPECT_EQ(mounted.err, "tolvane: Cannot mount Tolvane at \"" + folder.string() + "\": \"" + way.string() +
                             "\" belongs to another user. " + wayOutForNobody() + "\n");
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));

  // The user swaps the way for a link to a system folder that has a "vol" of its own.
  const fs::path system = root_ / "sys";
  writeFile(system / "vol" / "system.conf", "the system's");
  fs::rename(way / "p", way / "p-away");
  fs::create_directory_symlink(system, way / "p");
  const ProcessOutput deleted = tool({"delete", "vol"}, std::string("y\n"));
  EXPECT_NE(deleted.err.find("tolvane: Did not delete \"" + folder.string() + "\": \"" + way.string() +
                             "\" belongs to another user, and root deletes nothing another user can change."),
            std::string::npos)
      << deleted.err;
  EXPECT_EQ(readFile(system / "vol" / "system.conf"), "the system's");
  EXPECT_EQ(readFile(way / "p-away" / "vol" / "a.txt"), "root's volume");
  EXPECT_TRUE(registered().empty());
}

// The folder of root's volume became another user's while it was mounted: the unmount keeps the
// saved content in root's snapshot, and the delete that follows neither deletes the folder nor keeps
// quiet about where that content went (the data directory's recovered folder).
TEST_F(VolumeTool, RootsRefusedDeleteSaysWhereTheSavedCopyWent) {
  ASSERT_NE(nobodyAccount(), nullptr);
  const fs::path way = root_ / "m";
  const fs::path folder = way / "vol";
  writeFile(folder / "a.txt", "root's volume");
  ASSERT_EQ(tool({"create", folder.string(), "--size", "16MB"}).status, 0);
  writeFile(folder / "b.txt", "written in RAM");
  giveToNobody(way);
  const ProcessOutput unmounted = tool({"unmount", "vol"});
  EXPECT_EQ(unmounted.status, 0) << unmounted.err;
  EXPECT_NE(unmounted.err.find("but not copied back into \"" + folder.string() + "\""), std::string::npos)
      << unmounted.err;
  ASSERT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_FALSE(fs::exists(folder / "b.txt"));

  const ProcessOutput deleted = tool({"delete", "vol"}, std::string("y\n"));
  EXPECT_TRUE(registered().empty());
  std::vector<fs::path> recovered;
  for (const auto& entry : fs::directory_iterator(data() / "recovered")) recovered.push_back(entry.path());
  ASSERT_EQ(recovered.size(), 1u);
  const fs::path savedCopy = recovered[0] / "snapshot";
  EXPECT_EQ(readFile(savedCopy / "b.txt"), "written in RAM");
  EXPECT_NE(deleted.err.find("tolvane: Did not delete \"" + folder.string() + "\": \"" + way.string() +
                             "\" belongs to another user, and root deletes nothing another user can change. Delete it "
                             "yourself if you mean to. The volume's saved copy never reached the folder and was "
                             "moved to \"" +
                             savedCopy.string() + "\"; delete it as well if you mean to.\n"),
            std::string::npos)
      << deleted.err;
  EXPECT_EQ(readFile(folder / "a.txt"), "root's volume");
}

}  // namespace
}  // namespace tolvane::test
