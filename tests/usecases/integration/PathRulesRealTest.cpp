#include "usecases/MountPathValidator.h"

#include "core/model/ReservedPathCheck.h"
#include "usecases/MountPathBookmarks.h"
#include "MountFixture.h"

#include <sys/statfs.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace tolvane {
namespace {

std::string describe(const std::optional<PathValidationError>& result) {
  return result ? std::string(result->caseName()) : "ok";
}

using PathRulesRealTest = test::MountFixture;

// The rules on the real system: one of our volumes (a tmpfs with source "tolvane"), a tmpfs that
// is somebody else's, bind mounts (same device numbers as their parent), links, files.
TEST_F(PathRulesRealTest, RuleTableOverRealMounts) {
  mountTmpfs(root / "vol");
  fs::create_directories(root / "vol" / "deep" / "er");
  mountTmpfs(root / "foreign", "scratch");
  fs::create_directories(root / "foreign" / "inner");
  fs::create_directories(root / "data" / "shared");
  bindMount(root / "data" / "shared", root / "tree" / "a" / "b");
  bindMount(root / "data", root / "bound");
  fs::create_directories(root / "linked");
  fs::create_directory_symlink(root / "vol", root / "linked" / "to-vol");
  fs::create_directory_symlink(root / "tree", root / "alias-of-tree");
  fs::create_directories(root / "plain" / "sub");
  fs::create_directories(root / "hidden-holder" / ".cache");
  mountTmpfs(root / "hidden-holder" / ".cache" / "m", "scratch");
  write(root / "file.txt", "x");

  const auto validator = MountPathValidator::live();
  const std::set<std::string> registered{(root / "registered").string()};
  struct Case {
    fs::path path;
    std::string expected;
  };
  const std::vector<Case> table{
      {.path = root / "plain", .expected = "ok"},
      {.path = root / "not-yet", .expected = "ok"},
      {.path = root / "vol", .expected = "alreadyMounted"},
      {.path = root / "vol" / "deep" / "er", .expected = "ancestorIsMountPoint"},
      {.path = root / "vol" / "not-yet", .expected = "ancestorIsMountPoint"},
      {.path = root / "foreign", .expected = "alreadyMounted"},
      {.path = root / "foreign" / "inner", .expected = "ok"},  // a tmpfs that is not one of ours is an ordinary place
      {.path = root / "tree", .expected = "containsMountPoint"},
      {.path = root / "bound",
       .expected = "alreadyMounted"},               // a bind mount: same device as its parent, still a mount root
      {.path = root / "linked", .expected = "ok"},  // a link to a volume below is not walked
      {.path = root / "alias-of-tree", .expected = "containsMountPoint"},  // the folder itself named by a link
      {.path = root / "hidden-holder", .expected = "containsMountPoint"},
      {.path = root / "file.txt", .expected = "nonDirectory"},
      {.path = root / "missing" / "child", .expected = "parentMissing"},
      {.path = root / "registered", .expected = "duplicateOfExistingVolume"},
  };
  for (const auto& [path, expected] : table) {
    EXPECT_EQ(describe(validator.validate(path.string(), registered)), expected) << path;
  }
  EXPECT_TRUE(MountPathValidator::mountTableHasMountBelow("/"));
  EXPECT_FALSE(MountPathValidator::mountTableHasMountBelow((root / "missing").string()));
  EXPECT_FALSE(MountPathValidator::mountTableHasMountBelow((root / "vol").string()));
  EXPECT_TRUE(MountPathValidator::isOwnVolumeMountPoint((root / "vol").string()));
  EXPECT_FALSE(MountPathValidator::isOwnVolumeMountPoint((root / "foreign").string()));
  EXPECT_FALSE(MountPathValidator::isOwnVolumeMountPoint((root / "vol" / "deep").string()));
}

TEST_F(PathRulesRealTest, SystemTmpfsMountsAreOrdinaryPlaces) {
  struct statfs info {};
  if (::statfs("/dev/shm", &info) != 0 || info.f_type != 0x01021994) GTEST_SKIP() << "/dev/shm is not a tmpfs here";
  char pattern[] = "/dev/shm/usecases-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const auto result = MountPathValidator::live().validate(folder + "/work", {});
  fs::remove_all(folder);
  EXPECT_EQ(describe(result), "ok");
}

TEST_F(PathRulesRealTest, SandboxContainersOfTheHomeAreReserved) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) GTEST_SKIP() << "no home";
  const std::string path = std::string(home) + "/.var/app/com.example.App";
  if (!ReservedPathCheck::isReservedLocation(path)) GTEST_SKIP() << "the password home differs from $HOME";
  EXPECT_EQ(describe(MountPathValidator::live().validate(path, {path})), "reservedLocation");
}

using BookmarksRealTest = test::MountFixture;

// The volume's own tmpfs covers its folder while mounted: resolving then finds the folder where it
// was, without calling it a move; a bookmark made while covered is corrected once uncovered.
TEST_F(BookmarksRealTest, AFolderCoveredByItsOwnVolumeIsNoMove) {
  fs::create_directories(root / "Work" / "Vol");
  const std::string folder = (root / "Work" / "Vol").string();
  const auto bookmark = MountPathBookmarks::captureBookmark(folder);
  ASSERT_TRUE(bookmark);
  mountTmpfs(root / "Work" / "Vol");
  EXPECT_EQ(MountPathBookmarks::resolve(*bookmark), (MountPathBookmarks::Resolution{folder, std::nullopt}));

  const auto coveredBookmark = MountPathBookmarks::captureBookmark(folder);
  ASSERT_TRUE(coveredBookmark);
  EXPECT_TRUE(MountPathBookmarks::decode(*coveredBookmark)->identity.capturedWhileCovered);
  ASSERT_EQ(::umount2(folder.c_str(), 0), 0);
  mounts.clear();
  const auto uncovered = MountPathBookmarks::resolve(*coveredBookmark);
  ASSERT_TRUE(uncovered);
  EXPECT_EQ(uncovered->path, folder);
  ASSERT_TRUE(uncovered->refreshedBookmark);
  EXPECT_EQ(MountPathBookmarks::decode(*uncovered->refreshedBookmark), MountPathBookmarks::decode(*bookmark));
}

// A foreign tmpfs over the old path is not the volume's own: the folder under it cannot be the
// bookmarked one, and the search around it finds the folder that moved away.
TEST_F(BookmarksRealTest, AMovedFolderIsFoundEvenWhenSomethingElseIsMountedAtTheOldPath) {
  fs::create_directories(root / "Work" / "Vol");
  const auto bookmark = MountPathBookmarks::captureBookmark((root / "Work" / "Vol").string());
  ASSERT_TRUE(bookmark);
  fs::rename(root / "Work" / "Vol", root / "Work" / "Moved");
  mountTmpfs(root / "Work" / "Vol", "scratch");
  const auto resolution = MountPathBookmarks::resolve(*bookmark);
  ASSERT_TRUE(resolution);
  EXPECT_EQ(resolution->path, (root / "Work" / "Moved").string());
}

}  // namespace
}  // namespace tolvane
