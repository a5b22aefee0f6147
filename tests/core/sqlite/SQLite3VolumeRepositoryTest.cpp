/*
 * Exercises the SQLite volume repository on real files, through its own calls and through a raw
 * connection that reads or alters the tables behind its back. The first tests fix how a list is
 * laid out in columns and how rows load back. The next ones cover the transaction around a save,
 * an update or a locked body, where a failure must leave the earlier list as it was, also with
 * other processes competing for the write lock. The last ones watch the write-ahead log's side
 * files, which are removed after an operation when they are empty and no other process is inside.
 */
#include "core/persistence/SQLite3VolumeRepository.h"

#include "core/errors/RepositoryError.h"
#include "core/persistence/RepositoryDirectoryLock.h"
#include "observability/Log.h"
#include "support/RecordingLogger.h"
#include "SqliteTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>

namespace tolvane {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Sorts after kIdA, which begins with 3F, so a list that starts with this id tells list order from
// id order.
constexpr const char* kIdC = "FFFFFFFF-0000-4000-8000-000000000003";

Volume fullVolume() {
  VolumeOptions options;
  options.mountAtLaunch = false;
  options.nobrowse = false;
  options.periodicSyncEnabled = true;
  options.periodicSyncIntervalMinutes = 30;
  options.persistenceFileComparisonMethod = FileComparisonMethod::checksum;
  options.useRemoteStorage = true;
  options.remoteStorage = RemoteVolumeConfiguration{"s3", "tolvane-abc", {{"bucket", "b"}, {"region", "eu"}}};
  // The first time is unmountedAt, the second mountedAt, and both carry milliseconds that must
  // survive: 1741944413589 is stored as 2025-03-14T09:26:53.589Z. The bookmark literal is split so
  // that b is not taken as a hex digit of \x01, and its length of 5 keeps the leading zero byte.
  return Volume(*Uuid::parse(kIdA), VolumeSize{2, SizeUnit::GB}, "/home/u/Build Cache", "Build Cache", options,
                std::string("\x00\x01" "bm\xFF", 5), Timestamp(1741944413589ms), Timestamp(1741944400001ms));
}

class SqliteRepositoryTest : public ::testing::Test {
 protected:
  fs::path data() const { return dir.path() / "data"; }
  fs::path database() const { return data() / "repository.db"; }
  fs::path resources() const { return dir.path() / "resources"; }
  // No test here puts scripts into resources(), so none run and the schema stays at the version a
  // new database gets.
  SQLite3VolumeRepository repository() const {
    return SQLite3VolumeRepository::inDirectory(data()).withResourceDirectories({resources()});
  }

