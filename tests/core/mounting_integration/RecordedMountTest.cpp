// Root's record of the file system it mounted for a volume, on real tmpfs mounts: where `locate`
// finds the volume once the way to its path was changed under it, what `record` refuses, and the
// clone of a mount that stays the volume whatever becomes of the path.
#include "core/mounting/RecordedMount.h"

#include "platform/FileSystemIdentity.h"
#include "platform/MountTable.h"
#include "support/TempDir.h"
#include "util/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using platform::FileSystemIdentity;
using Kind = RecordedMount::Place::Kind;

std::string kindName(Kind kind) {
  switch (kind) {
    case Kind::atItsPath: return "atItsPath";
    case Kind::elsewhere: return "elsewhere";
    case Kind::notMounted: return "notMounted";
  }
  return "?";
}

std::optional<FileSystemIdentity> identityAt(const fs::path& path) {
  const UniqueFd root(platform::openMountRootWithoutLinks(path.string()));
  if (!root) return std::nullopt;
  return FileSystemIdentity::ofMountRoot(root.get());
}

void writeText(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

std::string readAt(int folder, const std::string& name) {
  const UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return "<" + std::string(std::strerror(errno)) + ">";
  std::string text(256, '\0');
  const ssize_t got = ::read(file.get(), text.data(), text.size());
  text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return text;
}

// A temp folder whose tmpfs mounts are all taken down (lazily) when the test ends, also after a
// failed assertion: whatever was mounted below it, wherever a rename moved it.
class RecordedMountScene {
 public:
  RecordedMountScene() = default;
  RecordedMountScene(const RecordedMountScene&) = delete;
  RecordedMountScene& operator=(const RecordedMountScene&) = delete;
  ~RecordedMountScene() {
    const std::string below = dir.path().string() + "/";
    for (int round = 0; round < 8; ++round) {
      std::vector<std::string> left;
      for (const MountEntry& entry : MountTable::current()) {
        if (entry.mountPoint.starts_with(below)) left.push_back(entry.mountPoint);
      }
      if (left.empty()) break;
      // Deepest first; a path that leads through a link now is not followed.
      std::sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
      for (const auto& point : left) ::umount2(point.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
    }
  }

  void mount(const fs::path& path, const std::string& source = "tolvane") {
    fs::create_directories(path);
    if (::mount(source.c_str(), path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0) {
      throw std::system_error(errno, std::generic_category(), "mount " + path.string());
    }
  }
  void unmount(const fs::path& path) {
    if (::umount2(path.c_str(), UMOUNT_NOFOLLOW) != 0) {
      throw std::system_error(errno, std::generic_category(), "umount " + path.string());
    }
  }

  TempDir dir{"tolvane-recorded-mount"};
  fs::path container = dir / "container";
  // The volume's folder, two levels below the temp folder so a folder on its way can be swapped.
  fs::path path = dir / "p/vol";
  Volume volume{Uuid::random(), VolumeSize{4, SizeUnit::MB}, path.string()};
};

class RecordedMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  }
};

// Where the volume is found: by the file system recorded when it was mounted, whatever the path
// leads to now; without a record, by what the path reaches without a link.
TEST_F(RecordedMountTest, LocateFindsTheRecordedFileSystemAndTakesNothingElseForIt) {
  struct Row {
    std::string name;
    // Mounts, records and then changes the way; returns the file system the volume's root must be
    // (atItsPath), when the row says.
    std::function<std::optional<FileSystemIdentity>(RecordedMountScene&)> arrange;
    Kind kind;
    bool recorded;
    std::optional<std::string> where;  // below the temp folder
  };
  const std::vector<Row> rows = {
      {"recorded, at its path",
       [](RecordedMountScene& s) {
         s.mount(s.path);
         RecordedMount::record(s.volume, s.container);
         return RecordedMount::recorded(s.container);
       },
       Kind::atItsPath, true, std::nullopt},
      {"recorded by the root held, at its path",
       [](RecordedMountScene& s) {
         s.mount(s.path);
         const UniqueFd root(platform::openMountRootWithoutLinks(s.path.string()));
         RecordedMount::record(s.volume, s.container, root.get());
         return RecordedMount::recorded(s.container);
       },
       Kind::atItsPath, true, std::nullopt},
      {"recorded, then a folder on the way renamed and a link to another tmpfs of ours put in its place",
       [](RecordedMountScene& s) {
         s.mount(s.path);
         RecordedMount::record(s.volume, s.container);
         fs::rename(s.dir / "p", s.dir / "q");
         s.mount(s.dir / "other/vol");
         fs::create_directory_symlink(s.dir / "other", s.dir / "p");
         return std::nullopt;
       },
       Kind::elsewhere, true, "q/vol"},
      {"recorded, then a folder on the way renamed and a real folder with another tmpfs of ours put in its place",
       [](RecordedMountScene& s) {
         s.mount(s.path);
         RecordedMount::record(s.volume, s.container);
         fs::rename(s.dir / "p", s.dir / "q");
         s.mount(s.path);
         return std::nullopt;
       },
       Kind::elsewhere, true, "q/vol"},
      {"recorded, then a link to the volume itself put on the way",
       [](RecordedMountScene& s) {
         s.mount(s.path);
         RecordedMount::record(s.volume, s.container);
         fs::rename(s.dir / "p", s.dir / "q");
         fs::create_directory_symlink(s.dir / "q", s.dir / "p");
         return std::nullopt;
       },
       Kind::elsewhere, true, "q/vol"},
      {"recorded, then unmounted, and another tmpfs of ours mounted at the path",
       [](RecordedMountScene& s) {
         s.mount(s.path);
         RecordedMount::record(s.volume, s.container);
         s.unmount(s.path);
         s.mount(s.path);
         return std::nullopt;
       },
       Kind::notMounted, true, std::nullopt},
      {"recorded, then unmounted, nothing at the path",
       [](RecordedMountScene& s) {
         s.mount(s.path);
         RecordedMount::record(s.volume, s.container);
         s.unmount(s.path);
         return std::nullopt;
       },
       Kind::notMounted, true, std::nullopt},
      {"no record, a tmpfs of ours at the path",
       [](RecordedMountScene& s) {
         s.mount(s.path);
         return identityAt(s.path);
       },
       Kind::atItsPath, false, std::nullopt},
      {"an unreadable record, a tmpfs of ours at the path",
       [](RecordedMountScene& s) {
         s.mount(s.path);
         fs::create_directories(s.container);
         writeText(s.container / RecordedMount::kFile, "{\"schemaVersion\": 1, \"device\": ");
         return identityAt(s.path);
       },
       Kind::atItsPath, false, std::nullopt},
      {"no record, a link on the way",
       [](RecordedMountScene& s) {
         s.mount(s.dir / "real/vol");
         fs::create_directory_symlink(s.dir / "real", s.dir / "p");
         return std::nullopt;
       },
       Kind::elsewhere, false, std::nullopt},
      {"no record, the folder itself a link",
       [](RecordedMountScene& s) {
         s.mount(s.dir / "real/vol");
         fs::create_directories(s.dir / "p");
         fs::create_directory_symlink(s.dir / "real/vol", s.path);
         return std::nullopt;
       },
       Kind::elsewhere, false, std::nullopt},
      {"no record, a plain folder",
       [](RecordedMountScene& s) {
         fs::create_directories(s.path);
         return std::nullopt;
       },
       Kind::notMounted, false, std::nullopt},
      {"no record, a tmpfs of another source",
       [](RecordedMountScene& s) {
         s.mount(s.path, "tmpfs");
         return std::nullopt;
       },
       Kind::notMounted, false, std::nullopt},
      {"no record, nothing there", [](RecordedMountScene&) { return std::nullopt; }, Kind::notMounted, false,
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordedMountScene scene;
    const std::optional<FileSystemIdentity> expectedRoot = row.arrange(scene);
    const RecordedMount::Place place = RecordedMount::locate(scene.volume, scene.container);
    EXPECT_EQ(kindName(place.kind), kindName(row.kind));
    EXPECT_EQ(place.recorded, row.recorded);
    EXPECT_EQ(place.where, row.where ? std::optional((scene.dir / *row.where).string()) : std::nullopt);
    EXPECT_EQ(static_cast<bool>(place.root), row.kind == Kind::atItsPath) << "a root is held only at its path";
    if (row.kind == Kind::atItsPath && place.root) {
      ASSERT_TRUE(expectedRoot);
      const auto held = FileSystemIdentity::ofMountRoot(place.root.get());
      ASSERT_TRUE(held);
      EXPECT_TRUE(held->sameFileSystem(*expectedRoot));
    }
  }
}

// A record is made only of a tmpfs of ours reached without a link; one that could not be made
// leaves none behind, and `forget` takes one away.
TEST_F(RecordedMountTest, RecordRefusesWhatIsNotOursOrNotReachedWithoutLinksAndForgetDropsIt) {
  struct Row {
    std::string name;
    std::function<void(RecordedMountScene&)> arrange;
    int error;  // errno of the refusal
  };
  const std::vector<Row> rows = {
      {"a tmpfs of another source", [](RecordedMountScene& s) { s.mount(s.path, "tmpfs"); }, EINVAL},
      {"a tmpfs of ours through a link on the way",
       [](RecordedMountScene& s) {
         s.mount(s.dir / "real/vol");
         fs::create_directory_symlink(s.dir / "real", s.dir / "p");
       },
       ELOOP},
      {"a plain folder", [](RecordedMountScene& s) { fs::create_directories(s.path); }, EINVAL},
      {"nothing there", [](RecordedMountScene&) {}, ENOENT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordedMountScene scene;
    row.arrange(scene);
    try {
      RecordedMount::record(scene.volume, scene.container);
      ADD_FAILURE() << "recorded";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), row.error) << error.what();
    }
    EXPECT_FALSE(fs::exists(scene.container / RecordedMount::kFile));
    EXPECT_FALSE(RecordedMount::recorded(scene.container));
  }

  // Held directly: a root that is not ours is refused the same way.
  RecordedMountScene scene;
  scene.mount(scene.path, "tmpfs");
  const UniqueFd foreign(platform::openMountRootWithoutLinks(scene.path.string()));
  ASSERT_TRUE(foreign);
  EXPECT_THROW(RecordedMount::record(scene.volume, scene.container, foreign.get()), std::system_error);
  EXPECT_FALSE(fs::exists(scene.container / RecordedMount::kFile));

  // Forgetting: the record goes, and forgetting twice is no fault.
  scene.mount(scene.dir / "mine/vol");
  const Volume mine(Uuid::random(), VolumeSize{4, SizeUnit::MB}, (scene.dir / "mine/vol").string());
  RecordedMount::record(mine, scene.container);
  ASSERT_TRUE(RecordedMount::recorded(scene.container));
  EXPECT_TRUE(RecordedMount::recorded(scene.container)->sameFileSystem(*identityAt(scene.dir / "mine/vol")));
  RecordedMount::forget(scene.container);
  EXPECT_FALSE(fs::exists(scene.container / RecordedMount::kFile));
  EXPECT_FALSE(RecordedMount::recorded(scene.container));
  EXPECT_NO_THROW(RecordedMount::forget(scene.container));
  // Without the record, the same mount is found by its path alone.
  EXPECT_EQ(kindName(RecordedMount::locate(mine, scene.container).kind), kindName(Kind::atItsPath));
}

// Only the exact form this process gives for a held folder is taken for one.
TEST(RecordedMountHeldFolderTest, HeldFolderOfTakesOnlyTheExactFormOfAHeldFolder) {
  struct Row {
    std::string path;
    std::optional<int> fd;
  };
  const std::vector<Row> rows = {
      {"/proc/self/fd/7/.", 7},
      {"/proc/self/fd/0/.", 0},
      {"/proc/self/fd/2147483647/.", 2147483647},
      {"/proc/self/fd//.", std::nullopt},
      {"/proc/self/fd/.", std::nullopt},
      {"/proc/self/fd/x/.", std::nullopt},
      {"/proc/self/fd/7x/.", std::nullopt},
      {"/proc/self/fd/ 7/.", std::nullopt},
      {"/proc/self/fd/+7/.", std::nullopt},
      {"/proc/self/fd/7/x/.", std::nullopt},
      {"/proc/self/fd/7/./x", std::nullopt},
      {"/proc/self/fd/7/..", std::nullopt},
      {"/proc/self/fd/7/", std::nullopt},
      {"/proc/self/fd/7", std::nullopt},
      {"/proc/self/fd/-1/.", std::nullopt},
      {"/proc/self/fd/2147483648/.", std::nullopt},
      {"/proc/self/fd/99999999999999999999/.", std::nullopt},
      {"/proc/1/fd/7/.", std::nullopt},
      {"/proc/self/fd/7/.\n", std::nullopt},
      {" /proc/self/fd/7/.", std::nullopt},
      {"proc/self/fd/7/.", std::nullopt},
      {"/srv/data", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RecordedMount::heldFolderOf(row.path), row.fd) << "\"" << row.path << "\"";
  }
  // What this process gives is taken back, and leads to the folder held.
  TempDir dir{"tolvane-held-folder"};
  writeText(dir / "a.txt", "held");
  const UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  const std::string held = RecordedMount::heldFolderPath(folder.get());
  EXPECT_EQ(RecordedMount::heldFolderOf(held), folder.get());
  std::ifstream in(fs::path(held) / "a.txt");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "held");
}

