// The listing of an open folder in one buffer: every entry once with its kind and inode, odd names
// intact, folders larger than one read, a descriptor that cannot be listed, a folder removed
// while it is held open.
#include "platform/DirectoryListing.h"

#include "support/TempDir.h"
#include "util/UniqueFd.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using platform::DirectoryListing;

struct Seen {
  unsigned char type;
  ino_t inode;
};

std::map<std::string, Seen> listed(const DirectoryListing& listing) {
  std::map<std::string, Seen> names;
  for (const auto& entry : listing.entries()) {
    EXPECT_TRUE(names.emplace(std::string(entry.name), Seen{entry.type, entry.inode}).second) << entry.name;
  }
  return names;
}

class DirectoryListingTest : public ::testing::Test {
 protected:
  platform::UniqueFd open(const fs::path& path, int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC) {
    return platform::UniqueFd(::open(path.c_str(), flags));
  }

  static ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_ino;
  }

  TempDir dir_{"tolvane-listing"};
  fs::path root_ = dir_.path();
};

TEST_F(DirectoryListingTest, EveryEntryOnceWithItsKindAndInodeAndOddNamesIntact) {
  const std::vector<std::string> files = {
      "plain",    "with space",          "new\nline", "-dash", "...", "tab\there", "\xff\xfe not utf-8",
      "ü-ß-東京", std::string(255, 'n'),
  };
  for (const auto& name : files) std::ofstream(root_ / name) << name;
  fs::create_directory(root_ / "folder");
  fs::create_directory(root_ / "closed");
  fs::create_symlink("folder", root_ / "link-to-folder");
  fs::create_symlink("nowhere", root_ / "dangling");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  ::chmod((root_ / "closed").c_str(), 0);

  const auto folder = open(root_);
  ASSERT_TRUE(folder.valid());
  DirectoryListing listing;
  ASSERT_TRUE(listing.read(folder.get()));
  const auto names = listed(listing);

  std::map<std::string, unsigned char> expected = {
      {"folder", DT_DIR}, {"closed", DT_DIR}, {"link-to-folder", DT_LNK}, {"dangling", DT_LNK}, {"fifo", DT_FIFO}};
  for (const auto& name : files) expected[name] = DT_REG;
  ASSERT_EQ(names.size(), expected.size()) << "no \".\" or \"..\", nothing twice";
  for (const auto& [name, type] : expected) {
    const auto found = names.find(name);
    ASSERT_NE(found, names.end()) << name;
    // tmpfs gives every kind; a file system that does not says DT_UNKNOWN.
    EXPECT_TRUE(found->second.type == type || found->second.type == DT_UNKNOWN) << name;
    EXPECT_EQ(found->second.inode, inodeOf(root_ / name)) << name;
  }

  // Read again from the same descriptor (its offset at the end now): the same listing.
  ASSERT_TRUE(listing.read(folder.get()));
  EXPECT_EQ(listed(listing).size(), expected.size());
}

// Thousands of long names take many reads and a grown buffer; the same listing then reads a small
// folder and an empty one, and holds only theirs.
TEST_F(DirectoryListingTest, AFolderLargerThanOneReadAndAListingReusedForOthers) {
  fs::create_directory(root_ / "big");
  fs::create_directory(root_ / "small");
  fs::create_directory(root_ / "empty");
  constexpr int kCount = 4000;
  for (int i = 0; i < kCount; ++i) {
    std::ofstream(root_ / "big" / (std::to_string(i) + std::string(120, 'x')));
  }
  std::ofstream(root_ / "small" / "only");

  DirectoryListing listing;
  const auto big = open(root_ / "big");
  ASSERT_TRUE(listing.read(big.get()));
  const auto names = listed(listing);
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_TRUE(names.contains(std::to_string(i) + std::string(120, 'x'))) << i;

  const auto small = open(root_ / "small");
  ASSERT_TRUE(listing.read(small.get()));
  ASSERT_EQ(listing.entries().size(), 1u);
  EXPECT_EQ(listing.entries()[0].name, "only");

  const auto empty = open(root_ / "empty");
  ASSERT_TRUE(listing.read(empty.get()));
  EXPECT_TRUE(listing.entries().empty());
}

// What cannot be listed says so with the system's error and lists nothing.
TEST_F(DirectoryListingTest, ADescriptorThatCannotBeListedFailsWithItsError) {
  std::ofstream(root_ / "file") << "x";
  fs::create_directory(root_ / "folder");
  std::ofstream(root_ / "folder" / "inside");
  struct Case {
    const char* what;
    platform::UniqueFd descriptor;
    int error;
  };
  Case cases[] = {
      {"a folder opened for its path only", open(root_ / "folder", O_PATH | O_DIRECTORY | O_CLOEXEC), EBADF},
      {"a regular file", open(root_ / "file", O_RDONLY | O_CLOEXEC), ENOTDIR},
      {"no descriptor", platform::UniqueFd(), EBADF},
  };
  DirectoryListing listing;
  for (auto& c : cases) {
    errno = 0;
    EXPECT_FALSE(listing.read(c.descriptor.get())) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
    EXPECT_TRUE(listing.entries().empty()) << c.what;
  }
}

// A folder removed while a walk holds it open: the listing fails (ENOENT) instead of passing off
// nothing as a whole listing; entries removed before the read are simply not there.
TEST_F(DirectoryListingTest, AFolderRemovedDuringTheWalk) {
  fs::create_directory(root_ / "going");
  std::ofstream(root_ / "going" / "a");
  std::ofstream(root_ / "going" / "b");
  const auto going = open(root_ / "going");
  ASSERT_TRUE(going.valid());
  DirectoryListing listing;
  ASSERT_TRUE(listing.read(going.get()));
  EXPECT_EQ(listing.entries().size(), 2u);

  fs::remove(root_ / "going" / "a");
  ASSERT_TRUE(listing.read(going.get()));
  ASSERT_EQ(listing.entries().size(), 1u);
  EXPECT_EQ(listing.entries()[0].name, "b");

  fs::remove_all(root_ / "going");
  errno = 0;
  EXPECT_FALSE(listing.read(going.get()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(listing.entries().empty());
}

}  // namespace
}  // namespace tolvane::test
