// The persistence bootstrap both front ends start with, and the queries about a volume's last save
// that the remote commands read, over real files in a data directory of the test's own.
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/LatestContentState.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "core/persistence/SyncContainerLayout.h"
#include "frontend/Persistence.h"
#include "frontend/RemoteStorage.h"
#include "observability/Log.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>

namespace tolvane::frontend {
namespace {

namespace fs = std::filesystem;

TEST(Persistence, AFailedLoadLogsOnceAndKeepsTheRepositoryForLaterSaves) {
  const test::TempDir folder("tolvane-frontend-load");
  fs::create_directories(folder / "repository.db");  // a folder where the file should be
  const auto repository = openRepository(folder.path());
  auto recorded = std::make_shared<RecordingLogger>();
  const Persistence persistence = Log::withSwappedSharedLog(recorded, [&] { return Persistence::open(repository); });
  EXPECT_EQ(persistence.repository, repository);
  EXPECT_TRUE(persistence.loadedVolumes.empty());
  EXPECT_FALSE(persistence.loadSucceeded);
  const auto lines = recorded->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, LogSeverity::error);
  EXPECT_EQ(lines[0].message.rfind("Failed to load repository: ", 0), 0u) << lines[0].message;
  EXPECT_TRUE(lines[0].message.ends_with(". Starting with empty list.")) << lines[0].message;
}

// The outcome tells an empty repository from one that could not be read, and each front end ends
// the log line with its own words.
TEST(Persistence, TheOutcomeTellsAnEmptyListFromAFailedLoad) {
  const test::TempDir folder("tolvane-frontend-load");
  const LoadedVolumes empty = loadVolumeList(*openRepository(folder.path()));
  EXPECT_TRUE(empty.loadSucceeded);
  EXPECT_TRUE(empty.volumes.empty());

  const test::TempDir broken("tolvane-frontend-load");
  fs::create_directories(broken / "repository.db");
  auto recorded = std::make_shared<RecordingLogger>();
  const LoadedVolumes failed = Log::withSwappedSharedLog(
      recorded, [&] { return loadVolumeList(*openRepository(broken.path()), "Starting with empty volume list."); });
  EXPECT_FALSE(failed.loadSucceeded);
  EXPECT_TRUE(failed.volumes.empty());
  const auto lines = recorded->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].message.ends_with(". Starting with empty volume list.")) << lines[0].message;
}

TEST(Persistence, LoadsTheStoredListOfEachKindOfRepositoryAndNoneLoadsNothing) {
  const test::TempDir folder("tolvane-frontend-load");
  const Volume stored(Uuid::random(), {64, SizeUnit::MB}, "/srv/stored");
  SQLite3VolumeRepository::inDirectory(folder.path()).save({stored});
  const Persistence persistence = Persistence::open(openRepository(folder.path()));
  ASSERT_EQ(persistence.loadedVolumes.size(), 1u);
  EXPECT_EQ(persistence.loadedVolumes[0].id(), stored.id());
  EXPECT_TRUE(persistence.loadSucceeded);

  // Nothing of a preview run reaches a file.
  const Persistence preview = Persistence::open(inMemoryRepository());
  EXPECT_TRUE(preview.loadedVolumes.empty());
  const Volume other(Uuid::random(), {64, SizeUnit::MB}, "/srv/other");
  (void)preview.repository->updateVolumes([&](VolumeRepository::Volumes& volumes) { volumes = {stored, other}; });
  EXPECT_EQ(preview.repository->load().size(), 2u);
  EXPECT_EQ(SQLite3VolumeRepository::inDirectory(folder.path()).load().size(), 1u);

  const Persistence none = Persistence::open(nullptr);
  EXPECT_EQ(none.repository, nullptr);
  EXPECT_TRUE(none.loadedVolumes.empty());
  EXPECT_FALSE(none.loadSucceeded);
}

TEST(Persistence, OnlyTheSQLiteRepositoryNamesADatabaseFile) {
  const test::TempDir folder("tolvane-frontend-file");
  EXPECT_EQ(repositoryDatabaseFile(*openRepository(folder.path())), folder / "repository.db");
  EXPECT_EQ(repositoryDatabaseFile(*inMemoryRepository()), std::nullopt);
}