// The clone of a volume's mount is that file system, whatever becomes of the path: the path
// swapped for another tmpfs, the volume's mount detached.
TEST_F(RecordedMountTest, ADetachedViewStaysTheVolumeAfterItsPathIsSwappedAndItsMountDetached) {
  RecordedMountScene scene;
  scene.mount(scene.path);
  writeText(scene.path / "a.txt", "volume");
  const auto identity = identityAt(scene.path);
  ASSERT_TRUE(identity);
  UniqueFd view;
  {
    const UniqueFd root(platform::openMountRootWithoutLinks(scene.path.string()));
    ASSERT_TRUE(root);
    view = RecordedMount::detachedView(root.get());
  }
  ASSERT_TRUE(view);
  EXPECT_EQ(readAt(view.get(), "a.txt"), "volume");
  const auto viewed = FileSystemIdentity::ofMountRoot(view.get());
  ASSERT_TRUE(viewed);
  EXPECT_TRUE(viewed->sameFileSystem(*identity));

  // The way swapped: the path leads to another tmpfs of ours with a file of the same name.
  fs::rename(scene.dir / "p", scene.dir / "q");
  scene.mount(scene.path);
  writeText(scene.path / "a.txt", "other");
  EXPECT_EQ(readAt(view.get(), "a.txt"), "volume");
  std::ifstream throughPath(fs::path(RecordedMount::heldFolderPath(view.get())) / "a.txt");
  std::string text;
  std::getline(throughPath, text);
  EXPECT_EQ(text, "volume");

  // The volume's mount detached: the clone still holds its content.
  ASSERT_EQ(::umount2((scene.dir / "q/vol").c_str(), MNT_DETACH | UMOUNT_NOFOLLOW), 0);
  EXPECT_FALSE(platform::mountPointOf(*identity)) << "a clone is in nobody's mount table";
  EXPECT_EQ(readAt(view.get(), "a.txt"), "volume");
  EXPECT_TRUE(FileSystemIdentity::ofMountRoot(view.get())->sameFileSystem(*identity));
  // And the path's tmpfs was never touched.
  EXPECT_EQ(readAt(UniqueFd(platform::openMountRootWithoutLinks(scene.path.string())).get(), "a.txt"), "other");
}

// A clone is made only of what the descriptor holds.
TEST(RecordedMountHeldFolderTest, ADetachedViewOfNothingIsRefused) {
  EXPECT_THROW((void)RecordedMount::detachedView(-1), std::system_error);
}

}  // namespace
}  // namespace tolvane::test
