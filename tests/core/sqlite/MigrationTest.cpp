/*
 * Runs the repository on real files in a temporary directory to pin down two upgrades that a load
 * carries out: numbered SQL scripts raise the stored schema version, and a JSON file beside the
 * database is imported and then deleted. The tests lay out the files, call the repository, and
 * check the outcome through its results, the file system or a separate raw connection. A failing
 * script must leave the old version in place, and a legacy file that cannot be decoded must stay.
 * Several tests fork children that start together, to show that an upgrade takes effect a single
 * time.
 */
#include "core/persistence/JSONToSQLite3Migrator.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "core/persistence/SchemaMigrations.h"

#include "core/errors/RepositoryError.h"
#include "SqliteTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace tolvane {
namespace {

using namespace test;
using namespace std::chrono_literals;

class MigrationTest : public ::testing::Test {
 protected:
  fs::path data() const { return dir.path() / "data"; }
  fs::path database() const { return data() / "repository.db"; }
  fs::path legacy() const { return data() / "repository.json"; }
  fs::path resources() const { return dir.path() / "resources"; }
  // Each call builds a new object on the same directory, so what carries over between calls is
  // what the files hold. The resource directory is set to the test's own, which keeps scripts of
  // an installed copy out of the results.
  SQLite3VolumeRepository repository() const {
    return SQLite3VolumeRepository::inDirectory(data()).withResourceDirectories({resources()});
  }
  // Reads through a raw connection because a load through the repository could itself run scripts
  // and change the answer.
  std::string schemaVersion() {
    RawDb db(database());
    return db.value("SELECT schema_version FROM repository_metadata WHERE id = 1");
  }
  bool tableExists(const std::string& name) {
    RawDb db(database());
    return db.value("SELECT COUNT(*) FROM sqlite_master WHERE name = '" + name + "'") == "1";
  }

  TempDir dir;
};

// A leading + and leading zeros are accepted; a blank, a letter or a sign alone is not. In
// "-5-x.sql" the first hyphen is the first character, so the text before it is empty and there is
// no version, rather than -5. The twenty nines exceed the largest 64-bit integer, and that
// overflow also gives no version instead of a wrapped number.
TEST(SchemaMigrationNames, VersionIsTheDecimalTextBeforeTheFirstHyphen) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> version;
  };
  const std::vector<Case> cases = {
      {.name = "5-add-index.sql", .version = 5},
      {.name = "05-x.sql", .version = 5},
      {.name = "+6-plus.sql", .version = 6},
      {.name = "12-.sql", .version = 12},
      {.name = "noversion.sql", .version = std::nullopt},
      {.name = "abc-x.sql", .version = std::nullopt},
      {.name = "-5-x.sql", .version = std::nullopt},
      {.name = "5a-x.sql", .version = std::nullopt},
      {.name = "+-x.sql", .version = std::nullopt},
      {.name = " 5-x.sql", .version = std::nullopt},
      {.name = "99999999999999999999-x.sql", .version = std::nullopt},
  };
  for (const auto& [name, version] : cases) EXPECT_EQ(SchemaMigrations::versionOfScriptName(name), version) << name;
}

TEST_F(MigrationTest, ScriptsAboveTheCurrentVersionRunOnceInVersionOrder) {
  // Written before script 5 but dependent on it: the INSERT needs the table that script 5 creates,
  // so running 6 first would fail.
  writeFile(resources() / "migrations" / "6-second.sql", "CREATE TABLE six (x);\n INSERT INTO five VALUES (6);");
  // The doubled semicolon leaves an empty statement, which must be passed over without an error.
  writeFile(resources() / "migrations" / "5-first.sql", "CREATE TABLE five (x);\nINSERT INTO five VALUES (5);;\n");
  // Each of these would fail if it ran.
  writeFile(resources() / "migrations" / "3-old.sql", "not sql");
  // A new database is at version 4, so a script numbered 4 is not above it and is skipped.
  writeFile(resources() / "migrations" / "4-current.sql", "not sql");
  writeFile(resources() / "migrations" / "noversion.sql", "not sql");
  writeFile(resources() / "migrations" / "abc-x.sql", "not sql");
  writeFile(resources() / "migrations" / "7-x.txt", "not sql");

  auto repo = repository();
  EXPECT_TRUE(repo.load().empty());
  EXPECT_EQ(schemaVersion(), "6");
  EXPECT_TRUE(repo.load().empty());  // a second run would fail on CREATE TABLE five
  repo.save({volume(kIdA, "/a")});
  RawDb db(database());
  // The order of the values shows that script 5 inserted before script 6, and that neither ran
  // twice.
  EXPECT_EQ(db.value("SELECT group_concat(x) FROM five"), "5,6");
}