  TempDir dir;
};

TEST_F(SqliteRepositoryTest, FirstLoadCreatesTheDatabaseTablesAndMetadataRow) {
  auto repo = repository();
  EXPECT_TRUE(repo.load().empty());
  ASSERT_TRUE(fs::exists(database()));
  RawDb db(database());
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('repository_metadata', 'volumes')"), "2");
  const auto metadata = db.rows("SELECT id, schema_version, updated_at FROM repository_metadata");
  ASSERT_EQ(metadata.size(), 1u);
  EXPECT_EQ(metadata[0][0], "1");
  EXPECT_EQ(metadata[0][1], "4");
  // The stamp has to parse in the form with fractional seconds, the same form that
  // lastModifiedTimestamp reads back from this row.
  const auto stamp = parseIso8601(metadata[0][2]);
  ASSERT_TRUE(stamp) << metadata[0][2];
  EXPECT_EQ(repo.lastModifiedTimestamp(), stamp);
  // SQLite records write-ahead logging in the database file itself, so this second connection sees
  // the mode the repository chose.
  EXPECT_EQ(db.value("PRAGMA journal_mode"), "wal");
}

TEST_F(SqliteRepositoryTest, LastModifiedOfADatabaseWithoutTablesIsAbsentAndCreatesNone) {
  fs::create_directories(data());
  { RawDb db(database()); }
  // Asking for the time stamp is a pure read: unlike a load, it must not set up the tables when it
  // finds none.
  EXPECT_FALSE(repository().lastModifiedTimestamp());
  RawDb db(database());
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM sqlite_master"), "0");
}

TEST_F(SqliteRepositoryTest, SavedListsLoadBackAsTheyWere) {
  Volume emptyName = volume(kIdB, "/tmp/b");
  emptyName.customName = "";
  Volume emptyBookmark = volume(kIdC, "/tmp/c");
  emptyBookmark.mountPathBookmark = "";
  Volume emptyBookmarkLoaded = emptyBookmark;
  // An empty bookmark is not told apart from an absent one after a round trip, while an empty
  // custom name is. That is why the cases below keep a saved and a loaded list.
  emptyBookmarkLoaded.mountPathBookmark.reset();

  struct Case {
    const char* name;
    std::vector<Volume> saved;
    std::vector<Volume> loaded;
  };
  const std::vector<Case> cases = {
      {.name = "every field set", .saved = {fullVolume()}, .loaded = {fullVolume()}},
      {.name = "absent name, bookmark and dates stay absent",
       .saved = {volume(kIdB, "/tmp/b")},
       .loaded = {volume(kIdB, "/tmp/b")}},
      {.name = "empty custom name stays present and empty", .saved = {emptyName}, .loaded = {emptyName}},
      {.name = "empty bookmark comes back absent", .saved = {emptyBookmark}, .loaded = {emptyBookmarkLoaded}},
      {.name = "list order is kept, not id order",
       .saved = {volume(kIdC, "/c"), volume(kIdA, "/a"), volume(kIdB, "/b")},
       .loaded = {volume(kIdC, "/c"), volume(kIdA, "/a"), volume(kIdB, "/b")}},
      {.name = "trailing slash normalised", .saved = {volume(kIdA, "/tmp/a///")}, .loaded = {volume(kIdA, "/tmp/a")}},
      {.name = "root path", .saved = {volume(kIdA, "/")}, .loaded = {volume(kIdA, "/")}},
      {.name = "empty list", .saved = {}, .loaded = {}},
  };
  // One repository serves all cases, so each save must fully replace the list of the case before;
  // the empty list at the end shows that nothing is left over.
  auto repo = repository();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    repo.save(c.saved);
    EXPECT_EQ(repo.load(), c.loaded);
    // A second object on the same directory must give the same list, so nothing may rest on what
    // the first one holds in memory.
    EXPECT_EQ(SQLite3VolumeRepository::inDirectory(data()).withResourceDirectories({}).load(), c.loaded);
  }
}

TEST_F(SqliteRepositoryTest, RowsAreStoredInTheSharedColumnForms) {
  Volume plain = volume(kIdB, "/tmp/plain");
  plain.customName = "";
  auto repo = repository();
  repo.save({fullVolume(), plain});
  RawDb db(database());
  // Ordering by rowid gives the order of insertion, which is the order of the saved list.
  const auto rows = db.rows(
      "SELECT id, size_value, size_unit, mount_path, custom_name, options_json, mount_path_bookmark, unmounted_at, "
      "mounted_at, updated_at FROM volumes ORDER BY rowid");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], kIdA);
  EXPECT_EQ(rows[0][1], "2");
  EXPECT_EQ(rows[0][2], "GB");
  EXPECT_EQ(rows[0][3], "/home/u/Build Cache");
  EXPECT_EQ(rows[0][4], "Build Cache");
  // Compared as parsed JSON first, so that the layout of the text does not matter here; the two
  // checks that follow cover line breaks and key order.
  EXPECT_EQ(nlohmann::json::parse(rows[0][5]), fullVolume().options.toJson());
  EXPECT_NE(rows[0][5].find('\n'), std::string::npos) << "pretty-printed";
  EXPECT_LT(rows[0][5].find("\"mountAtLaunch\""), rows[0][5].find("\"nobrowse\"")) << "keys sorted";
  // The raw helper shows a blob as its length and a null column as the text NULL, so this is the
  // five-byte bookmark.
  EXPECT_EQ(rows[0][6], "blob:5");
  EXPECT_EQ(rows[0][7], "2025-03-14T09:26:53.589Z");
  EXPECT_EQ(rows[0][8], "2025-03-14T09:26:40.001Z");
  EXPECT_EQ(rows[1][2], "MB");
  // Asks for the type because an empty name must be stored as empty text; a null column would load
  // back as an absent name.
  EXPECT_EQ(db.value("SELECT typeof(custom_name) FROM volumes WHERE id = '" + std::string(kIdB) + "'"), "text");
  EXPECT_EQ(rows[1][6], "NULL");
  EXPECT_EQ(rows[1][7], "NULL");
  // One stamp for the whole save, also in the metadata row.
  EXPECT_EQ(rows[0][9], rows[1][9]);
  EXPECT_EQ(db.value("SELECT updated_at FROM repository_metadata"), rows[0][9]);
  EXPECT_EQ(repo.lastModifiedTimestamp(), parseIso8601(rows[0][9]));
}

