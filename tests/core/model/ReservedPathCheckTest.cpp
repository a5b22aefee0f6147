/*
 * Exercises two separate pieces of Linux path handling: the rule that marks sandboxed app data
 * under home directories as reserved, and the parser for mount table lines. The first gets the
 * path and the own home as arguments. The mount tests feed the parser fixed text and then hold the
 * live table against stat.
 */
#include "platform/MountTable.h"
#include "core/model/ReservedPathCheck.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tolvane {
namespace {

TEST(ReservedPathCheckTest, SandboxedAppDataOfTheOwnHomeAndOfEveryHome) {
  struct Case {
    const char* path;
    bool reserved;
  };
  // A tree counts only directly below a home: "/home/bob/snap/" is one, while in "/home/snap" the
  // name snap takes the place of the user. Names match as whole components, so "snapshots" and
  // ".var/apps" are not reserved.
  const Case cases[] = {
      {.path = "/home/ann/.var/app", .reserved = true},
      {.path = "/home/ann/.var/app/", .reserved = true},
      {.path = "/home/ann/.var/app/org.example.App/data/", .reserved = true},
      {.path = "/home/ann/snap", .reserved = true},
      {.path = "/home/ann/snap/firefox/common", .reserved = true},
      {.path = "/home/bob/.var/app", .reserved = true},  // another home's tree itself too
      {.path = "/home/bob/snap/", .reserved = true},
      {.path = "/home/bob//snap/x", .reserved = true},
      {.path = "/home/bob/.var/app/org.example.App", .reserved = true},
      {.path = "/home/ann/.var", .reserved = false},
      {.path = "/home/ann/.var/apps", .reserved = false},
      {.path = "/home/ann/snapshots", .reserved = false},
      {.path = "/home/ann/Documents/snap/x", .reserved = false},
      {.path = "/home/bob/Documents/.var/app/x", .reserved = false},
      {.path = "/home/snap", .reserved = false},
      {.path = "/snap/firefox", .reserved = false},            // the system's own snap mounts are not a home's data
      {.path = "/srv/ext/home/bob/snap/x", .reserved = true},  // the rule starts at the first /home/
      {.path = "/home/ann/Snap/x", .reserved = false},         // case-sensitive
      {.path = "/home/ann/Library/Containers/x", .reserved = false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReservedPathCheck::isReservedLocation(c.path, "/home/ann"), c.reserved) << c.path;
  }
  // The daemon's own home is root's: its trees and those of every home under /home/ are caught.
  EXPECT_TRUE(ReservedPathCheck::isReservedLocation("/root/snap", "/root"));
  EXPECT_TRUE(ReservedPathCheck::isReservedLocation("/root/.var/app/x", "/root"));
  EXPECT_TRUE(ReservedPathCheck::isReservedLocation("/home/ann/snap", "/root"));
  // This path has no /home/ in it, so it is covered only when /root is passed as the own home.
  EXPECT_FALSE(ReservedPathCheck::isReservedLocation("/root/snap", "/home/ann"));
}

TEST(MountTableTest, ParsesEscapedFieldsAndOptionalTags) {
  const std::string text =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "46 27 0:41 / /tmp/a\\040b\\134c rw,nosuid,nodev shared:7 master:2 - tmpfs tolvane "
      "rw,size=65536k,mode=700,uid=1000,gid=1000\n"
      "garbage line\n"
      "47 27 8:1 /sub /mnt/bind rw - ext4 /dev/sda1 rw\n";
  // The line that does not parse is skipped without failing the rest, so the /mnt/bind line ends
  // up at index 2.
  const auto entries = MountTable::parse(text);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].mountId, 46u);
  EXPECT_EQ(entries[1].parentId, 27u);
  EXPECT_EQ(entries[1].mountPoint, "/tmp/a b\\c");
  // Two optional tags stand before the lone dash here and none in the other lines, so the type has
  // to be found from the dash, not by counting fields from the left.
  EXPECT_EQ(entries[1].fileSystemType, "tmpfs");
  EXPECT_EQ(entries[1].source, "tolvane");
  EXPECT_EQ(entries[1].superOption("uid"), "1000");
  EXPECT_EQ(entries[1].superOption("mode"), "700");
  EXPECT_EQ(entries[1].superOption("size"), "65536k");
  // The key must match in full: "ui" is only the start of "uid".
  EXPECT_EQ(entries[1].superOption("ui"), std::nullopt);
  EXPECT_EQ(entries[2].root, "/sub");
  EXPECT_EQ(entries[1].device, makedev(0, 41));
  EXPECT_EQ(entries[2].device, makedev(8, 1));
  // An escape needs three octal digits: \011 becomes a tab, while \12 has two and stays as
  // written.
  EXPECT_EQ(MountTable::unescape("a\\011b\\12"), "a\tb\\12");
}

TEST(MountTableTest, CurrentTableHasTheRootWithItsDevice) {
  struct stat root {};
  ASSERT_EQ(::stat("/", &root), 0);
  // Stacked mounts on "/" show one line each: the top one is the root this process sees.
  bool sawRoot = false;
  for (const auto& entry : MountTable::current()) sawRoot = sawRoot || (entry.mountPoint == "/" && entry.device == root.st_dev);
  EXPECT_TRUE(sawRoot);
}

}  // namespace
}  // namespace tolvane
