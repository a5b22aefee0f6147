#include "helper_protocol/MountTable.h"
#include "helper_protocol/ReservedPathCheck.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(ReservedPathCheckTest, ContainerTreesOfTheOwnHomeAndOfEveryHome) {
  struct Case {
    const char* path;
    bool reserved;
  };
  const Case cases[] = {
      {"/home/ann/Library/Containers", true},
      {"/home/ann/Library/Containers/", true},
      {"/home/ann/Library/Containers/com.example/Data/", true},
      {"/home/ann/Library/Group Containers", true},
      {"/home/bob/Library/Group Containers/group.x", true},
      {"/home/bob/Library/Containers", false},  // another home's tree itself: only strictly inside
      {"/home/bob/Documents/Library/Containers/x", false},
      {"/srv/ext/home/bob/Library/Containers/x", true},  // the rule starts at the first /home/
      {"/home/ann/Library", false},
      {"/home/ann/library/containers/x", false},  // case-sensitive
      {"/Users/bob/Library/Containers/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReservedPathCheck::isReservedLocation(c.path, "/home/ann"), c.reserved) << c.path;
  }
  // The daemon's own home is root's: only other homes' trees are caught there.
  EXPECT_TRUE(ReservedPathCheck::isReservedLocation("/root/Library/Containers", "/root"));
  EXPECT_FALSE(ReservedPathCheck::isReservedLocation("/home/ann/Library/Containers", "/root"));
}

TEST(MountTableTest, ParsesEscapedFieldsAndOptionalTags) {
  const std::string text =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "46 27 0:41 / /tmp/a\\040b\\134c rw,nosuid,nodev shared:7 master:2 - tmpfs tolvane "
      "rw,size=65536k,mode=700,uid=1000,gid=1000\n"
      "garbage line\n"
      "47 27 8:1 /sub /mnt/bind rw - ext4 /dev/sda1 rw\n";
  const auto entries = MountTable::parse(text);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].mountId, 46u);
  EXPECT_EQ(entries[1].parentId, 27u);
  EXPECT_EQ(entries[1].mountPoint, "/tmp/a b\\c");
  EXPECT_EQ(entries[1].fileSystemType, "tmpfs");
  EXPECT_EQ(entries[1].source, "tolvane");
  EXPECT_EQ(entries[1].superOption("uid"), "1000");
  EXPECT_EQ(entries[1].superOption("mode"), "700");
  EXPECT_EQ(entries[1].superOption("size"), "65536k");
  EXPECT_EQ(entries[1].superOption("ui"), std::nullopt);
  EXPECT_EQ(entries[2].root, "/sub");
  EXPECT_EQ(MountTable::unescape("a\\011b\\12"), "a\tb\\12");
}

TEST(MountTableTest, CurrentTableHasTheRoot) {
  bool sawRoot = false;
  for (const auto& entry : MountTable::current()) sawRoot = sawRoot || entry.mountPoint == "/";
  EXPECT_TRUE(sawRoot);
}

}  // namespace
}  // namespace tolvane