// The data directory of the test, for the volumes' support containers.
class LastSave : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TOLVANE_APP_SUPPORT_DIR", data_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("TOLVANE_APP_SUPPORT_DIR"); }

  static RemoteVolumeConfiguration configuration(std::string remoteName, std::string endpoint,
                                                 std::string descriptorId = "s3") {
    return RemoteVolumeConfiguration{
        .descriptorId = std::move(descriptorId),
        .remoteName = std::move(remoteName),
        .fieldValues = {{"bucket", "b"}, {"path", "/work/"}, {"endpoint", std::move(endpoint)}}};
  }

  static Volume remoteVolume(const RemoteVolumeConfiguration& remote) {
    Volume volume(Uuid::random(), {64, SizeUnit::MB}, "/srv/work");
    volume.options.useRemoteStorage = true;
    volume.options.remoteStorage = remote;
    return volume;
  }

  static void recordSave(const Volume& volume, std::optional<LatestContentState::SyncLocation> location,
                         std::optional<RemoteTarget> remote,
                         Seconds at = Seconds{std::chrono::seconds{1'700'000'000}}) {
    const fs::path container = SyncContainerLayout::containerDir(volume);
    fs::create_directories(container);
    const LatestContentState state(1, volume, at, LatestContentState::Source::unmountSave, location, std::move(remote));
    JSONFileStore<LatestContentState>{}.write(state, container / SyncContainerLayout::kStateFile);
  }

  test::TempDir data_{"tolvane-frontend-data"};
};

TEST_F(LastSave, OnlyALocalRecordMeansTheSaveFellBackToTheSnapshot) {
  const Volume volume = remoteVolume(configuration("r1", "https://e1"));
  EXPECT_FALSE(lastSaveFellBackToSnapshot(volume));  // never saved
  recordSave(volume, LatestContentState::SyncLocation::remote, RemoteTarget{"r1", "b/work"});
  EXPECT_FALSE(lastSaveFellBackToSnapshot(volume));
  recordSave(volume, LatestContentState::SyncLocation::local, std::nullopt);
  EXPECT_TRUE(lastSaveFellBackToSnapshot(volume));
  recordSave(volume, std::nullopt, std::nullopt);
  EXPECT_FALSE(lastSaveFellBackToSnapshot(volume));
}

TEST_F(LastSave, ThePlaceCountsAsItsOwnOnlyWhenRemoteLocationProviderAndEndpointAllMatch) {
  const RemoteVolumeConfiguration previous = configuration("r1", "https://e1");
  const Volume volume = remoteVolume(previous);
  EXPECT_FALSE(lastSavedAt(volume, previous));  // never saved
  recordSave(volume, LatestContentState::SyncLocation::remote, RemoteTarget{"r1", "b/work"});
  struct Row {
    const char* name;
    RemoteVolumeConfiguration next;
    bool own;
  };
  RemoteVolumeConfiguration elsewhere = previous;
  elsewhere.fieldValues["path"] = "other";
  const std::vector<Row> rows{
      {.name = "same place, new remote name", .next = configuration("r2", "https://e1"), .own = true},
      {.name = "another endpoint", .next = configuration("r2", "https://e2"), .own = false},
      {.name = "another provider", .next = configuration("r2", "https://e1", "gcs"), .own = false},
      {.name = "another path", .next = elsewhere, .own = false},
  };
  for (const Row& row : rows) EXPECT_EQ(lastSavedAt(volume, row.next), row.own) << row.name;

  // The record names a remote the volume no longer has.
  recordSave(volume, LatestContentState::SyncLocation::remote, RemoteTarget{"r0", "b/work"});
  EXPECT_FALSE(lastSavedAt(volume, previous));
}

// A setup on a bucket path: whose are the objects there? The record a save leaves names the volume
// that saved; the volume's "state.json" says whether that was its last save or an older one.
TEST_F(LastSave, TheObjectsOfABucketPathAreTheVolumesOwnOnlyByItsRecordOrItsLastSave) {
  using Owner = RemoteContentOwner;
  const Seconds earlier{std::chrono::seconds{1'700'000'000}};
  const Seconds later = earlier + std::chrono::hours(1);
  const RemoteVolumeConfiguration remote = configuration("r1", "https://e1");
  // Remote storage switched off since: the volume has no configuration any more.
  const Volume volume(Uuid::random(), {64, SizeUnit::MB}, "/srv/work");
  const auto at = [&](std::size_t objects, std::optional<BucketContent::Save> save) {
    return BucketContent{.location = "b/work", .objectCount = objects, .examples = {}, .save = std::move(save)};
  };
  const BucketContent::Save own{volume.id(), earlier};
  const BucketContent::Save other{Uuid::random(), earlier};

  EXPECT_EQ(remoteContentOwner(volume, remote, at(0, std::nullopt)), Owner::nobody);
  EXPECT_EQ(remoteContentOwner(volume, remote, at(3, own)), Owner::other) << "no record of the volume's saves";
  recordSave(volume, LatestContentState::SyncLocation::remote, RemoteTarget{"r1", "b/work"}, earlier);
  EXPECT_EQ(remoteContentOwner(volume, remote, at(3, own)), Owner::latestSave);
  EXPECT_EQ(remoteContentOwner(volume, remote, at(3, other)), Owner::other);
  EXPECT_EQ(remoteContentOwner(volume, remote, at(3, std::nullopt)), Owner::other);
  // Saved into the snapshot after that: the bucket holds an older save.
  recordSave(volume, std::nullopt, std::nullopt, later);
  EXPECT_EQ(remoteContentOwner(volume, remote, at(3, own)), Owner::olderSave);
  EXPECT_EQ(remoteContentOwner(volume, remote, at(3, other)), Owner::other);
  // A record newer than anything the volume remembers is not taken for an older save.
  const BucketContent::Save newer{volume.id(), later + std::chrono::hours(1)};
  EXPECT_EQ(remoteContentOwner(volume, remote, at(3, newer)), Owner::other);
  // Without any record, the last save to this very remote still counts, as it did.
  const Volume configured = remoteVolume(remote);
  recordSave(configured, LatestContentState::SyncLocation::remote, RemoteTarget{"r1", "b/work"}, earlier);
  EXPECT_EQ(remoteContentOwner(configured, configuration("r2", "https://e1"), at(3, std::nullopt)), Owner::latestSave);
  EXPECT_EQ(olderSaveNotice(at(3, own)),
            "The bucket path \u201cb/work\u201d holds an older save of this volume; the next save replaces it.");
}

}  // namespace
}  // namespace tolvane::frontend