TEST_F(SqliteRepositoryTest, ASaveThatFailsLeavesThePreviousList) {
  auto repo = repository();
  repo.save({volume(kIdC, "/kept")});
  // The first two rows go in without trouble and the third repeats an id. By then the old list has
  // been replaced within the transaction, so only a rollback can bring /kept back.
  EXPECT_EQ(failureOf([&] { repo.save({volume(kIdA, "/a"), volume(kIdB, "/b"), volume(kIdA, "/again")}); }),
            std::string("RepositoryError: Failed to save volume repository: SQL error saving volume ") + kIdA +
                ": UNIQUE constraint failed: volumes.id");
  EXPECT_EQ(repo.load(), std::vector<Volume>{volume(kIdC, "/kept")});
}

// Rows written by hand, as another release or a damaged file might leave them.
TEST_F(SqliteRepositoryTest, StoredRowsLoadOrFailAsAWhole) {
  // A row either loads, and check looks at the resulting volume, or fails with the given message,
  // in which case check is null and is not called.
  struct Case {
    const char* name;
    std::string values;  // id, size_value, size_unit, mount_path, custom_name, options_json, bookmark, unmounted_at, mounted_at
    std::string failure;  // empty: loads
    std::function<void(const Volume&)> check;
  };
  const std::string id = std::string("'") + kIdA + "'";
  // Damage is graded: options or dates that cannot be read fall back to defaults or to absent,
  // while a bad id or size unit fails the load. Units are matched by case, so 'mb' is as unknown
  // as 'TB', but ids are not: a lower-case one loads in upper case.
  const std::vector<Case> cases = {
      {.name = "options {} give the defaults",
       .values = id + ", 1, 'MB', '/p', NULL, '{}', NULL, NULL, NULL",
       .failure = "",
       .check = [](const Volume& v) { EXPECT_EQ(v.options, VolumeOptions{}); }},
      {.name = "empty options give the defaults",
       .values = id + ", 1, 'MB', '/p', NULL, '', NULL, NULL, NULL",
       .failure = "",
       .check = [](const Volume& v) { EXPECT_EQ(v.options, VolumeOptions{}); }},
      {.name = "options that are not JSON give the defaults",
       .values = id + ", 1, 'MB', '/p', NULL, 'not json', NULL, NULL, NULL",
       .failure = "",
       .check = [](const Volume& v) { EXPECT_EQ(v.options, VolumeOptions{}); }},
      {.name = "legacy option keys are migrated",
       .values = id + ", 1, 'MB', '/p', NULL, '{\"persistenceEnabled\": false}', NULL, NULL, NULL",
       .failure = "",
       .check = [](const Volume& v) { EXPECT_FALSE(v.options.syncEnabled); }},
      {.name = "lower-case id is read",
       .values = "'3f2504e0-4f89-41d3-9a0c-0305e82c3301', 1, 'MB', '/p', NULL, '{}', NULL, NULL, NULL",
       .failure = "",
       .check = [](const Volume& v) { EXPECT_EQ(v.id().string(), kIdA); }},
      {.name = "date without fraction reads as absent",
       .values = id + ", 1, 'MB', '/p', NULL, '{}', NULL, '2025-03-14T09:26:53Z', 'soon'",
       .failure = "",
       .check =
           [](const Volume& v) {
             EXPECT_FALSE(v.unmountedAt);
             EXPECT_FALSE(v.mountedAt);
           }},
      {.name = "zero-length bookmark reads as absent",
       .values = id + ", 1, 'MB', '/p', NULL, '{}', X'', NULL, NULL",
       .failure = "",
       .check = [](const Volume& v) { EXPECT_FALSE(v.mountPathBookmark); }},
      {.name = "empty name stays empty",
       .values = id + ", 1, 'MB', '/p', '', '{}', NULL, NULL, NULL",
       .failure = "",
       .check = [](const Volume& v) { EXPECT_EQ(v.customName, ""); }},
      {.name = "lower-case unit",
       .values = id + ", 1, 'mb', '/p', NULL, '{}', NULL, NULL, NULL",
       .failure = std::string("Failed to load volume repository: Unknown size unit 'mb' for volume ") + kIdA,
       .check = nullptr},
      {.name = "unknown unit",
       .values = id + ", 1, 'TB', '/p', NULL, '{}', NULL, NULL, NULL",
       .failure = std::string("Failed to load volume repository: Unknown size unit 'TB' for volume ") + kIdA,
       .check = nullptr},
      {.name = "id that is no UUID",
       .values = "'nonsense', 1, 'MB', '/p', NULL, '{}', NULL, NULL, NULL",
       .failure = "Failed to load volume repository: Invalid volume id 'nonsense'",
       .check = nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto repo = repository();
    // The save clears out the row of the case before and puts a sound row first. The handwritten
    // row therefore loads as volumes[1], and in the failing cases the sound row shows that one bad
    // row is enough to fail the whole load.
    repo.save({volume(kIdB, "/good")});
    {
      RawDb db(database());
      // An empty string from exec means success. The 'x' goes into updated_at, which a load does
      // not need to be a date.
      ASSERT_EQ(db.exec("INSERT INTO volumes (id, size_value, size_unit, mount_path, custom_name, options_json, "
                        "mount_path_bookmark, unmounted_at, mounted_at, updated_at) VALUES (" + c.values + ", 'x')"), "");
    }
    if (!c.failure.empty()) {
      EXPECT_EQ(failureOf([&] { (void)repo.load(); }), "RepositoryError: " + c.failure);
      continue;
    }
    const auto volumes = repo.load();
    ASSERT_EQ(volumes.size(), 2u);
    c.check(volumes[1]);
  }
}

TEST_F(SqliteRepositoryTest, UndecodableOptionsKeepTheirTextUntilTheOptionsChange) {
  // Valid JSON with text where a flag belongs. The options then fall back to the defaults as a
  // whole; the sound syncEnabled entry beside it is not picked out.
  const std::string stored = R"({"nobrowse": "yes", "syncEnabled": false})";
  auto repo = repository();
  repo.save({volume(kIdA, "/a"), volume(kIdB, "/b")});
  {
    RawDb db(database());
    ASSERT_EQ(db.exec("UPDATE volumes SET options_json = '" + stored + "' WHERE id = '" + kIdA + "'"), "");
  }
  auto recorder = std::make_shared<RecordingLogger>();
  // The logger is swapped for this one load, so the single line counted below can come from
  // nothing else.
  const auto loaded = Log::withSwappedSharedLog(recorder, [&] { return repo.load(); });
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].options, VolumeOptions{});
  const auto lines = recorder->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, LogSeverity::warning);
  EXPECT_EQ(lines[0].attributes.at("volume_id"), LogValue(std::string(kIdA)));

  // Opens a new connection for each look, so it sees what the latest save committed.
  auto optionsOfA = [&] {
    RawDb db(database());
    return db.value("SELECT options_json FROM volumes WHERE id = '" + std::string(kIdA) + "'");
  };
  // A save of what was loaded, a change to another field, and an update that touches another
  // volume all keep the stored text.
  repo.save(loaded);
  // The loaded volume holds default options at this point. Writing those out would have replaced
  // the text, and with it settings that another release may still be able to read.
  EXPECT_EQ(optionsOfA(), stored);
  repo.updateVolumes([](std::vector<Volume>& volumes) { volumes[0].mountedAt = Timestamp(1000ms); });
  EXPECT_EQ(optionsOfA(), stored);
  repo.updateVolumes([](std::vector<Volume>& volumes) { volumes[1].size.value = 64; });
  EXPECT_EQ(optionsOfA(), stored);
  // Changing the options writes them.
  repo.updateVolumes([](std::vector<Volume>& volumes) { volumes[0].options.periodicSyncEnabled = true; });
  // The stored text did not decode before, so the fact that it now does shows that it was replaced
  // and not patched.
  EXPECT_TRUE(VolumeOptions::fromJson(nlohmann::json::parse(optionsOfA())).periodicSyncEnabled);
}