TEST_F(MigrationTest, ScriptsAreFoundInTheFirstResourceDirectoryThatHasAny) {
  const fs::path empty = dir.path() / "empty";
  const fs::path topLevel = dir.path() / "top";
  // A migrations folder that exists but holds no scripts does not end the search.
  fs::create_directories(empty / "migrations");
  writeFile(topLevel / "5-top.sql", "CREATE TABLE top (x)");
  writeFile(resources() / "migrations" / "5-later.sql", "CREATE TABLE later (x)");
  SchemaMigrations migrations({empty, topLevel, resources()});
  const auto scripts = migrations.scripts();
  // One script, not two: the search stops at the first directory with scripts, and those of later
  // directories are not merged in.
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].path, topLevel / "5-top.sql");

  // A migrations folder wins over scripts at the top level of the same directory.
  writeFile(topLevel / "migrations" / "5-inner.sql", "CREATE TABLE inner (x)");
  EXPECT_EQ(SchemaMigrations({topLevel}).scripts().at(0).path, topLevel / "migrations" / "5-inner.sql");
  // A directory that does not exist counts as one without scripts, not as an error.
  EXPECT_TRUE(SchemaMigrations({dir.path() / "missing"}).scripts().empty());
}

TEST(SchemaMigrationResources, AreLookedForBesideTheExecutableThenInTheInstallLocation) {
  const auto directories = SchemaMigrations::installedResourceDirectories();
  ASSERT_EQ(directories.size(), 3u);
  const fs::path executable = fs::read_symlink("/proc/self/exe");
  // Two levels up from the program: for /opt/x/bin/app this is /opt/x/share/tolvane.
  EXPECT_EQ(directories[0], executable.parent_path().parent_path() / "share" / "tolvane");
  EXPECT_EQ(directories[1], executable.parent_path() / "resources");
  // Only the last component is compared, which leaves the install prefix open.
  EXPECT_EQ(directories[2].filename(), "tolvane");
}

TEST_F(MigrationTest, AFailingScriptLeavesNothingAppliedAndFailsEveryOperation) {
  // The first statement succeeds and the second fails, so the table exists inside the transaction
  // for a moment and has to go with the rollback.
  writeFile(resources() / "migrations" / "5-broken.sql", "CREATE TABLE half (x); INSERT INTO nosuch VALUES (1)");
  auto repo = repository();
  // The message speaks of saving even when the call was a load, since applying a script is a
  // write.
  const std::string failure = "RepositoryError: Failed to save volume repository: no such table: nosuch";
  EXPECT_EQ(failureOf([&] { (void)repo.load(); }), failure);
  // The script is tried again on each operation, so a save fails too, before its own list is
  // written.
  EXPECT_EQ(failureOf([&] { repo.save({}); }), failure);
  EXPECT_EQ(schemaVersion(), "4");
  EXPECT_FALSE(tableExists("half"));

  // Mended, it runs in full.
  writeFile(resources() / "migrations" / "5-broken.sql", "CREATE TABLE half (x); INSERT INTO half VALUES (1)");
  // The mended script creates the same table without IF NOT EXISTS, so it works only because the
  // failed run left none behind.
  EXPECT_TRUE(repo.load().empty());
  EXPECT_EQ(schemaVersion(), "5");
}

TEST_F(MigrationTest, ProcessesStartingTogetherApplyAScriptOnce) {
  writeFile(resources() / "migrations" / "5-count.sql",
            "CREATE TABLE IF NOT EXISTS applied (n); INSERT INTO applied VALUES (1)");
  // Two scripts may share a version, and both have to run. This one needs the table from
  // 5-count.sql, which comes first by name. As that script creates its table with IF NOT EXISTS,
  // running it twice would raise no error but would show as an extra row.
  writeFile(resources() / "migrations" / "5-more.sql", "INSERT INTO applied VALUES (2)");
  const auto statuses = exitStatuses(forkChildren(6, [&](int) {
    // A process that loses the race for the write lock may get a RepositoryError, so it tries
    // again, up to 20 times, before it reports failure through its exit status.
    for (int attempt = 0; attempt < 20; ++attempt) {
      try {
        (void)repository().load();
        return 0;
      } catch (const RepositoryError&) {
      }
    }
    return 1;
  }));
  EXPECT_EQ(statuses, std::vector<int>(6, 0));
  RawDb db(database());
  EXPECT_EQ(db.value("SELECT group_concat(n) FROM applied"), "1,2");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM repository_metadata"), "1");
}

