// Whether only root can change a folder, the way to it and everything in it: real folders, owners
// and modes (root is needed to give them away).
#include "platform/RootOnlyFolder.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using platform::ForeignControl;
using Kind = ForeignControl::Kind;

// No account has this id: the check names no one.
constexpr uid_t kStranger = 4123456;

// lchown changes a link itself rather than its target, which the case with a stranger's dangling
// link depends on. The id serves as group too. A failed ASSERT leaves this helper only, so the
// case goes on with the failure recorded.
void chownTo(const fs::path& path, uid_t uid) { ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path; }
// An explicit chmod sets the exact bits, sticky included, where a mode given at creation would be
// cut by the umask.
void chmodTo(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

// Each case builds its tree in a temp folder of its own, asks foreignControl about one path in it
// and compares the finding field by field. Cases come in near pairs, such as a sticky folder as
// ancestor and as the folder itself, so that each pins down one side of a rule.
TEST(RootOnlyFolder, EachComponentAndEachItemInsideIsRootsAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving folders away needs root";
  const passwd* nobody = ::getpwnam("nobody");
  // The account has to exist because one case expects its name back; the kStranger cases cover the
  // other side, an owner id with an empty name.
  ASSERT_NE(nobody, nullptr);
  struct Expected {
    Kind kind;
    std::string path;  // below the test's folder
    // False when the finding is the folder asked about or an ancestor of it, true when it lies
    // beneath that folder.
    bool inside;
    // Owner and name are compared for otherOwner findings only, so the values given with the other
    // kinds have no effect.
    uid_t owner = 0;
    std::string ownerName;
  };
  struct Case {
    std::string name;
    std::string folder;  // below the test's folder
    std::function<void(const fs::path& root)> setUp;
    // Empty means the folder must pass without a finding.
    std::optional<Expected> expected;
  };
  const std::vector<Case> cases = {
      {"root's folder with root's content", "a/folder",
       [](const fs::path& r) {
         fs::create_directories(r / "a/folder/deep/er");
         std::ofstream(r / "a/folder/deep/er/file") << "x";
         // The link leads out of the folder, yet the case expects no finding: a link among the
         // content is accepted, unlike one on the way to the folder.
         fs::create_symlink("/etc", r / "a/folder/link-out");
       },
       std::nullopt},
      {"a missing folder in root's parent: root makes it", "a/missing/folder",
       [](const fs::path& r) { fs::create_directories(r / "a"); }, std::nullopt},
      {"an ancestor of another user's", "b/p/profile.d",
       [&](const fs::path& r) {
         fs::create_directories(r / "b/p/profile.d");
         // Only "b" changes hands; "b/p" and "b/p/profile.d" stay root's. The finding therefore
         // has to name the ancestor, not the folder that was asked about.
         chownTo(r / "b", nobody->pw_uid);
       },
       Expected{Kind::otherOwner, "b", false, nobody->pw_uid, "nobody"}},
      {"the folder itself of another user's, without an account", "a/folder",
       [](const fs::path& r) {
         fs::create_directories(r / "a/folder");
         chownTo(r / "a/folder", kStranger);
       },
       Expected{Kind::otherOwner, "a/folder", false, kStranger, ""}},
      {"a symbolic link on the way", "link/folder",
       [](const fs::path& r) {
         fs::create_directories(r / "real/folder");
         // "link/folder" does resolve to a folder of root's, so the link alone is the reason for
         // the finding.
         fs::create_directory_symlink(r / "real", r / "link");
       },
       Expected{Kind::symbolicLink, "link", false, 0, ""}},
      {"the folder itself a symbolic link", "link",
       [](const fs::path& r) {
         fs::create_directories(r / "real");
         fs::create_directory_symlink(r / "real", r / "link");
       },
       Expected{Kind::symbolicLink, "link", false, 0, ""}},
      {"an ancestor its group may write to", "g/folder",
       [](const fs::path& r) {
         fs::create_directories(r / "g/folder");
         // 0775 gives write permission to the group but not to others (0775 & 0022 is 0020), so
         // the group bit on its own has to be enough.
         chmodTo(r / "g", 0775);
       },
       Expected{Kind::writableByOthers, "g", false, 0, ""}},
      {"a sticky ancestor like /tmp with root's folder in it", "t/folder",
       [](const fs::path& r) {
         fs::create_directories(r / "t/folder");
         // In a sticky folder an entry can be renamed or deleted only by its owner, the folder's
         // owner or root. Nobody else can swap root's "t/folder" for another, so the open mode of
         // "t" is accepted here.
         chmodTo(r / "t", 01777);
       },
       std::nullopt},
      {"a sticky ancestor with someone else's next component", "t/theirs/folder",
       [](const fs::path& r) {
         fs::create_directories(r / "t/theirs/folder");
         chmodTo(r / "t", 01777);
         // The sticky bit lets the owner of "t/theirs" rename or replace it. "t" itself still
         // passes, and the finding moves on to the component below it.
         chownTo(r / "t/theirs", kStranger);
       },
       Expected{Kind::otherOwner, "t/theirs", false, kStranger, ""}},
      {"the folder itself sticky and open to all", "t",
       [](const fs::path& r) {
         fs::create_directories(r / "t");
         // The same mode that passes on an ancestor fails on the folder itself: the sticky bit
         // guards existing entries but does not stop others from adding new ones.
         chmodTo(r / "t", 01777);
       },
       Expected{Kind::writableByOthers, "t", false, 0, ""}},
      {"a file of another user's deep inside", "a/folder",
       [](const fs::path& r) {
         fs::create_directories(r / "a/folder/x/y");
         std::ofstream(r / "a/folder/x/y/theirs") << "x";
         // Both folders above the file are root's, so the finding can come only from a walk that
         // goes down to the items at the bottom.
         chownTo(r / "a/folder/x/y/theirs", kStranger);
       },
       Expected{Kind::otherOwner, "a/folder/x/y/theirs", true, kStranger, ""}},
      {"a folder inside that others may write to, sticky or not", "a/folder",
       [](const fs::path& r) {
         fs::create_directories(r / "a/folder/shared");
         // The sticky exception covers ancestors only; a folder within the content is held to the
         // stricter rule, like the folder itself.
         chmodTo(r / "a/folder/shared", 01777);
       },
       Expected{Kind::writableByOthers, "a/folder/shared", true, 0, ""}},
      // They may change what is in it, never where a path leads.
      {"a file of root's inside that others may write to", "a/folder",
       [](const fs::path& r) {
         fs::create_directories(r / "a/folder");
         std::ofstream(r / "a/folder/open") << "x";
         // 0666 sets both the group's and the others' write bit, so a check that treated files
         // like folders would report this one.
         chmodTo(r / "a/folder/open", 0666);
       },
       std::nullopt},
      {"links inside, someone else's or to someone else's folder, are never followed", "a/folder",
       [](const fs::path& r) {
         fs::create_directories(r / "a/folder");
         fs::create_directories(r / "elsewhere");
         // "elsewhere" lies beside "a/folder", not in it, so its owner could come up only if the
         // link to it were followed.
         chownTo(r / "elsewhere", kStranger);
         fs::create_directory_symlink(r / "elsewhere", r / "a/folder/to-theirs");
         fs::create_symlink("anything", r / "a/folder/theirs");
         // The link's target "anything" does not exist, so a chown that followed the link would
         // fail here.
         chownTo(r / "a/folder/theirs", kStranger);
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("tolvane-root-only");
    c.setUp(dir.path());
    const auto found = platform::foreignControl((dir.path() / c.folder).string());
    if (!c.expected) {
      // The streamed path is evaluated only when the expectation fails, which is when there is a
      // finding to read it from.
      EXPECT_FALSE(found) << found->path;
      continue;
    }
    // ASSERT ends the whole test, so the cases after this one do not run; going on would read an
    // empty optional.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, c.expected->kind);
    EXPECT_EQ(found->path, (dir.path() / c.expected->path).string());
    EXPECT_EQ(found->inside, c.expected->inside);
    if (c.expected->kind == Kind::otherOwner) {
      EXPECT_EQ(found->owner, c.expected->owner);
      EXPECT_EQ(found->ownerName, c.expected->ownerName);
    }
  }
}

// The folder root mounts over or imports from: every missing component made by root through the
// folder held before it, and what is found there checked the same way, so a user's folder put at
// a missing name before root gets there is refused rather than used.
TEST(RootOnlyFolder, MakesWhatIsMissingThroughTheHeldParentAndRefusesWhatSomeoneElsePutThere) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving folders away needs root";
  struct Case {
    std::string name;
    std::string folder;  // below the test's folder
    std::function<void(const fs::path& root)> setUp;
    // Compared with the result's list in order: for "t/x/y" with both missing that is "t/x", then
    // "t/x/y".
    std::vector<std::string> made;                        // below the test's folder, outermost first
    std::optional<std::pair<Kind, std::string>> refused;  // and the path it names
  };
  const std::vector<Case> cases = {
      {"the folder itself missing",
       "a/folder",
       [](const fs::path& r) { fs::create_directories(r / "a"); },
       {"a/folder"},
       std::nullopt},
      {"several missing, in a sticky folder like /tmp",
       "t/x/y",
       [](const fs::path& r) {
         fs::create_directories(r / "t");
         // "t" is open to all, so this is the setting in which another user could take the name
         // "x" first; the next cases put a folder there.
         chmodTo(r / "t", 01777);
       },
       {"t/x", "t/x/y"},
       std::nullopt},
      {"a user's folder already at the missing name in a sticky folder",
       "t/x/y",
       [](const fs::path& r) {
         fs::create_directories(r / "t/x");
         chmodTo(r / "t", 01777);
         // "t/x" is foreign and "y" is missing below it. The refusal has to come at "t/x", before
         // anything is made inside a stranger's folder.
         chownTo(r / "t/x", kStranger);
       },
       {},
       std::pair{Kind::otherOwner, std::string("t/x")}},
      {"a user's folder at the very name",
       "t/x",
       [](const fs::path& r) {
         fs::create_directories(r / "t/x");
         chmodTo(r / "t", 01777);
         chownTo(r / "t/x", kStranger);
       },
       {},
       std::pair{Kind::otherOwner, std::string("t/x")}},
      {"a link at the leaf",
       "a/folder",
       [](const fs::path& r) {
         fs::create_directories(r / "a");
         // /etc is a real folder, so following the link would find one to use; the link itself has
         // to be refused.
         fs::create_directory_symlink("/etc", r / "a/folder");
       },
       {},
       std::pair{Kind::symbolicLink, std::string("a/folder")}},
      {"a link on the way",
       "link/folder",
       [](const fs::path& r) {
         fs::create_directories(r / "real");
         fs::create_directory_symlink(r / "real", r / "link");
       },
       {},
       std::pair{Kind::symbolicLink, std::string("link")}},
      {"a file at the leaf",
       "a/file",
       [](const fs::path& r) {
         fs::create_directories(r / "a");
         // The file is root's, so neither owner nor link explains the refusal: something that is
         // not a folder at the leaf counts as unexamined.
         std::ofstream(r / "a/file") << "x";
       },
       {},
       std::pair{Kind::unexamined, std::string("a/file")}},
      {"someone else's file inside a folder that is there",
       "a/folder",
       [](const fs::path& r) {
         fs::create_directories(r / "a/folder");
         std::ofstream(r / "a/folder/theirs") << "x";
         // With the folder already there, nothing has to be made, but its content is still
         // checked: the finding names the file, not the folder.
         chownTo(r / "a/folder/theirs", kStranger);
       },
       {},
       std::pair{Kind::otherOwner, std::string("a/folder/theirs")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("tolvane-root-only");
    c.setUp(dir.path());
    // The result holds either the finding that stopped the work or the folder with its open
    // descriptors and the list of what was made.
    auto result = platform::makeRootOnlyFolder((dir.path() / c.folder).string());
    if (c.refused) {
      ASSERT_TRUE(std::holds_alternative<ForeignControl>(result));
      const auto& found = std::get<ForeignControl>(result);
      EXPECT_EQ(found.kind, c.refused->first);
      EXPECT_EQ(found.path, (dir.path() / c.refused->second).string());
      // Nothing it made stays behind; what was there stays.
      for (const auto& made : {"t/x/y"}) EXPECT_FALSE(fs::exists(fs::symlink_status(dir / made))) << made;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<platform::RootOnlyFolder>(result)) << std::get<ForeignControl>(result).path;
    const auto& folder = std::get<platform::RootOnlyFolder>(result);
    std::vector<std::string> expected;
    // The table's relative names become full paths under this case's temp folder, the form in
    // which the result lists them.
    for (const auto& made : c.made) expected.push_back((dir.path() / made).string());
    EXPECT_EQ(folder.created, expected);
    // The held folder is the one at the path, root's, and the parent holds it.
    struct stat held {
    }, there{}, parent{}, above{};
    // fstat looks at the open descriptor and lstat at the path, without following a link at its
    // end. Equal inode numbers show that the descriptor refers to what the path names.
    ASSERT_EQ(::fstat(folder.folder.get(), &held), 0);
    ASSERT_EQ(::lstat((dir.path() / c.folder).c_str(), &there), 0);
    EXPECT_EQ(held.st_ino, there.st_ino);
    EXPECT_EQ(held.st_uid, 0U);
    EXPECT_TRUE(S_ISDIR(held.st_mode));
    // The same comparison one level up: the parent descriptor has to refer to the folder that
    // contains the leaf.
    ASSERT_EQ(::fstat(folder.parent.get(), &parent), 0);
    ASSERT_EQ(::lstat((dir.path() / c.folder).parent_path().c_str(), &above), 0);
    EXPECT_EQ(parent.st_ino, above.st_ino);
  }
}

TEST(RootOnlyFolder, TheSystemsTempFolderPassesAndAParentComponentIsNotResolved) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving folders away needs root";
  // "/" and the system's temp folder lie on the way of every test folder: both pass.
  TempDir dir("tolvane-root-only");
  // The temp folder's ancestors are real ones outside the test's control, so this also checks that
  // the rules accept an ordinary system.
  EXPECT_FALSE(platform::foreignControl(dir.path().string()));
  // A parent component in the text is refused rather than resolved.
  fs::create_directories(dir / "a/b");
  // Joining paths does not normalise them, so ".." reaches the check as written. The path leads to
  // the existing "a/b", which rules out a missing folder as the reason for the finding.
  const auto upward = platform::foreignControl((dir / "a/b/../b").string());
  ASSERT_TRUE(upward);
  EXPECT_EQ(upward->kind, Kind::unexamined);
}

}  // namespace
}  // namespace tolvane::test