// Equal stored texts decode once per load: each volume must still get the options of its own row,
// and every row whose text does not decode must still warn and keep its text.
TEST_F(SqliteRepositoryTest, RowsSharingAnOptionsTextEachGetTheirOwnOptions) {
  constexpr const char* kIdD = "FFFFFFFF-0000-4000-8000-000000000004";
  constexpr const char* kIdE = "FFFFFFFF-0000-4000-8000-000000000005";
  VolumeOptions periodic;
  periodic.periodicSyncEnabled = true;
  auto withOptions = [](const char* id, const VolumeOptions& options) {
    Volume v = volume(id, std::string("/") + id);
    v.options = options;
    return v;
  };
  // The two kinds of options alternate, so a decoded result carried over to the wrong row would
  // show up in the comparison of the lists.
  const std::vector<Volume> saved = {withOptions(kIdA, periodic), withOptions(kIdB, VolumeOptions{}),
                                     withOptions(kIdC, periodic), withOptions(kIdD, VolumeOptions{}),
                                     withOptions(kIdE, VolumeOptions{})};
  auto repo = repository();
  repo.save(saved);
  EXPECT_EQ(repo.load(), saved);

  const std::string undecodable = R"({"nobrowse": "yes"})";
  {
    RawDb db(database());
    // D and E now share one text that does not decode, while the rows before them keep theirs.
    ASSERT_EQ(db.exec("UPDATE volumes SET options_json = '" + undecodable + "' WHERE id IN ('" + kIdD + "', '" + kIdE +
                      "')"),
              "");
  }
  auto recorder = std::make_shared<RecordingLogger>();
  const auto loaded = Log::withSwappedSharedLog(recorder, [&] { return repo.load(); });
  ASSERT_EQ(loaded.size(), 5u);
  EXPECT_EQ(loaded[2].options, periodic);
  EXPECT_EQ(loaded[3].options, VolumeOptions{});
  // Two warnings for one shared text: the warning belongs to the row, even where the decoding is
  // done once.
  EXPECT_EQ(recorder->lines().size(), 2u);
  repo.save(loaded);
  RawDb db(database());
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM volumes WHERE options_json = '" + undecodable + "'"), "2");
}

