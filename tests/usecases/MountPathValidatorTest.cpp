#include "usecases/MountPathValidator.h"

#include "support/doubles/FakeFileSystem.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

std::string describe(const std::optional<PathValidationError>& result) {
  return result ? std::string(result->caseName()) : "ok";
}

// The rules over a fake tree: /home/u is a plain folder; /home/u/Vol is one of our volumes;
// /home/u/Disk is another disk mounted; /dev/shm is a tmpfs that is not ours; /home/u/Tree holds
// a mount point two levels down; /home/u/Linked holds only a link to a mount point.
class MountPathValidatorTest : public ::testing::Test {
 protected:
  MountPathValidatorTest() {
    fs->directory("/home").directory("/home/u").directory("/home/u/Plain").file("/home/u/file.txt");
    fs->directory("/home/u/Vol").directory("/home/u/Vol/inner");
    fs->directory("/home/u/Disk");
    fs->directory("/dev").directory("/dev/shm").directory("/dev/shm/work");
    fs->directory("/home/u/Tree").directory("/home/u/Tree/a").directory("/home/u/Tree/a/.hidden").directory(
        "/home/u/Tree/a/.hidden/mnt");
    fs->directory("/home/u/Linked").symlink("/home/u/Linked/disk", "/home/u/Disk");
    fs->directory("/home/u/Locked").directory("/home/u/Locked/secret").directory("/home/u/Locked/secret/mnt").unreadable(
        "/home/u/Locked/secret");
    fs->symlink("/home/u/ToPlain", "/home/u/Plain");
    fs->directory("/home/u/Library").directory("/home/u/Library/Containers").directory(
        "/home/u/Library/Containers/app");
  }

  MountPathValidator validator() const {
    const std::set<std::string> mountPoints{"/home/u/Vol", "/home/u/Disk", "/dev/shm", "/home/u/Tree/a/.hidden/mnt",
                                            "/home/u/Locked/secret/mnt"};
    const std::set<std::string> ourVolumes{"/home/u/Vol"};
    return MountPathValidator(
        fs, [mountPoints](const std::string& p) { return mountPoints.contains(p); },
        [ourVolumes](const std::string& p) { return ourVolumes.contains(p); },
        [](const std::string& p) { return p.rfind("/home/u/Library/Containers/", 0) == 0; });
  }

  std::shared_ptr<test::FakeFileSystem> fs = std::make_shared<test::FakeFileSystem>();
};

TEST_F(MountPathValidatorTest, RuleTable) {
  const std::set<std::string> registered{"/home/u/Registered", "/home/u/Library/Containers/app"};
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::vector<Case> table{
      {.path = "/home/u/Library/Containers/app", .expected = "reservedLocation"},  // even though it is also registered
      {.path = "/home/u/Registered", .expected = "duplicateOfExistingVolume"},
      {.path = "/home/u/Registered/", .expected = "ok"},  // not the same text; missing, with an existing parent
      {.path = "/home/u/missing/child", .expected = "parentMissing"},
      {.path = "relative", .expected = "ok"},  // no parent to check
      {.path = "/home/u/Vol/inner", .expected = "ancestorIsMountPoint"},
      {.path = "/home/u/Vol/not-yet", .expected = "ancestorIsMountPoint"},
      {.path = "/dev/shm/work", .expected = "ok"},  // a tmpfs that is not one of ours is an ordinary place
      {.path = "/home/u/new", .expected = "ok"},
      {.path = "/home/u/file.txt", .expected = "nonDirectory"},
      {.path = "/home/u/ToPlain", .expected = "ok"},  // a link to a folder counts as a folder
      {.path = "/home/u/Disk", .expected = "alreadyMounted"},
      {.path = "/home/u/Vol", .expected = "alreadyMounted"},
      {.path = "/home/u/Tree", .expected = "containsMountPoint"},  // hidden folders are walked too
      {.path = "/home/u/Linked", .expected = "ok"},                // a link to a mount point does not count
      {.path = "/home/u/Locked", .expected = "ok"},                // an unreadable folder holds nothing we can see
      {.path = "/home/u/Plain", .expected = "ok"},
  };
  for (const auto& [path, expected] : table) {
    EXPECT_EQ(describe(validator().validate(path, registered)), expected) << path;
  }
  EXPECT_EQ(validator().validate("/home/u/Registered", registered),
            PathValidationError::duplicateOfExistingVolume("/home/u/Registered"));
  EXPECT_EQ(validator().validate("/home/u/Disk", registered), PathValidationError::alreadyMounted("/home/u/Disk"));
}

// Root keeps a volume only where no one else controls the folder, the way to it or what it holds:
// asked last, so a plainer reason is given first, and also for a folder still to be made (the way
// to it is what counts then).
TEST_F(MountPathValidatorTest, NotRootsAloneIsTheLastRuleAndCountsForAFolderStillToBeMade) {
  platform::ForeignControl theirs;
  theirs.kind = platform::ForeignControl::Kind::otherOwner;
  theirs.path = "/home/u";
  theirs.owner = 1000;
  theirs.ownerName = "u";
  std::vector<std::string> asked;
  const MountPathValidator rootsValidator(
      fs, [](const std::string& p) { return p == "/home/u/Disk"; }, [](const std::string&) { return false; },
      [](const std::string&) { return false; }, [](const std::string&) { return false; },
      [&](const std::string& p) -> std::optional<platform::ForeignControl> {
        asked.push_back(p);
        return theirs;
      });
  EXPECT_EQ(rootsValidator.validate("/home/u/Plain", {}), PathValidationError::notRootsAlone("/home/u/Plain", theirs));
  EXPECT_EQ(rootsValidator.validate("/home/u/new", {}), PathValidationError::notRootsAlone("/home/u/new", theirs));
  EXPECT_EQ(describe(rootsValidator.validate("/home/u/Disk", {})), "alreadyMounted");
  EXPECT_EQ(describe(rootsValidator.validate("/home/u/file.txt", {})), "nonDirectory");
  EXPECT_EQ(asked, (std::vector<std::string>{"/home/u/Plain", "/home/u/new"}));
  EXPECT_EQ(rootsValidator.validate("/home/u/Plain", {})->errorDescription(),
            "Cannot mount Tolvane at \"/home/u/Plain\": \"/home/u\" belongs to another user. Run tolvane as that "
            "user (sudo -u u tolvane create \u2026) to keep a volume there.");
  // Without the test (a user's own volumes) nothing more is asked.
  EXPECT_EQ(describe(validator().validate("/home/u/Plain", {})), "ok");
}

TEST(MountPathValidatorParent, ReadsPathsAsAFileBrowserDoes) {
  EXPECT_EQ(MountPathValidator::parentPath("/a/b"), "/a");
  EXPECT_EQ(MountPathValidator::parentPath("/a/b/"), "/a");
  EXPECT_EQ(MountPathValidator::parentPath("/a"), "/");
  EXPECT_EQ(MountPathValidator::parentPath("/"), "/");
  EXPECT_EQ(MountPathValidator::parentPath("a"), "");
  EXPECT_EQ(MountPathValidator::parentPath("a/b"), "a");
  EXPECT_EQ(MountPathValidator::parentPath("/a//b"), "/a");
}

}  // namespace
}  // namespace tolvane
