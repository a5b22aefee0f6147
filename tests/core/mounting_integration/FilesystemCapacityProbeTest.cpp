/*
 * Mounts real tmpfs file systems of a known size and checks the byte counts, labels and resize
 * limit that the probe derives from them. SetUp makes the folder, then a test calls `mountTmpfs`,
 * `writeFile` and the probe's `read` in that order. `folder_` and `mounted_` record how far this
 * got, so that teardown undoes just that much. Without root the tests are skipped.
 */
#include "core/mounting/FilesystemCapacityProbe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// tmpfs takes the suffixes m and g as powers of 1024, so "16m" is exactly 16 * MiB.
constexpr std::int64_t MiB = 1'048'576;

// A tmpfs of its own under a fresh temporary folder; unmounted and removed in teardown, also when
// the test fails.
class TmpfsCapacity : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-capacity-XXXXXX").string();
    // `mkdtemp` writes the final name into `pattern`. `folder_` is set only after it succeeded, so
    // teardown never works on the raw pattern.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    folder_ = pattern;
  }

  void TearDown() override {
    // A plain unmount fails while something in the mount is still open. That counts as a test
    // failure, and the lazy detach then frees the folder for `rmdir`.
    if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) {
      ADD_FAILURE() << "umount: " << std::strerror(errno);
      ::umount2(folder_.c_str(), MNT_DETACH);
    }
    if (!folder_.empty()) ::rmdir(folder_.c_str());
  }

  void mountTmpfs(const std::string& size) {
    const std::string options = "size=" + size + ",mode=0700";
    ASSERT_EQ(::mount("tolvane", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()), 0)
        << std::strerror(errno);
    mounted_ = true;
  }

  void writeFile(const std::string& name, std::int64_t bytes) {
    const auto path = folder_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // Real data is written because a file that is merely lengthened takes up no tmpfs blocks and
    // would not count as used.
    const std::vector<char> block(MiB, 'x');
    for (std::int64_t written = 0; written < bytes;) {
      // `write` may take less than it was offered, so the loop advances by what it returned.
      const auto chunk = std::min<std::int64_t>(bytes - written, MiB);
      const auto n = ::write(fd, block.data(), static_cast<std::size_t>(chunk));
      ASSERT_GT(n, 0) << std::strerror(errno);
      written += n;
    }
    ::close(fd);
  }

  std::string folder_;
  bool mounted_ = false;
};

TEST_F(TmpfsCapacity, ReadsTotalAndFreeOfARealTmpfs) {
  mountTmpfs("16m");
  auto empty = FilesystemCapacityProbe::read(folder_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->totalBytes(), 16 * MiB);
  EXPECT_EQ(empty->usedBytes(), 0);
  EXPECT_EQ(empty->usageLabel(), "0 MB / 16 MB");
  EXPECT_FALSE(empty->isDestructiveResize(1));

  writeFile("content", 3 * MiB);
  const auto used = FilesystemCapacityProbe::read(folder_);
  ASSERT_TRUE(used);
  EXPECT_EQ(used->totalBytes(), 16 * MiB);
  EXPECT_EQ(used->usedBytes(), 3 * MiB);
  EXPECT_EQ(used->minimumSizeMB(), 3);
  EXPECT_EQ(used->percentUsed(), 19);  // 18.75
  EXPECT_EQ(used->usageLabel(), "3 MB / 16 MB");
  // 2 MB cannot hold the 3 MB in use, while exactly the minimum of 3 is still allowed.
  EXPECT_TRUE(used->isDestructiveResize(2));
  EXPECT_FALSE(used->isDestructiveResize(3));

  // Any path inside the file system reports the same figures.
  ASSERT_EQ(::mkdir((folder_ + "/sub").c_str(), 0700), 0);
  // A tmpfs folder takes no data blocks, so making it leaves the byte counts as they were.
  EXPECT_EQ(FilesystemCapacityProbe::read(folder_ + "/sub"), used);
}

TEST_F(TmpfsCapacity, LabelsOfAVolumeOfGigabytesUseItsUnit) {
  // A tmpfs takes memory only for what it holds, so a 2 GiB limit costs nothing here.
  mountTmpfs("2g");
  writeFile("content", 3 * MiB);
  const auto capacity = FilesystemCapacityProbe::read(folder_);
  ASSERT_TRUE(capacity);
  EXPECT_EQ(capacity->totalBytes(), 2048 * MiB);
  // 3 MiB is about 0.003 GiB and rounds to 0.0, yet `minimumSizeMB` still reports 3.
  EXPECT_EQ(capacity->usageLabel(), "0.0 GB / 2.0 GB");
  EXPECT_EQ(capacity->capacityLabel(), "---- / 2.0 GB");
  EXPECT_EQ(capacity->minimumSizeMB(), 3);
}

}  // namespace
}  // namespace tolvane