TEST_F(SqliteRepositoryTest, UpdateSavesOnlyAChangedListAndPassesTransformErrorsOn) {
  auto repo = repository();
  repo.save({volume(kIdA, "/a")});
  {
    RawDb db(database());
    // Set far back so that any write shows: two saves in quick succession could carry the same
    // millisecond, but no new stamp can equal this one.
    ASSERT_EQ(db.exec("UPDATE repository_metadata SET updated_at = '2001-01-01T00:00:00.000Z'"), "");
  }
  const auto old = parseIso8601("2001-01-01T00:00:00.000Z");

  // The list comes back unchanged, so nothing is written and the old stamp stays.
  EXPECT_EQ(repo.updateVolumes([](std::vector<Volume>&) {}), std::vector<Volume>{volume(kIdA, "/a")});
  EXPECT_EQ(repo.lastModifiedTimestamp(), old);

  EXPECT_EQ(failureOf([&] {
              // The list is emptied before the throw, so the check after it shows that a half-done
              // change is dropped. The exception arrives as it was thrown, not wrapped in a
              // RepositoryError, which is what "other: " stands for.
              repo.updateVolumes([](std::vector<Volume>& volumes) {
                volumes.clear();
                throw std::runtime_error("transform refused");
              });
            }),
            "other: transform refused");
  EXPECT_EQ(repo.load(), std::vector<Volume>{volume(kIdA, "/a")});
  EXPECT_EQ(repo.lastModifiedTimestamp(), old);

  const auto updated = repo.updateVolumes([](std::vector<Volume>& volumes) { volumes.push_back(volume(kIdB, "/b")); });
  EXPECT_EQ(updated, (std::vector<Volume>{volume(kIdA, "/a"), volume(kIdB, "/b")}));
  EXPECT_EQ(repo.load(), updated);
  EXPECT_NE(repo.lastModifiedTimestamp(), old);

  EXPECT_EQ(failureOf([&] {
              // The copy repeats an id, so here the transform succeeds and the save after it
              // fails. The list must be as untouched as after a failing transform.
              repo.updateVolumes([](std::vector<Volume>& volumes) { volumes.push_back(volumes.front()); });
            }),
            std::string("RepositoryError: Failed to save volume repository: SQL error saving volume ") + kIdA +
                ": UNIQUE constraint failed: volumes.id");
  EXPECT_EQ(repo.load(), updated);
}

