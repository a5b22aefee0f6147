/*
 * Checks two path questions: whether a location belongs to sandboxed app data, and what the
 * kernel's mount table says. The reserved check is a matter of text, given a path and the caller's
 * own home. The table parser takes text in the mountinfo format, and one last test reads the live
 * table.
 */
#include "platform/MountTable.h"
#include "helper_protocol/ReservedPathCheck.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(ReservedPathCheckTest, SandboxedAppDataOfTheOwnHomeAndOfEveryHome) {
  struct Case {
    const char* path;
    bool reserved;
  };
  // Matching is by whole components, so "snapshots" and ".var/apps" are free, while doubled and
  // trailing slashes make no difference. The trees count only directly under a home, which is why
  // Documents/snap is free.
  const Case cases[] = {
      {"/home/ann/.var/app", true},
      {"/home/ann/.var/app/", true},
      {"/home/ann/.var/app/org.example.App/data/", true},
      {"/home/ann/snap", true},
      {"/home/ann/snap/firefox/common", true},
      {"/home/bob/.var/app", true},  // another home's tree itself too
      {"/home/bob/snap/", true},
      {"/home/bob//snap/x", true},
      {"/home/bob/.var/app/org.example.App", true},
      {"/home/ann/.var", false},
      {"/home/ann/.var/apps", false},
      {"/home/ann/snapshots", false},
      {"/home/ann/Documents/snap/x", false},
      {"/home/bob/Documents/.var/app/x", false},
      {"/home/snap", false},
      {"/snap/firefox", false},  // the system's own snap mounts are not a home's data
      {"/srv/ext/home/bob/snap/x", true},  // the rule starts at the first /home/
      {"/home/ann/Snap/x", false},         // case-sensitive
      {"/home/ann/Library/Containers/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReservedPathCheck::isReservedLocation(c.path, "/home/ann"), c.reserved) << c.path;
  }
  // The daemon's own home is root's: its trees and those of every home under /home/ are caught.
  EXPECT_TRUE(ReservedPathCheck::isReservedLocation("/root/snap", "/root"));
  EXPECT_TRUE(ReservedPathCheck::isReservedLocation("/root/.var/app/x", "/root"));
  EXPECT_TRUE(ReservedPathCheck::isReservedLocation("/home/ann/snap", "/root"));
  // Root's trees are reserved only when root's home is the one passed in; the general rule covers
  // homes under /home/.
  EXPECT_FALSE(ReservedPathCheck::isReservedLocation("/root/snap", "/home/ann"));
}

TEST(MountTableTest, ParsesEscapedFieldsAndOptionalTags) {
  // The number of tags before the lone dash varies, none on the first line and two on the second,
  // so the fields after it have to be found from the dash.
  const std::string text =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "46 27 0:41 / /tmp/a\\040b\\134c rw,nosuid,nodev shared:7 master:2 - tmpfs tolvane "
      "rw,size=65536k,mode=700,uid=1000,gid=1000\n"
      "garbage line\n"
      "47 27 8:1 /sub /mnt/bind rw - ext4 /dev/sda1 rw\n";
  const auto entries = MountTable::parse(text);
  // The garbage line is skipped without ending the parse, so the bind mount after it is entry 2.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].mountId, 46u);
  EXPECT_EQ(entries[1].parentId, 27u);
  EXPECT_EQ(entries[1].mountPoint, "/tmp/a b\\c");
  EXPECT_EQ(entries[1].fileSystemType, "tmpfs");
  EXPECT_EQ(entries[1].source, "tolvane");
  EXPECT_EQ(entries[1].superOption("uid"), "1000");
  EXPECT_EQ(entries[1].superOption("mode"), "700");
  EXPECT_EQ(entries[1].superOption("size"), "65536k");
  // An option matches by its full name, so "ui" does not find "uid".
  EXPECT_EQ(entries[1].superOption("ui"), std::nullopt);
  EXPECT_EQ(entries[2].root, "/sub");
  // Escapes are a backslash and three octal digits: \011 is a tab, while \12 has only two and
  // stays as written.
  EXPECT_EQ(MountTable::unescape("a\\011b\\12"), "a\tb\\12");
}

TEST(MountTableTest, CurrentTableHasTheRoot) {
  bool sawRoot = false;
  for (const auto& entry : MountTable::current()) sawRoot = sawRoot || entry.mountPoint == "/";
  EXPECT_TRUE(sawRoot);
}

}  // namespace
}  // namespace tolvane
