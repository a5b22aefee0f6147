// The runner's own copy of a file that changed while rclone read it: the content as it reads, the
// mode bits a transfer carries and the modification time from before the read, put in place whole.
#include "core/rclone/AsReadCopy.h"

#include "core/rclone/RCloneArguments.h"
#include "support/RCloneTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(AsReadCopy, CopiesContentModeAndTimeAndLeavesLinksAndMissingFilesAlone) {
  TempDir dir;
  const fs::path from = dir / "volume" / "big.bin";
  const fs::path to = dir / "snapshot" / "big.bin";
  writeFile(from, "as it reads now");
  writeFile(to, "what was there");
  ASSERT_EQ(::chmod(from.c_str(), 04640), 0);
  const timespec times[2] = {{1'600'000'000, 5}, {1'600'000'000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), times, 0), 0);

  EXPECT_TRUE(copyAsItReads(from, to));
  EXPECT_EQ(readFile(to), "as it reads now");
  struct stat copied {};
  ASSERT_EQ(::stat(to.c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mode & 07777, 0640u) << "set-user-ID is never carried";
  EXPECT_EQ(copied.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(copied.st_mtim.tv_nsec, 123456789);
  EXPECT_FALSE(fs::exists(to.string() + std::string(RCloneArguments::partialSuffix)));

  // A link (it is carried as a link, never followed) and a file gone by now: nothing is written.
  fs::create_symlink("big.bin", dir / "volume" / "link");
  EXPECT_FALSE(copyAsItReads(dir / "volume" / "link", dir / "snapshot" / "link"));
  EXPECT_FALSE(copyAsItReads(dir / "volume" / "gone", dir / "snapshot" / "gone"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "snapshot" / "link")));
  EXPECT_FALSE(fs::exists(dir / "snapshot" / "gone"));
  // A destination that cannot be written is an error, and leaves nothing half-written behind.
  EXPECT_THROW(copyAsItReads(from, dir / "no-such-folder" / "big.bin"), std::system_error);
}

}  // namespace
}  // namespace tolvane
