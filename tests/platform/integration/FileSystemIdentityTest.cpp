// Which file system a mount root is, on real tmpfs mounts: reached without links, told from every
// other tmpfs, and found again in the mount table after the way to it changed.
#include "platform/FileSystemIdentity.h"

#include "support/TempDir.h"
#include "util/UniqueFd.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using platform::FileSystemIdentity;

// tmpfs mounts of the test, taken down (lazily) when it ends, also after a failed assertion.
class Mounts {
 public:
  Mounts() = default;
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;
  ~Mounts() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  void mount(const fs::path& path, const std::string& source = "tolvane") {
    fs::create_directories(path);
    if (::mount(source.c_str(), path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0) {
      throw std::system_error(errno, std::generic_category(), "mount " + path.string());
    }
    made_.push_back(path.string());
  }
  // A mount whose way was moved is taken down where it is now.
  void moved(const fs::path& from, const fs::path& to) {
    std::replace(made_.begin(), made_.end(), from.string(), to.string());
  }

 private:
  std::vector<std::string> made_;
};

class FileSystemIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  TempDir dir_{"tolvane-fs-identity"};
  Mounts mounts_;
};

std::optional<FileSystemIdentity> identityAt(const fs::path& path) {
  const UniqueFd root(platform::openMountRootWithoutLinks(path.string()));
  if (!root) return std::nullopt;
  return FileSystemIdentity::ofMountRoot(root.get());
}

TEST_F(FileSystemIdentityTest, ATmpfsIsItselfAndNoOtherAndOnlyItsRootCounts) {
  mounts_.mount(dir_ / "a");
  mounts_.mount(dir_ / "b");
  const auto a = identityAt(dir_ / "a");
  const auto b = identityAt(dir_ / "b");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->sameFileSystem(*identityAt(dir_ / "a")));
  EXPECT_FALSE(a->sameFileSystem(*b));
  EXPECT_TRUE(a->bornSeconds.has_value()) << "tmpfs gives its root a birth time";

  // A folder inside, or a plain folder, is no mount root.
  fs::create_directories(dir_ / "a/inside");
  fs::create_directories(dir_ / "plain");
  for (const auto* name : {"a/inside", "plain"}) {
    errno = 0;
    EXPECT_LT(platform::openMountRootWithoutLinks((dir_ / name).string()), 0) << name;
    EXPECT_EQ(errno, EINVAL) << name;
  }
}

TEST_F(FileSystemIdentityTest, ALinkAnywhereOnTheWayIsNotFollowed) {
  mounts_.mount(dir_ / "real/volume");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  fs::create_directory_symlink(dir_ / "real/volume", dir_ / "leaf");
  for (const auto* name : {"link/volume", "leaf"}) {
    errno = 0;
    EXPECT_LT(platform::openMountRootWithoutLinks((dir_ / name).string()), 0) << name;
    EXPECT_EQ(errno, ELOOP) << name;
  }
  errno = 0;
  EXPECT_LT(platform::openMountRootWithoutLinks((dir_ / "missing/volume").string()), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileSystemIdentityTest, TheMountIsFoundWhereverItsWayWasMovedAndNotOnceItIsGone) {
  mounts_.mount(dir_ / "p/shm");
  const auto identity = identityAt(dir_ / "p/shm");
  ASSERT_TRUE(identity);
  EXPECT_EQ(platform::mountPointOf(*identity), (dir_ / "p/shm").string());

  // The folder on the way renamed, and a link to another tmpfs with the same name put in its place.
  fs::rename(dir_ / "p", dir_ / "q");
  mounts_.moved(dir_ / "p/shm", dir_ / "q/shm");
  mounts_.mount(dir_ / "other/shm", "tmpfs");
  fs::create_directory_symlink(dir_ / "other", dir_ / "p");
  EXPECT_EQ(platform::mountPointOf(*identity), (dir_ / "q/shm").string());
  EXPECT_FALSE(identityAt(dir_ / "p/shm"));

  // Gone from the table: nowhere, and a new tmpfs at the old place is not taken for it.
  ASSERT_EQ(::umount2((dir_ / "q/shm").c_str(), 0), 0);
  fs::remove(dir_ / "p");
  mounts_.mount(dir_ / "p/shm");
  EXPECT_FALSE(platform::mountPointOf(*identity));
  const auto fresh = identityAt(dir_ / "p/shm");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->sameFileSystem(*identity));
}

}  // namespace
}  // namespace tolvane::test
