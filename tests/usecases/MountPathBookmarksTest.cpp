#include "usecases/MountPathBookmarks.h"

#include "observability/Log.h"
#include "support/RecordingLogger.h"
#include "support/doubles/FakeVolumeStore.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace tolvane {
namespace {

class MountPathBookmarksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bookmarks-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "Work" / "Vol");
    fs::create_directories(root / "Work2");
  }
  void TearDown() override { fs::remove_all(root); }

  Volume volumeAt(const fs::path& folder) {
    Volume volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, folder.string());
    volume.mountPathBookmark = MountPathBookmarks::captureBookmark(folder.string());
    return volume;
  }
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
  const MountPathBookmarks::Bookmark noBirth{"/x", {0, 0, 7, std::nullopt, true}};
  EXPECT_EQ(MountPathBookmarks::decode(MountPathBookmarks::encode(noBirth)), noBirth);
  std::string future = MountPathBookmarks::encode(bookmark);
  future[4] = 2;
  EXPECT_EQ(MountPathBookmarks::decode(future), std::nullopt);
  EXPECT_EQ(MountPathBookmarks::decode("book\x00mark"), std::nullopt);
  EXPECT_EQ(MountPathBookmarks::decode(MountPathBookmarks::encode(bookmark).substr(0, 20)), std::nullopt);
  EXPECT_EQ(MountPathBookmarks::resolve("not a bookmark"), std::nullopt);
}

TEST_F(MountPathBookmarksTest, AnUnmovedFolderResolvesInPlaceWithoutARefresh) {
  const Volume volume = volumeAt(root / "Work" / "Vol");
  ASSERT_TRUE(volume.mountPathBookmark);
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
  EXPECT_NE(followed.mountPathBookmark, volume.mountPathBookmark);
  EXPECT_EQ(MountPathBookmarks::resolve(*followed.mountPathBookmark)->refreshedBookmark, std::nullopt);
}

TEST_F(MountPathBookmarksTest, RenamesOfTheFolderAndOfItsParentAreFollowed) {
  const Volume renamed = volumeAt(root / "Work" / "Vol");
  fs::rename(root / "Work" / "Vol", root / "Work" / "Renamed");
  EXPECT_EQ(MountPathBookmarks::resolve(*renamed.mountPathBookmark)->path, (root / "Work" / "Renamed").string());

  fs::create_directories(root / "Projects" / "Inner");
  const Volume inner = volumeAt(root / "Projects" / "Inner");
  fs::rename(root / "Projects", root / "Projects-old");
  EXPECT_EQ(MountPathBookmarks::resolve(*inner.mountPathBookmark)->path, (root / "Projects-old" / "Inner").string());
}

TEST_F(MountPathBookmarksTest, ADeletedFolderDoesNotResolveEvenWhenANewOneTakesItsName) {
  const Volume volume = volumeAt(root / "Work" / "Vol");
  fs::remove(root / "Work" / "Vol");
  EXPECT_EQ(MountPathBookmarks::resolve(*volume.mountPathBookmark), std::nullopt);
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
  Volume unbookmarked(Uuid::random(), VolumeSize{16, SizeUnit::MB}, (root / "C").string());
  auto store = test::FakeVolumeStore({volumeAt(root / "A"), volumeAt(root / "B"), volumeAt(root / "Work" / "Vol"),
                                         unbookmarked});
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
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, LogSeverity::warning);
  EXPECT_EQ(lines[0].privacy, LogPrivacy::private_);
  EXPECT_EQ(lines[0].message, "Failed to capture bookmark for " + missing + ": No such file or directory");
}

TEST_F(MountPathBookmarksTest, ATrailingSlashIsNotKept) {
  const auto bookmark = MountPathBookmarks::captureBookmark((root / "Work" / "Vol").string() + "/");
  ASSERT_TRUE(bookmark);
  EXPECT_EQ(MountPathBookmarks::resolve(*bookmark)->path, (root / "Work" / "Vol").string());
}

}  // namespace
}  // namespace tolvane