TEST_F(SqliteRepositoryTest, WithLockedVolumesReturnsTheBodysResultAndHoldsTheWriteLock) {
  auto repo = repository();
  repo.save({volume(kIdA, "/a"), volume(kIdB, "/b")});
  EXPECT_EQ(repo.withLockedVolumes([](const std::vector<Volume>& volumes) { return volumes.size(); }), 2u);
  EXPECT_EQ(failureOf([&] {
              // The body only throws, so its return type has to be spelled out; it would otherwise
              // be deduced as void.
              repo.withLockedVolumes([](const std::vector<Volume>&) -> int { throw std::runtime_error("body failed"); });
            }),
            "other: body failed");

  // While the body runs, a writer in another process gives up after the busy time-out.
  const auto statuses = repo.withLockedVolumes([&](const std::vector<Volume>&) {
    // The child is forked and reaped inside the body, so its whole attempt falls within the time
    // the lock is held. It builds its own repository, since an SQLite connection must not be
    // carried across a fork.
    return exitStatuses(forkChildren(1, [&](int) {
      const std::string failure = failureOf([&] { repository().save({}); });
      return failure == "RepositoryError: Failed to save volume repository: SQL error: database is locked" ? 0 : 1;
    }));
  });
  EXPECT_EQ(statuses, std::vector<int>{0});
  // The child tried to save an empty list, so two volumes here mean that it committed nothing.
  EXPECT_EQ(repo.load().size(), 2u);
}

TEST_F(SqliteRepositoryTest, AHeldWriteTransactionMakesWritersFailBusy) {
  auto repo = repository();
  repo.save({volume(kIdA, "/a")});
  RawDb holder(database());
  // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the saves
  // below meet a held lock from the start.
  ASSERT_EQ(holder.exec("BEGIN IMMEDIATE"), "");
  const std::string busy = "RepositoryError: Failed to save volume repository: SQL error: database is locked";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf([&] { repo.save({}); }), busy);
  // The busy time-out is about a second; only its order of magnitude is checked.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_EQ(failureOf([&] { repo.updateVolumes([](std::vector<Volume>& v) { v.clear(); }); }), busy);
  // Readers are not blocked by a writer.
  EXPECT_EQ(repo.load(), std::vector<Volume>{volume(kIdA, "/a")});
  ASSERT_EQ(holder.exec("ROLLBACK"), "");
  // The same repository object works again once the lock is free: a busy failure leaves nothing
  // behind in it.
  repo.save({});
  EXPECT_TRUE(repo.load().empty());
}

