/*
 * Checks that folders created along a path get mode 0700 whatever the umask, that folders already
 * there keep their mode, and that a file on the path gives an error.
 */
#include "util/PrivateDirectory.h"

#include "support/TempDir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  // 07777 marks a failed stat and matches no mode expected below.
  if (::stat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

TEST(PrivateDirectory, MakesEveryMissingFolderPrivateAndLeavesExistingOnesAlone) {
  test::TempDir dir;
  fs::create_directories(dir / "open");
  // Mode 0750, chosen unlike 0700 so that a change would be noticed.
  fs::permissions(dir / "open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const mode_t umaskBefore = ::umask(0);  // 0700 whatever the umask, and not wider without one
  // No check runs until the process-wide umask is restored.
  const auto error = createPrivateDirectories(dir / "open" / "a" / "b");
  ::umask(umaskBefore);

  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(modeOf(dir / "open"), 0750u);
  EXPECT_EQ(modeOf(dir / "open" / "a"), 0700u);
  EXPECT_EQ(modeOf(dir / "open" / "a" / "b"), 0700u);
  EXPECT_FALSE(createPrivateDirectories(dir / "open" / "a" / "b")) << "an existing folder is fine";
  EXPECT_FALSE(createPrivateDirectories({}));
}

TEST(PrivateDirectory, AFileInTheWayIsNotADirectory) {
  test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(createPrivateDirectories(dir / "file"), std::errc::not_a_directory);
  // Here the file is a parent of the wanted folder, not its last part.
  EXPECT_EQ(createPrivateDirectories(dir / "file" / "below"), std::errc::not_a_directory);
  EXPECT_TRUE(fs::is_regular_file(dir / "file"));
}

}  // namespace
}  // namespace tolvane
