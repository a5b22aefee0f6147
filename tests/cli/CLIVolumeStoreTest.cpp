/*
 * Runs the volume store against a real SQLite file in a fresh temporary folder and checks what
 * reaches the file, what stays in memory and how often it writes. The store goes through a
 * counting wrapper, while a second repository on the same folder plays the other writer and reads
 * results back. The folder has to be filled before the store is built, since the store starts from
 * the list loaded at that moment. Failing saves come from a separate folder whose database path is
 * taken by a directory.
 */
#include "cli/CLIVolumeStore.h"
#include "core/persistence/SQLite3VolumeRepository.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvane::cli {
namespace {

namespace fs = std::filesystem;

// The real SQLite repository, counting the read-modify-writes the store asks of it.
class CountingRepository final : public frontend::VolumeRepository {
 public:
  explicit CountingRepository(SQLite3VolumeRepository inner) : inner_(std::move(inner)) {}
  Volumes load() override { return inner_.load(); }
  // Reads pass through uncounted, so the load in SetUp leaves writes at 0.
  std::optional<Timestamp> lastModifiedTimestamp() override { return inner_.lastModifiedTimestamp(); }
  Volumes updateVolumes(const Transform& transform) override {
    // Counted before the inner call, so an attempt that throws is counted too.
    ++writes;
    return inner_.updateVolumes(transform);
  }
  int writes = 0;

 private:
  SQLite3VolumeRepository inner_;
};

class CLIVolumeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tolvane-store-" + Uuid::random().string());
    fs::create_directories(folder_);
    // Must come before the load two lines down: these two volumes are the store's starting list,
    // in this order.
    other().save({first, second});
    counting = std::make_shared<CountingRepository>(SQLite3VolumeRepository::inDirectory(folder_));
    store = std::make_unique<CLIVolumeStore>(counting->load(), counting);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Another program writing the same file (the app, a save job).
  SQLite3VolumeRepository other() const { return SQLite3VolumeRepository::inDirectory(folder_); }

  // The pointer leads into the given list and is valid just as long as that list; null means no
  // volume has the id.
  static const Volume* find(const std::vector<Volume>& volumes, const Uuid& id) {
    for (const Volume& volume : volumes) {
      if (volume.id() == id) return &volume;
    }
    return nullptr;
  }

  fs::path folder_;
  Volume first{Uuid::random(), {64, SizeUnit::MB}, "/srv/first"};
  Volume second{Uuid::random(), {128, SizeUnit::MB}, "/srv/second"};
  std::shared_ptr<CountingRepository> counting;
  std::unique_ptr<CLIVolumeStore> store;
};

TEST_F(CLIVolumeStoreTest, SavingMergesAndKeepsAnotherWritersChange) {
  // The app renames the second volume and registers a third after the tool loaded the list.
  const Volume third(Uuid::random(), {16, SizeUnit::MB}, "/srv/third");
  auto stored = other().load();
  // Index 1 is the second volume, because SetUp saved first and second in that order.
  stored[1].customName = "Renamed by the app";
  stored.push_back(third);
  other().save(stored);

  // The store still holds the two volumes from SetUp here, so writing its own list back would lose
  // the rename and the third volume.
  store->update(first.id(), [](Volume& volume) { volume.size = {256, SizeUnit::MB}; });
  EXPECT_EQ(counting->writes, 1);

  // Memory, file and baseline must agree after the merge: two volumes from SetUp plus the third
  // make 3.
  for (const auto& list : {store->volumes(), other().load(), store->baseline()}) {
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(find(list, first.id())->size, (VolumeSize{256, SizeUnit::MB}));
    EXPECT_EQ(find(list, second.id())->customName, std::optional<std::string>("Renamed by the app"));
    EXPECT_NE(find(list, third.id()), nullptr);
  }
}

TEST_F(CLIVolumeStoreTest, RemovingAnUnknownIdStillWritesOnceAndTakesTheStoredList) {
  const Volume added(Uuid::random(), {16, SizeUnit::MB}, "/srv/added");
  auto stored = other().load();
  stored.push_back(added);
  other().save(stored);

  // Nothing matches this id, yet the write brings in the stored list: 2 known volumes become 3.
  store->remove(Uuid::random());
  EXPECT_EQ(counting->writes, 1);
  EXPECT_EQ(store->volumes().size(), 3u);
  EXPECT_NE(find(store->volumes(), added.id()), nullptr);
}

TEST_F(CLIVolumeStoreTest, UpdatingAnUnknownIdWritesNothing) {
  const auto before = other().lastModifiedTimestamp();
  bool changed = false;
  // The flag shows whether the edit was called at all; unlike remove, an update without a match
  // must not touch the file.
  store->update(Uuid::random(), [&changed](Volume&) { changed = true; });
  EXPECT_FALSE(changed);
  EXPECT_EQ(counting->writes, 0);
  EXPECT_EQ(other().lastModifiedTimestamp(), before);
  EXPECT_EQ(store->volumes().size(), 2u);
}

TEST_F(CLIVolumeStoreTest, AddAndRemoveReachTheFile) {
  const Volume added(Uuid::random(), {32, SizeUnit::MB}, "/srv/added");
  store->add(added);
  EXPECT_NE(find(other().load(), added.id()), nullptr);
  store->remove(first.id());
  const auto stored = other().load();
  EXPECT_EQ(find(stored, first.id()), nullptr);
  // Two from SetUp, plus one added, minus one removed; add and remove cost one write apiece.
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(counting->writes, 2);
}

TEST_F(CLIVolumeStoreTest, AFailedSaveKeepsBothListsAndDoesNotThrow) {
  // A folder where the database file should be: every write fails.
  const fs::path broken = folder_ / "broken";
  fs::create_directories(broken / "repository.db");
  CLIVolumeStore failing({first}, std::make_shared<CountingRepository>(SQLite3VolumeRepository::inDirectory(broken)));
  EXPECT_NO_THROW(failing.add(second));
  // The added volume stays in memory (1 becomes 2) while the baseline keeps 1, so the two lists
  // differ by the unsaved change.
  EXPECT_EQ(failing.volumes().size(), 2u);
  EXPECT_EQ(failing.baseline().size(), 1u);
}

// Registering a new volume is the one change whose failure reaches the caller: the create must
// not go on with a volume no list holds.
TEST_F(CLIVolumeStoreTest, AFailedRegistrationThrowsAndLeavesTheVolumeOut) {
  const fs::path broken = folder_ / "broken";
  fs::create_directories(broken / "repository.db");
  CLIVolumeStore failing({first}, std::make_shared<CountingRepository>(SQLite3VolumeRepository::inDirectory(broken)));
  EXPECT_ANY_THROW(failing.addPersisted(second));
  // Unlike add above, the failed call leaves the in-memory list at 1 as well.
  EXPECT_EQ(failing.volumes().size(), 1u);
  EXPECT_EQ(failing.baseline().size(), 1u);

  const Volume added(Uuid::random(), {32, SizeUnit::MB}, "/srv/added");
  store->addPersisted(added);
  EXPECT_NE(find(other().load(), added.id()), nullptr);
  EXPECT_EQ(store->volumes().size(), 3u);
}

}  // namespace
}  // namespace tolvane::cli