TEST_F(SqliteRepositoryTest, ConcurrentUpdatesInSeveralProcessesLoseNoUpdate) {
  // The third argument is the size value, which serves as the counter and starts at 0.
  repository().save({volume(kIdA, "/counter", 0)});
  constexpr int kProcesses = 6;
  constexpr int kUpdatesEach = 25;
  const auto statuses = exitStatuses(forkChildren(kProcesses, [&](int child) {
    auto repo = repository();
    for (int i = 0; i < kUpdatesEach; ++i) {
      // A writer that gives up after the busy time-out committed nothing and tries again.
      for (int attempt = 0;; ++attempt) {
        try {
          // Reading and adding happen under one write lock. With a separate load and save, two
          // processes could read the same value and one of the additions would be lost.
          repo.updateVolumes([&](std::vector<Volume>& volumes) {
            volumes[0].size.value += 1;
            // Each child adds one volume of its own in its first round. The suffix runs from 10 to
            // 15, two digits that complete the twelve of the last UUID group. A retry may add it
            // again without a duplicate, because the failed attempt was not committed.
            if (i == 0) volumes.push_back(volume(("00000000-0000-4000-8000-0000000000" + std::to_string(10 + child)).c_str(),
                                                 "/child/" + std::to_string(child)));
          });
          break;
        } catch (const RepositoryError&) {
          // Attempts count from 0, so the child gives up at its twenty-first failure in one round.
          if (attempt == 20) return 1;
        }
      }
    }
    return 0;
  }));
  EXPECT_EQ(statuses, std::vector<int>(kProcesses, 0));
  const auto volumes = repository().load();
  ASSERT_EQ(volumes.size(), std::size_t(1 + kProcesses));
  // 6 processes with 25 updates each make 150; a lower number would mean that one update overwrote
  // another.
  EXPECT_EQ(volumes[0].size.value, kProcesses * kUpdatesEach);
}