TEST_F(MigrationTest, FirstUseByManyProcessesCreatesOneMetadataRow) {
  // Here each child has a single try: creating the database together must work at once, without
  // the retries that the script test allows.
  const auto statuses = exitStatuses(forkChildren(8, [&](int) {
    try {
      (void)repository().load();
      return 0;
    } catch (const std::exception&) {
      return 1;
    }
  }));
  EXPECT_EQ(statuses, std::vector<int>(8, 0));
  RawDb db(database());
  // Row count and version in one text: "1:4" is one metadata row at version 4.
  EXPECT_EQ(db.value("SELECT COUNT(*) || ':' || MAX(schema_version) FROM repository_metadata"), "1:4");
}

// ---- the legacy file ----

nlohmann::json legacyVolume(const char* id, const char* path, const char* name = nullptr) {
  // syncUseChecksum is an old option key. The import has to turn it into the checksum comparison
  // method, which is checked on the loaded volume and in the stored text.
  nlohmann::json v = {{"id", id}, {"size", {{"value", 256}, {"unit", "MB"}}}, {"mountPath", path},
                      {"options", {{"syncUseChecksum", true}}}};
  // A null name leaves the key out, while an empty string writes the key with an empty value; the
  // import test uses the second form.
  if (name != nullptr) v["customName"] = name;
  return v;
}

TEST_F(MigrationTest, LegacyFilesImportOnceOrFailAndStay) {
  auto dated = legacyVolume(kIdA, "/home/u/a", "");
  // Both dates are well formed, yet the import drops them: the volume loads with neither, whereas
  // its bookmark is kept.
  dated["unmountedAt"] = "2025-03-14T09:26:53.589Z";
  dated["mountedAt"] = "2025-03-14T09:26:50.000Z";
  dated["mountPathBookmark"] = "AAFibQ==";
  const nlohmann::json twoVolumes = {{"version", 1}, {"volumes", {legacyVolume(kIdB, "/home/u/b", "Bee"), dated}}};

  struct Case {
    const char* name;
    std::string content;
    bool imported;         // rows written and the file removed
    std::string failure;   // prefix of the load's failure; empty: the load succeeds
  };
  // An empty list can be decoded but gives nothing to import, so the load succeeds and the file
  // stays. 1e30 is a valid JSON number that no 64-bit integer can hold, and it must fail the
  // decoding instead of being cut to some other value.
  const std::vector<Case> cases = {
      {.name = "two volumes", .content = twoVolumes.dump(2), .imported = true, .failure = ""},
      {.name = "empty volume list", .content = R"({"version": 1, "volumes": []})", .imported = false, .failure = ""},
      {.name = "no version",
       .content = R"({"volumes": []})",
       .imported = false,
       .failure = "RepositoryError: Failed to load volume repository: Cannot decode "},
      {.name = "version as text",
       .content = R"({"version": "1", "volumes": []})",
       .imported = false,
       .failure = "RepositoryError: Failed to load volume repository: Cannot decode "},
      {.name = "no volumes",
       .content = R"({"version": 1})",
       .imported = false,
       .failure = "RepositoryError: Failed to load volume repository: Cannot decode "},
      {.name = "version 1e30",
       .content = R"({"version": 1e30, "volumes": []})",
       .imported = false,
       .failure = "RepositoryError: Failed to load volume repository: Cannot decode "},
      {.name = "size 1e30",
       .content = R"({"version": 1, "volumes": [{"id": ")" + std::string(kIdA) +
                  R"(", "size": {"value": 1e30, "unit": "MB"}, "mountPath": "/x", "options": {}}]})",
       .imported = false,
       .failure = "RepositoryError: Failed to load volume repository: Cannot decode "},
      {.name = "not JSON",
       .content = "version: 1",
       .imported = false,
       .failure = "RepositoryError: Failed to load volume repository: Cannot decode "},
      {.name = "volume without options",
       .content = R"({"version": 1, "volumes": [{"id": ")" + std::string(kIdA) +
                  R"(", "size": {"value": 1, "unit": "MB"}, "mountPath": "/x"}]})",
       .imported = false,
       .failure = "RepositoryError: Failed to load volume repository: Cannot decode "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Each case starts without a database, so rows imported by the case before cannot be counted
    // in this one.
    fs::remove_all(data(), ignored);
    writeFile(legacy(), c.content);
    auto repo = repository();
    // The second round shows that the outcome is stable: after an import the two rows come from
    // the database alone and are not doubled, and a bad file fails again.
    for (int load = 0; load < 2; ++load) {
      if (!c.failure.empty()) {
        // rfind with position 0 finds the text at the very start or not at all, so a result of 0
        // means "starts with". The rest of the message may vary.
        EXPECT_EQ(failureOf([&] { (void)repo.load(); }).rfind(c.failure, 0), 0u) << failureOf([&] { (void)repo.load(); });
        continue;
      }
      const auto volumes = repo.load();
      EXPECT_EQ(volumes.size(), c.imported ? 2u : 0u);
    }
    EXPECT_EQ(fs::exists(legacy()), !c.imported);
  }

  // The imported rows of the two-volume file, in file order.
  fs::remove_all(data());
  writeFile(legacy(), twoVolumes.dump());
  const auto volumes = repository().load();
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].id().string(), kIdB);
  EXPECT_EQ(volumes[0].customName, "Bee");
  EXPECT_EQ(volumes[0].options.persistenceFileComparisonMethod, FileComparisonMethod::checksum);
  EXPECT_EQ(volumes[1].id().string(), kIdA);
  EXPECT_FALSE(volumes[1].customName) << "an empty legacy name is imported as none";
  EXPECT_FALSE(volumes[1].unmountedAt);
  EXPECT_FALSE(volumes[1].mountedAt);
  // The literal is split so that the b is not read as another hex digit of \x01, and the length 4
  // keeps the leading zero byte.
  EXPECT_EQ(volumes[1].mountPathBookmark, std::string("\x00\x01" "bm", 4));
  RawDb db(database());
  const std::string stamp = db.value("SELECT updated_at FROM volumes LIMIT 1");
  // Imported rows are stamped in whole seconds, whereas a normal save writes a stamp with
  // milliseconds.
  EXPECT_TRUE(parseIso8601WholeSeconds(stamp)) << stamp;
  // The options are stored with the current keys, not copied from the legacy text.
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM volumes WHERE options_json LIKE '%syncUseChecksum%'"), "0");
}

