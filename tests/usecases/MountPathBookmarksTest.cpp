/*
 * Checks that a volume's folder is recognised by its identity rather than its path, so that a
 * moved or renamed folder is followed and a replaced one is not. The first fixture works on real
 * folders in a temporary directory, the second on a fake tree whose inodes, birth times and errors
 * the tests set. The usual course is to capture a bookmark, change the tree, then resolve the
 * bookmark or reconcile it against a FakeVolumeStore. The capture has to come before the change,
 * because it records the identity that is looked for later.
 */
#include "usecases/MountPathBookmarks.h"

#include "observability/Log.h"
#include "support/RecordingLogger.h"
#include "support/doubles/FakeFileSystem.h"
#include "support/doubles/FakeVolumeStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace tolvane {
namespace {

class MountPathBookmarksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/bookmarks-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "Work" / "Vol");
    fs::create_directories(root / "Work2");
  }
  void TearDown() override { fs::remove_all(root); }

  // The folder must exist already: the bookmark is captured here, and capturing a missing folder
  // gives none. Tests that move the folder do so after this call.
  Volume volumeAt(const fs::path& folder) {
    Volume volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, folder.string());
    volume.mountPathBookmark = MountPathBookmarks::captureBookmark(folder.string());
    return volume;
  }
  // Only what `body` logs is returned, as the recording logger stands in for the shared log just
  // while it runs. An empty result therefore means that the body logged nothing.
  template <typename Body>
  std::vector<RecordingLogger::Line> logged(Body&& body) {
    auto logger = std::make_shared<RecordingLogger>();
    Log::withSwappedSharedLog(logger, std::forward<Body>(body));
    return logger->lines();
  }

  fs::path root;
};

TEST_F(MountPathBookmarksTest, TheBytesRoundTripAndForeignBytesAreRefused) {
  const MountPathBookmarks::Bookmark bookmark{"/home/u/Work", {8, 1, 1234, 1700000000123456789, false}};
  EXPECT_EQ(MountPathBookmarks::decode(MountPathBookmarks::encode(bookmark)), bookmark);
  // A missing birth time must come back as missing, not as zero, since it changes how identities
  // are compared.
  const MountPathBookmarks::Bookmark noBirth{"/x", {0, 0, 7, std::nullopt, true}};
  EXPECT_EQ(MountPathBookmarks::decode(MountPathBookmarks::encode(noBirth)), noBirth);
  // One changed byte, at index 4, is enough for the whole bookmark to be refused, although the
  // rest is still well formed.
  std::string future = MountPathBookmarks::encode(bookmark);
  future[4] = 2;
  EXPECT_EQ(MountPathBookmarks::decode(future), std::nullopt);
  EXPECT_EQ(MountPathBookmarks::decode("book\x00mark"), std::nullopt);
  // Bytes cut off after the first 20 are refused as a whole rather than decoded in part.
  EXPECT_EQ(MountPathBookmarks::decode(MountPathBookmarks::encode(bookmark).substr(0, 20)), std::nullopt);
  EXPECT_EQ(MountPathBookmarks::resolve("not a bookmark"), std::nullopt);
}

TEST_F(MountPathBookmarksTest, AnUnmovedFolderResolvesInPlaceWithoutARefresh) {
  const Volume volume = volumeAt(root / "Work" / "Vol");
  ASSERT_TRUE(volume.mountPathBookmark);
  // The empty second value means there is no refreshed bookmark: path and identity still match, so
  // the stored one stays good and reconcile below has nothing to save or log.
  EXPECT_EQ(MountPathBookmarks::resolve(*volume.mountPathBookmark),
            (MountPathBookmarks::Resolution{(root / "Work" / "Vol").string(), std::nullopt}));
  auto store = test::FakeVolumeStore({volume});
  const auto lines = logged([&] { EXPECT_EQ(MountPathBookmarks::reconcile(volume, store), volume); });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(store.saveCount, 0);
}