TEST_F(SqliteRepositoryTest, EmptySideFilesAreRemovedOnlyWhenNoOtherProcessIsInside) {
  const fs::path wal = RepositoryDirectoryLock::walPath(database());
  const fs::path shm = RepositoryDirectoryLock::shmPath(database());
  auto repo = repository();
  repo.save({volume(kIdA, "/a")});
  // With no other process inside, the save itself leaves neither side file behind.
  EXPECT_FALSE(fs::exists(wal));
  EXPECT_FALSE(fs::exists(shm));

  // Another process inside an operation: it holds the shared directory lock and an open
  // connection (so SQLite keeps its side files) until told to go.
  int go[2];
  int ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  // The child first closes the pipe ends it does not use. If it kept its own copy of go[1], its
  // read from go[0] could never see the end of the pipe and would wait for ever should the parent
  // stop early.
  const auto child = forkChildren(1, [&](int) {
    ::close(go[1]);
    ::close(ready[0]);
    // Opens the directory itself, because the lock is taken on the directory and not on a file in
    // it. It is shared, so the parent's load can still go ahead beside it.
    const int fd = ::open(data().c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::flock(fd, LOCK_SH) != 0) return 1;
    RawDb db(database());
    if (db.value("SELECT COUNT(*) FROM volumes") != "1") return 2;
    char byte = 'r';
    // Sent only once the lock is held and the connection has read from the database, so the parent
    // cannot begin its check too soon.
    if (::write(ready[1], &byte, 1) != 1) return 3;
    if (::read(go[0], &byte, 1) != 1) return 4;  // also ends when the parent gives up
    // Its connection still works after the other process's operation.
    if (db.value("SELECT COUNT(*) FROM volumes") != "1") return 5;
    return 0;
  });
  ::close(go[0]);
  ::close(ready[1]);
  // Lets the child go and reaps it, also when an assertion below returns early.
  struct Release {
    int goFd;
    int readyFd;
    std::vector<pid_t> child;
    std::vector<int> statuses;
    void operator()() {
      // A negative descriptor marks the work as done, so the destructor does nothing after an
      // explicit call.
      if (goFd < 0) return;
      // The result may be ignored: closing the pipe next ends the child's read in any case.
      // Closing has to come before the wait for the child, or a failed write would leave both
      // sides waiting.
      [[maybe_unused]] const auto written = ::write(goFd, "g", 1);
      ::close(goFd);
      ::close(readyFd);
      goFd = -1;
      statuses = exitStatuses(child);
    }
    ~Release() { (*this)(); }
  } release{go[1], ready[0], child, {}};
  char byte = 0;
  // Waits for the child's byte. If the child ended early, the read returns 0 instead of blocking,
  // as the parent has closed its own writing end, and the assertion stops the test.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  EXPECT_EQ(repo.load().size(), 1u);
  // Empty, so the clean-up would have removed them had it run.
  ASSERT_TRUE(fs::exists(wal));
  EXPECT_EQ(fs::file_size(wal), 0u);
  EXPECT_TRUE(fs::exists(shm));

  // Called by hand here, although the destructor would do it, because the child has to be gone
  // before the next part and its exit status is to be checked.
  release();
  EXPECT_EQ(release.statuses, std::vector<int>{0});

  // Left behind empty (as a crashed process might leave them), they go after the next operation.
  writeFile(wal, "");
  writeFile(shm, "");
  // The load opens the database with these empty files present and must still find its volume,
  // then clear them away.
  EXPECT_EQ(repo.load().size(), 1u);
  EXPECT_FALSE(fs::exists(wal));
  EXPECT_FALSE(fs::exists(shm));
}

TEST_F(SqliteRepositoryTest, AWriteAheadLogWithContentIsKept) {
  auto repo = repository();
  repo.save({volume(kIdA, "/a")});
  // A connection outside the repository keeps uncheckpointed pages in the log.
  RawDb other(database());
  // Switching off automatic checkpoints keeps the new pages in the log. The connection stays open
  // to the end of the test, since closing the last connection would make SQLite write the log back
  // and delete it.
  ASSERT_EQ(other.exec("PRAGMA wal_autocheckpoint=0; CREATE TABLE scratch (x); INSERT INTO scratch VALUES (1)"), "");
  const fs::path wal = RepositoryDirectoryLock::walPath(database());
  // Makes sure that the log does hold something; with an empty one the rest would prove nothing.
  ASSERT_GT(fs::file_size(wal), 0u);
  EXPECT_EQ(repo.load().size(), 1u);
  EXPECT_TRUE(fs::exists(wal));
  EXPECT_TRUE(fs::exists(RepositoryDirectoryLock::shmPath(database())));
  // The committed row may exist in the log alone, so removing that file would have lost it.
  EXPECT_EQ(other.value("SELECT COUNT(*) FROM scratch"), "1");
}

TEST_F(SqliteRepositoryTest, ADatabaseThatCannotBeOpenedFailsTheLoad) {
  fs::create_directories(database());  // a directory where the file should be
  EXPECT_EQ(failureOf([&] { (void)repository().load(); }).rfind("RepositoryError: Failed to load volume repository: Cannot open database: ", 0), 0u);
  // The time stamp query reports a failed open in the same words as a load, and does not treat it
  // as an absent stamp.
  EXPECT_EQ(failureOf([&] { (void)repository().lastModifiedTimestamp(); }).rfind("RepositoryError: Failed to load volume repository: Cannot open database: ", 0), 0u);
}

}  // namespace
}  // namespace tolvane