TEST_F(MigrationTest, ImportReplacesRowsOfItsVolumesAndLeavesOthers) {
  auto repo = repository();
  Volume existing = volume(kIdA, "/old/a");
  // Set so that the import's effect can be seen: the legacy entry has no such date, and a merge of
  // the two would keep this one.
  existing.mountedAt = Timestamp(5000ms);
  repo.save({existing, volume(kIdB, "/only/in/db")});
  writeFile(legacy(), nlohmann::json{{"version", 2}, {"volumes", {legacyVolume(kIdA, "/from/json")}}}.dump());

  // Neither save nor the time stamp query imports.
  (void)repo.lastModifiedTimestamp();
  repo.save({existing, volume(kIdB, "/only/in/db")});
  EXPECT_TRUE(fs::exists(legacy()));

  // The transform changes nothing, yet the call still imports, because updateVolumes starts by
  // reading the list as a load does.
  const auto volumes = repo.updateVolumes([](std::vector<Volume>&) {});
  EXPECT_FALSE(fs::exists(legacy()));
  ASSERT_EQ(volumes.size(), 2u);
  // Looked up by id, as this test makes no claim about where an imported row lands in the list.
  std::map<std::string, Volume> byId;
  for (const auto& v : volumes) byId.emplace(v.id().string(), v);
  EXPECT_EQ(byId.at(kIdA).mountPath(), "/from/json");
  EXPECT_FALSE(byId.at(kIdA).mountedAt);
  EXPECT_EQ(byId.at(kIdB).mountPath(), "/only/in/db");
}

TEST_F(MigrationTest, AnUnreadableLegacyFileFailsTheLoad) {
  // The path exists but cannot be read as a file, which must not be taken for a missing file: that
  // would load an empty list and hide the trouble.
  fs::create_directories(legacy());  // a directory by that name
  EXPECT_EQ(failureOf([&] { (void)repository().load(); }).rfind("RepositoryError: Failed to load volume repository: Cannot read ", 0), 0u);
  EXPECT_TRUE(fs::exists(legacy()));
}

TEST_F(MigrationTest, AMissingLegacyFileIsNothingToImport) {
  JSONToSQLite3Migrator migrator(legacy(), database());
  EXPECT_TRUE(parseIso8601WholeSeconds(migrator.now()));
  migrator.runImport();
  // Finding nothing to import must not create a database as a side effect.
  EXPECT_FALSE(fs::exists(database()));
}

TEST_F(MigrationTest, ProcessesLoadingTogetherImportTheLegacyFileOnce) {
  writeFile(legacy(), nlohmann::json{{"version", 1},
                                     {"volumes", {legacyVolume(kIdA, "/a"), legacyVolume(kIdB, "/b")}}}.dump());
  const auto statuses = exitStatuses(forkChildren(8, [&](int) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      try {
        // Exit status 2 means that a load succeeded with the wrong number of volumes, 1 that the
        // tries ran out. A child may do the import itself or come after it, but must see both
        // volumes either way.
        return repository().load().size() == 2 ? 0 : 2;
      } catch (const RepositoryError&) {
      }
    }
    return 1;
  }));
  EXPECT_EQ(statuses, std::vector<int>(8, 0));
  EXPECT_FALSE(fs::exists(legacy()));
  RawDb db(database());
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM volumes"), "2");
}

}  // namespace
}  // namespace tolvane