TEST_F(MountPathBookmarksTest, AFolderMovedToASiblingParentIsFollowed) {
  const Volume volume = volumeAt(root / "Work" / "Vol");
  fs::rename(root / "Work" / "Vol", root / "Work2" / "Vol");
  auto store = test::FakeVolumeStore({volume});
  // Starts as the unmoved volume, so the path check below fails unless reconcile really returns a
  // changed one.
  Volume followed = volume;
  const auto lines = logged([&] { followed = MountPathBookmarks::reconcile(volume, store); });
  EXPECT_EQ(followed.mountPath(), (root / "Work2" / "Vol").string());
  EXPECT_EQ(store.list().front(), followed);
  EXPECT_EQ(store.saveCount, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Reconciled mount path via bookmark resolution");
  EXPECT_EQ(lines[0].tag, "MountPathBookmarks");
  // The new bookmark points at the new place and resolves there without a refresh.
  ASSERT_TRUE(followed.mountPathBookmark);
  // The bookmark holds the path as well as the identity, so following the move has to replace it.
  // If the old one were kept, each later resolve would have to search again.
  EXPECT_NE(followed.mountPathBookmark, volume.mountPathBookmark);
  EXPECT_EQ(MountPathBookmarks::resolve(*followed.mountPathBookmark)->refreshedBookmark, std::nullopt);
}

TEST_F(MountPathBookmarksTest, RenamesOfTheFolderAndOfItsParentAreFollowed) {
  const Volume renamed = volumeAt(root / "Work" / "Vol");
  fs::rename(root / "Work" / "Vol", root / "Work" / "Renamed");
  EXPECT_EQ(MountPathBookmarks::resolve(*renamed.mountPathBookmark)->path, (root / "Work" / "Renamed").string());

  // Here the recorded path and its direct parent are both gone, while the inner folder keeps its
  // identity. It has to be found through the renamed parent, one level higher than in the case
  // above.
  fs::create_directories(root / "Projects" / "Inner");
  const Volume inner = volumeAt(root / "Projects" / "Inner");
  fs::rename(root / "Projects", root / "Projects-old");
  EXPECT_EQ(MountPathBookmarks::resolve(*inner.mountPathBookmark)->path, (root / "Projects-old" / "Inner").string());
}

TEST_F(MountPathBookmarksTest, ADeletedFolderDoesNotResolveEvenWhenANewOneTakesItsName) {
  const Volume volume = volumeAt(root / "Work" / "Vol");
  fs::remove(root / "Work" / "Vol");
  EXPECT_EQ(MountPathBookmarks::resolve(*volume.mountPathBookmark), std::nullopt);
  // The path exists again but belongs to a different folder, so a match by name alone would be
  // wrong. The count is 0 and the stored volume, old bookmark included, stays as it was.
  fs::create_directories(root / "Work" / "Vol");
  auto store = test::FakeVolumeStore({volume});
  const auto lines = logged([&] { EXPECT_EQ(MountPathBookmarks::reconcileAll(store), 0); });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(store.saveCount, 0);
  EXPECT_EQ(store.list().front(), volume);
}

TEST_F(MountPathBookmarksTest, ReconcileAllCountsTheMovedVolumesAndSavesOnce) {
  fs::create_directories(root / "A");
  fs::create_directories(root / "B");
  fs::create_directories(root / "C");
  // It has no bookmark, so there is nothing to resolve and it must be neither counted nor changed.
  Volume unbookmarked(Uuid::random(), VolumeSize{16, SizeUnit::MB}, (root / "C").string());
  auto store = test::FakeVolumeStore({volumeAt(root / "A"), volumeAt(root / "B"), volumeAt(root / "Work" / "Vol"),
                                         unbookmarked});
  // A is renamed within its parent and B goes into a sibling folder, while Vol stays put and C has
  // no bookmark. Two of the four volumes moved, hence a count of 2, with one save and one log line
  // for both together.
  fs::rename(root / "A", root / "A-moved");
  fs::rename(root / "B", root / "Work2" / "B");
  int count = -1;
  const auto lines = logged([&] { count = MountPathBookmarks::reconcileAll(store); });
  EXPECT_EQ(count, 2);
  EXPECT_EQ(store.saveCount, 1);
  EXPECT_EQ(store.list()[0].mountPath(), (root / "A-moved").string());
  EXPECT_EQ(store.list()[1].mountPath(), (root / "Work2" / "B").string());
  EXPECT_EQ(store.list()[2].mountPath(), (root / "Work" / "Vol").string());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Reconciled 2 mount path(s) via bookmark resolution");
}

TEST_F(MountPathBookmarksTest, CapturingAMissingFolderFailsWithOneWarningNamingIt) {
  const std::string missing = (root / "nope").string();
  std::optional<std::string> bookmark;
  const auto lines = logged([&] { bookmark = MountPathBookmarks::captureBookmark(missing); });
  EXPECT_EQ(bookmark, std::nullopt);
  // `bookmark` is empty from the start, so the check above would pass even if nothing had run. The
  // single warning shows that the capture was tried and failed.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, LogSeverity::warning);
  EXPECT_EQ(lines[0].privacy, LogPrivacy::private_);
  EXPECT_EQ(lines[0].message, "Failed to capture bookmark for " + missing + ": No such file or directory");
}

TEST_F(MountPathBookmarksTest, ATrailingSlashIsNotKept) {
  // Capturing drops the final slash, so the resolved path equals the plain spelling and compares
  // equal to paths written without it.
  const auto bookmark = MountPathBookmarks::captureBookmark((root / "Work" / "Vol").string() + "/");
  ASSERT_TRUE(bookmark);
  EXPECT_EQ(MountPathBookmarks::resolve(*bookmark)->path, (root / "Work" / "Vol").string());
}

// The odd cases over a fake tree: what a real tree cannot be made to do (an inode number reused, a
// file system without birth times) or what root would not see (a folder it may not list).
class BookmarksOnAFakeTree : public ::testing::Test {
 protected:
  void SetUp() override { tree->directory("/home").directory("/home/u").directory("/home/u/Work").directory("/home/u/Work2"); }

  // Each call builds a tracker on the current `tree`, so a test may replace the tree between
  // calls. The covered check reads the set through `this` and sees later inserts and clears.
  MountPathBookmarks::Tracker tracker() const {
    return MountPathBookmarks::Tracker(tree, [this](const std::string& path) { return covered.contains(path); });
  }
  std::optional<MountPathBookmarks::Resolution> resolve(const std::string& bookmark) const {
    return tracker().resolve(bookmark);
  }
  template <typename Body>
  std::vector<RecordingLogger::Line> logged(Body&& body) {
    auto logger = std::make_shared<RecordingLogger>();
    Log::withSwappedSharedLog(logger, std::forward<Body>(body));
    return logger->lines();
  }

  std::shared_ptr<test::FakeFileSystem> tree = std::make_shared<test::FakeFileSystem>();
  // Paths treated as lying under their own mounted volume. It is empty by default, so folders show
  // their own identity.
  std::set<std::string> covered;
};

// Each case starts with the same bookmarked folder and makes one kind of change. An empty
// `foundAt` means that the bookmark must not resolve at all.
TEST_F(BookmarksOnAFakeTree, WhereAMovedFolderIsFoundAndWhereNot) {
  struct Case {
    std::string name;
    // Changes the tree after the bookmark of /home/u/Work/Vol was made.
    std::function<void(test::FakeFileSystem&)> change;
    std::optional<std::string> foundAt;
  };
  const std::vector<Case> cases{
      {"moved into a sibling of its folder", [](auto& t) { t.move("/home/u/Work/Vol", "/home/u/Work2/Vol"); },
       "/home/u/Work2/Vol"},
      {"its folder may not be listed: found from the folder above",
       [](auto& t) { t.unreadable("/home/u/Work").move("/home/u/Work/Vol", "/home/u/Work2/Vol"); }, "/home/u/Work2/Vol"},
      {"a sibling that cannot be examined is passed over",
       [](auto& t) { t.directory("/home/u/Work/Odd").failExamining("/home/u/Work/Odd", EIO).move("/home/u/Work/Vol", "/home/u/Work/Vol2"); },
       "/home/u/Work/Vol2"},
      {"a link to the folder is not the folder",
       [](auto& t) { t.move("/home/u/Work/Vol", "/home/u/Work2/Vol").symlink("/home/u/Work/Link", "/home/u/Work2/Vol"); },
       "/home/u/Work2/Vol"},
      {"deleted, and a new folder got its inode number: another birth time",
       [](auto& t) {
         // Copied before the removal, because the new folder is then given the old inode number
         // with birth time 7. Device and inode alone would match here, so only the birth time
         // tells the two folders apart.
         const auto old = *t.item("/home/u/Work/Vol");
         t.remove("/home/u/Work/Vol").directory("/home/u/Work/Vol").identity("/home/u/Work/Vol", old.inode, 7);
       },
       std::nullopt},
      {"deleted, and nothing took its place", [](auto& t) { t.remove("/home/u/Work/Vol"); }, std::nullopt},
      {"a file now at the old path, the folder gone", [](auto& t) { t.remove("/home/u/Work/Vol").file("/home/u/Work/Vol"); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework runs SetUp once per test, not per case, so each case gets a fresh tree and
    // fills it by hand. The order matters: SetUp writes into whatever `tree` points to.
    tree = std::make_shared<test::FakeFileSystem>();
    SetUp();
    tree->directory("/home/u/Work/Vol");
    const auto bookmark = tracker().captureBookmark("/home/u/Work/Vol");
    ASSERT_TRUE(bookmark);
    c.change(*tree);
    const auto resolution = resolve(*bookmark);
    ASSERT_EQ(resolution.has_value(), c.foundAt.has_value());
    if (!resolution) continue;
    EXPECT_EQ(resolution->path, *c.foundAt);
    // Every hit in the table is at a new path, so each must bring a new bookmark, and that
    // bookmark must hold the new path.
    ASSERT_TRUE(resolution->refreshedBookmark);
    EXPECT_EQ(MountPathBookmarks::decode(*resolution->refreshedBookmark)->path, *c.foundAt);
  }
}

// Without birth times (on either side) device and inode alone decide.
TEST_F(BookmarksOnAFakeTree, WithoutBirthTimesDeviceAndInodeDecide) {
  tree->directory("/home/u/Work/Vol").identity("/home/u/Work/Vol", 5000, std::nullopt);
  const auto bookmark = tracker().captureBookmark("/home/u/Work/Vol");
  ASSERT_TRUE(bookmark);
  // The gap is recorded as such. The move below keeps the inode at 5000, which is then enough for
  // a match.
  EXPECT_EQ(MountPathBookmarks::decode(*bookmark)->identity.birthTimeNanoseconds, std::nullopt);
  tree->move("/home/u/Work/Vol", "/home/u/Work2/Vol");
  EXPECT_EQ(resolve(*bookmark)->path, "/home/u/Work2/Vol");
}

// The search reads no more entries than its budget, however large the folders around the old
// place: a folder beyond it is not found.
TEST_F(BookmarksOnAFakeTree, TheSearchStopsAtItsBudget) {
  tree->directory("/home/u/Work/Vol");
  const auto bookmark = tracker().captureBookmark("/home/u/Work/Vol");
  ASSERT_TRUE(bookmark);
  // With Work2 gone, the folder stays inside Work under a name that sorts after f100000, f100001
  // and so on. The check before the loop proves that it can be found while Work is small, so the
  // later miss comes from the added files.
  tree->remove("/home/u/Work2").move("/home/u/Work/Vol", "/home/u/Work/zz-Vol");
  EXPECT_EQ(resolve(*bookmark)->path, "/home/u/Work/zz-Vol");
  for (std::size_t i = 0; i < MountPathBookmarks::kSearchEntryLimit; ++i) {
    tree->file("/home/u/Work/f" + std::to_string(100000 + i));
  }
  EXPECT_EQ(resolve(*bookmark), std::nullopt);
}

// Looking inside an automount point would mount what it stands for (a share, a disk) while the
// app starts: the search passes it by and looks in the other folders.
TEST_F(BookmarksOnAFakeTree, TheSearchNeverLooksInsideAnAutomountPoint) {
  tree->directory("/home/u/Work/Vol").directory("/home/u/net").automountTrigger("/home/u/net");
  const auto bookmark = tracker().captureBookmark("/home/u/Work/Vol");
  ASSERT_TRUE(bookmark);
  // The folder is removed, not moved, so no hit can end the search early and it has to go through
  // all its candidates.
  tree->remove("/home/u/Work/Vol");
  EXPECT_EQ(resolve(*bookmark), std::nullopt);
  const auto listed = tree->listed();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "/home/u/net"), 0);
  // Work2 must have been listed, otherwise the zero for the automount point could just mean that
  // no search took place.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "/home/u/Work2"), 1);
}

// The volume's own tmpfs over the folder: the identity there is the volume's. Resolving while it
// covers the folder is no move; a bookmark made while covered takes the folder's own identity
// once the folder shows again.
TEST_F(BookmarksOnAFakeTree, AFolderUnderItsOwnVolumeIsNoMove) {
  tree->directory("/home/u/Work/Vol");
  const auto bookmark = tracker().captureBookmark("/home/u/Work/Vol");
  // A copy, since the next line overwrites the identity in the tree and the folder's own values
  // are needed again further down.
  const auto folder = *tree->item("/home/u/Work/Vol");
  tree->identity("/home/u/Work/Vol", 1, 1);  // the volume's root
  covered.insert("/home/u/Work/Vol");
  // The identity is now inode 1 with birth time 1, which does not match the bookmark. The path
  // still resolves in place and without a refresh, because it counts as covered.
  EXPECT_EQ(resolve(*bookmark), (MountPathBookmarks::Resolution{"/home/u/Work/Vol", std::nullopt}));

  const auto coveredBookmark = tracker().captureBookmark("/home/u/Work/Vol");
  ASSERT_TRUE(coveredBookmark);
  EXPECT_TRUE(MountPathBookmarks::decode(*coveredBookmark)->identity.capturedWhileCovered);
  covered.clear();
  tree->identity("/home/u/Work/Vol", folder.inode, folder.birthTimeNanoseconds);
  const auto uncovered = resolve(*coveredBookmark);
  ASSERT_TRUE(uncovered);
  EXPECT_EQ(uncovered->path, "/home/u/Work/Vol");
  // The path has not changed, yet a refresh is due: the bookmark still carries the volume's
  // identity and the covered mark. Its replacement must equal the one captured before the volume
  // was mounted.
  ASSERT_TRUE(uncovered->refreshedBookmark);
  EXPECT_EQ(MountPathBookmarks::decode(*uncovered->refreshedBookmark), MountPathBookmarks::decode(*bookmark));
}

// What a plain user meets and root does not: the warning says why, once.
TEST_F(BookmarksOnAFakeTree, AFolderThatCannotBeExaminedGetsNoBookmarkAndOneWarning) {
  // The error is set on the parent, so examining Vol fails on the way to it. The second path can
  // be examined but is a file, which gives a different reason.
  tree->directory("/home/u/Work/Vol").failExamining("/home/u/Work", EACCES).file("/home/u/notes");
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/home/u/Work/Vol", "Permission denied"}, {"/home/u/notes", "Not a directory"}};
  for (const auto& [path, reason] : cases) {
    std::optional<std::string> bookmark;
    // Every pass records into a new logger, so the count of one warning holds for each path
    // separately.
    const auto lines = logged([&] { bookmark = tracker().captureBookmark(path); });
    EXPECT_EQ(bookmark, std::nullopt);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, LogSeverity::warning);
    EXPECT_EQ(lines[0].message, "Failed to capture bookmark for " + path + ": " + reason);
  }
}

TEST_F(BookmarksOnAFakeTree, ReconcilingFollowsTheMoveInTheStore) {
  tree->directory("/home/u/Work/Vol");
  Volume volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, "/home/u/Work/Vol");
  volume.mountPathBookmark = tracker().captureBookmark("/home/u/Work/Vol");
  tree->move("/home/u/Work/Vol", "/home/u/Work2/Vol");
  // The store holds its own copy of the volume, so the move has to reach both that copy and the
  // returned one. The check that they are equal covers the new bookmark along with the path.
  auto store = test::FakeVolumeStore({volume});
  Volume followed = volume;
  const auto lines = logged([&] { followed = tracker().reconcile(volume, store); });
  EXPECT_EQ(followed.mountPath(), "/home/u/Work2/Vol");
  EXPECT_EQ(store.list().front(), followed);
  EXPECT_EQ(store.saveCount, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Reconciled mount path via bookmark resolution");
}

}  // namespace
}  // namespace tolvane
