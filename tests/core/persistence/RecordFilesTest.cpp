/*
 * Fixes the JSON form of two records kept on disk, LatestContentState and PendingSyncMarker: what
 * is written, which deviations are still read, and which make a file unreadable. Round trips and
 * rejections go through JSONFileStore in a temporary directory, while the tolerated variations are
 * passed straight to fromJson. For the rejections, a valid document is copied and damaged by one
 * edit per table row. The closing tests cover the standard error excerpt in a failure note, first
 * cut from plain text and then taken from a thrown error.
 */
#include "core/errors/SyncError.h"
#include "core/model/Volume.h"
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/LatestContentState.h"
#include "core/persistence/PendingSyncMarker.h"

#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <functional>

namespace tolvane {
namespace {

using namespace std::chrono;
using nlohmann::json;
using test::readFile;
using test::TempDir;
using test::writeFile;

const Uuid kRecordVolume = *Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
// The letters at the end matter: validMarker spells this id in lower case, so finding it equal
// shows that case is ignored.
const Uuid kOperation = *Uuid::parse("9A1B2C3D-0000-4000-8000-00000000ABCD");
const Seconds kStarted = sys_days{2025y / 3 / 14} + 9h + 26min + 53s;
// 42 seconds after 09:26:53 is 09:27:35, the text expected for a failure's "at".
const Seconds kFailed = kStarted + 42s;

// A document edit: one row of a malformed-file table.
struct Malformed {
  const char* name;
  // Gets the whole document by reference, so an edit can change one key or replace the document
  // altogether, as the "not an object" row does.
  std::function<void(json&)> edit;
};

// Keeps only the pointer, so the key must outlive the edit; the string literals used here do.
auto without(const char* key) {
  return [key](json& object) { object.erase(key); };
}
// The value is kept inside the edit and copied on each run. Assigning through [] replaces an
// existing key and adds a missing one.
auto with(const char* key, json value) {
  return [key, value](json& object) { object[key] = value; };
}

// Writes each damaged document to the same file and expects no record from it. The valid document
// is tried first, because if that did not decode, every row would pass without proving anything.
template <typename Record>
void expectEveryRowUnreadable(const json& valid, const std::vector<Malformed>& rows) {
  TempDir dir;
  const JSONFileStore<Record> store;
  writeFile(dir / "record.json", valid.dump());
  ASSERT_TRUE(store.read(dir / "record.json")) << "the valid document must decode";
  for (const auto& row : rows) {
    // A fresh copy for each row, so damage does not add up and a failure points to one edit.
    json document = valid;
    row.edit(document);
    writeFile(dir / "record.json", document.dump());
    EXPECT_FALSE(store.read(dir / "record.json")) << row.name;
  }
}

// ---- LatestContentState

TEST(LatestContentState, RoundTripsThroughTheFileStore) {
  TempDir dir;
  const JSONFileStore<LatestContentState> store;
  // The rows go from both optionals set, over a location without a remote, to neither. The last
  // name adds non-ASCII letters and quotes, which need care in JSON.
  const LatestContentState records[] = {
      {1, kRecordVolume, "Work", kStarted, LatestContentState::Source::unmountSave, LatestContentState::SyncLocation::remote,
       RemoteTarget{"tolvane-1", "bucket"}},
      {1, kRecordVolume, "Work", kStarted, LatestContentState::Source::periodic, LatestContentState::SyncLocation::local,
       std::nullopt},
      {1, kRecordVolume, "Ünïcode \"quoted\"", kStarted, LatestContentState::Source::periodic, std::nullopt, std::nullopt},
  };
  for (const auto& record : records) {
    store.write(record, dir / "state.json");
    EXPECT_EQ(store.read(dir / "state.json"), record) << readFile(dir / "state.json");
  }
}

// An absent value must leave its key out completely; a key holding null would be a different file
// format.
TEST(LatestContentState, AbsentOptionalsAreLeftOutNotNull) {
  const LatestContentState local{1, kRecordVolume, "Work", kStarted, LatestContentState::Source::periodic,
                                 LatestContentState::SyncLocation::local, std::nullopt};
  const json document = local.toJson();
  EXPECT_EQ(document.at("lastSyncLocation"), "local");
  EXPECT_FALSE(document.contains("lastSyncRemote"));
  const LatestContentState bare{1, kRecordVolume, "Work", kStarted, LatestContentState::Source::periodic, std::nullopt,
                                std::nullopt};
  EXPECT_FALSE(bare.toJson().contains("lastSyncLocation"));
}

TEST(LatestContentState, FromAVolumeTakesItsIdAndDisplayName) {
  // Builds a state from a volume that differs only in its custom name, to show where the recorded
  // name comes from.
  const auto make = [](std::optional<std::string> customName) {
    const Volume volume{kRecordVolume, VolumeSize{1, SizeUnit::GB}, "/home/u/Build Cache/", std::move(customName)};
    return LatestContentState{1, volume, kStarted, LatestContentState::Source::periodic, std::nullopt, std::nullopt};
  };
  // Without a custom name the last part of the mount path is used, and the path's trailing slash
  // does not make it empty.
  EXPECT_EQ(make(std::nullopt).volumeName(), "Build Cache");
  // An empty custom name counts as none.
  EXPECT_EQ(make(std::string()).volumeName(), "Build Cache");
  EXPECT_EQ(make(std::string("Scratch")).volumeName(), "Scratch");
  EXPECT_EQ(make(std::nullopt).volumeID(), kRecordVolume);
}

// The baseline for the edits below, with each optional key present. Its id and date are the text
// forms of kRecordVolume and kStarted.
json validState() {
  return {{"schemaVersion", 1},
          {"volumeID", "3F2504E0-4F89-41D3-9A0C-0305E82C3301"},
          {"volumeName", "Work"},
          {"lastSyncDate", "2025-03-14T09:26:53Z"},
          {"lastSyncSource", "unmountSave"},
          {"lastSyncLocation", "remote"},
          {"lastSyncRemote", {{"remoteName", "tolvane-1"}, {"path", "bucket/work"}}}};
}

TEST(LatestContentState, ToleratedVariations) {
  const auto read = [](const json& document) { return LatestContentState::fromJson(document); };
  json lower = validState();
  lower["volumeID"] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  EXPECT_EQ(read(lower).volumeID(), kRecordVolume);

  json noLocation = validState();
  // Location and remote may both be missing, unlike the five keys whose removal is tested further
  // down.
  noLocation.erase("lastSyncLocation");
  noLocation.erase("lastSyncRemote");
  EXPECT_FALSE(read(noLocation).lastSyncLocation());
  EXPECT_FALSE(read(noLocation).lastSyncRemote());

  json extra = validState();
  // An unknown key and a higher schema version must not stop the reading, so a file with additions
  // stays usable. The version is reported as found, here 7.
  extra["futureKey"] = {1, 2, 3};
  extra["schemaVersion"] = 7;
  EXPECT_EQ(read(extra).schemaVersion(), 7);
  EXPECT_EQ(read(extra).lastSyncRemote(), (RemoteTarget{"tolvane-1", "bucket/work"}));
  EXPECT_EQ(read(extra).lastSyncDate(), kStarted);
}

TEST(LatestContentState, MalformedFilesDoNotDecode) {
  // Numbers must fit their integer type exactly: 1.5 has a fraction, and 2^63 is one more than the
  // largest signed 64-bit value, 9223372036854775807. Dates need whole seconds and a zone, and
  // enum names must match in case. An optional key that is present but malformed spoils the whole
  // record instead of being read as absent.
  expectEveryRowUnreadable<LatestContentState>(
      validState(),
      {
          {"no schemaVersion", without("schemaVersion")},
          {"no volumeID", without("volumeID")},
          {"no volumeName", without("volumeName")},
          {"no lastSyncDate", without("lastSyncDate")},
          {"no lastSyncSource", without("lastSyncSource")},
          {"schemaVersion as text", with("schemaVersion", "1")},
          {"schemaVersion with a fraction", with("schemaVersion", 1.5)},
          {"schemaVersion 1e30", with("schemaVersion", 1e30)},
          {"schemaVersion -1e30", with("schemaVersion", -1e30)},
          {"schemaVersion 2^63", with("schemaVersion", 9223372036854775808.0)},
          {"volumeID not a UUID", with("volumeID", "3F2504E0")},
          {"volumeID as number", with("volumeID", 7)},
          {"volumeName as number", with("volumeName", 7)},
          {"date with fraction", with("lastSyncDate", "2025-03-14T09:26:53.589Z")},
          {"date without zone", with("lastSyncDate", "2025-03-14T09:26:53")},
          {"date as number", with("lastSyncDate", 763636013)},
          {"unknown source", with("lastSyncSource", "manual")},
          {"source in other case", with("lastSyncSource", "Periodic")},
          {"unknown location", with("lastSyncLocation", "cloud")},
          {"remote without path", with("lastSyncRemote", json{{"remoteName", "r"}})},
          {"remote without name", with("lastSyncRemote", json{{"path", "p"}})},
          {"remote as text", with("lastSyncRemote", "r:bucket")},
          {"not an object", [](json& d) { d = json::array({d}); }},
      });
}

// ---- PendingSyncMarker

const ProcessIdentity kWriter{"tolvane", 4242, std::string("1.4.0")};

// Passes a fixed writer by default, so the expected marker does not depend on the process running
// the tests.
PendingSyncMarker sampleMarker(std::optional<PendingSyncMarker::Failure> failure = std::nullopt,
                               ProcessIdentity writer = kWriter) {
  return {kOperation, kRecordVolume, "Work", PendingSyncMarker::Sync::save, PendingSyncMarker::Trigger::unmount,
          kStarted,   failure, writer};
}

TEST(PendingSyncMarker, ConstructionFillsTheRunningProcess) {
  // Leaves out the last argument, so the marker has to describe the running process by itself.
  const PendingSyncMarker marker{kOperation, kRecordVolume, "Work", PendingSyncMarker::Sync::restore,
                                 PendingSyncMarker::Trigger::mount, kStarted, std::nullopt};
  EXPECT_EQ(marker.schemaVersion(), 2);
  EXPECT_EQ(marker.pid(), ::getpid());
  EXPECT_FALSE(marker.process().empty());
  EXPECT_EQ(marker.process(), ProcessIdentity::current().process);
}

TEST(PendingSyncMarker, RoundTripsThroughTheFileStore) {
  TempDir dir;
  const JSONFileStore<PendingSyncMarker> store;
  // Includes a pid of -1 without a version, an excerpt ending in a newline, and an empty excerpt,
  // which must come back as empty text and not as absent.
  const PendingSyncMarker markers[] = {
      sampleMarker(),
      sampleMarker(std::nullopt, {"tolvane", -1, std::nullopt}),
      sampleMarker(PendingSyncMarker::Failure{kFailed, std::nullopt}),
      sampleMarker(PendingSyncMarker::Failure{kFailed, std::string("ERROR : x: permission denied\n")}),
      sampleMarker(PendingSyncMarker::Failure{kFailed, std::string()}),
  };
  for (const auto& marker : markers) {
    store.writeDurably(marker, dir / "save-pending.json");
    EXPECT_EQ(store.read(dir / "save-pending.json"), marker) << readFile(dir / "save-pending.json");
  }
}

TEST(PendingSyncMarker, AbsentOptionalsAreLeftOutOfTheFile) {
  TempDir dir;
  const JSONFileStore<PendingSyncMarker> store;
  store.write(sampleMarker(PendingSyncMarker::Failure{kFailed, std::nullopt}, {"tolvane", 1, std::nullopt}),
              dir / "m.json");
  const json document = json::parse(readFile(dir / "m.json"));
  EXPECT_FALSE(document.contains("appVersion"));
  // Compares the whole object, so it also shows that no stderrExcerpt key was written.
  EXPECT_EQ(document.at("failure"), (json{{"at", "2025-03-14T09:27:35Z"}}));
  EXPECT_EQ(document.at("startedAt"), "2025-03-14T09:26:53Z");
  EXPECT_EQ(document.at("operationID"), "9A1B2C3D-0000-4000-8000-00000000ABCD");
  EXPECT_EQ(document.at("schemaVersion"), 2);
  // Nine required keys plus "failure"; without a version, "appVersion" is not among them.
  EXPECT_EQ(document.size(), 10u);
}

// The process name and pid differ from those of kWriter, and the operation id is in lower case.
// Both optional keys are present, so edits can remove or damage them.
json validMarker() {
  return {{"schemaVersion", 2},
          {"operationID", "9a1b2c3d-0000-4000-8000-00000000abcd"},
          {"volumeID", "3F2504E0-4F89-41D3-9A0C-0305E82C3301"},
          {"volumeName", "Work"},
          {"sync", "importFolder"},
          {"trigger", "periodic"},
          {"process", "TolvaneHelper"},
          {"pid", 77},
          {"appVersion", "1.0"},
          {"startedAt", "2025-03-14T09:26:53Z"},
          {"failure", {{"at", "2025-03-14T09:27:35Z"}, {"stderrExcerpt", "boom"}}}};
}

TEST(PendingSyncMarker, ToleratedVariations) {
  const auto marker = PendingSyncMarker::fromJson(validMarker());
  EXPECT_EQ(marker.operationID(), kOperation);
  EXPECT_EQ(marker.sync(), PendingSyncMarker::Sync::importFolder);
  EXPECT_EQ(marker.trigger(), PendingSyncMarker::Trigger::periodic);
  EXPECT_EQ(marker.failure, (PendingSyncMarker::Failure{kFailed, std::string("boom")}));

  json older = validMarker();
  // Version 1 must be read and reported as 1, not raised to the 2 that new markers carry.
  older["schemaVersion"] = 1;
  older["somethingNew"] = true;
  older.erase("appVersion");
  older.erase("failure");
  const auto old = PendingSyncMarker::fromJson(older);
  EXPECT_EQ(old.schemaVersion(), 1);
  EXPECT_FALSE(old.appVersion());
  EXPECT_FALSE(old.failure);

  // The marker of a fill of the volume from the saved copy.
  json fill = validMarker();
  fill["sync"] = "fillVolume";
  const auto filling = PendingSyncMarker::fromJson(fill);
  EXPECT_EQ(filling.sync(), PendingSyncMarker::Sync::fillVolume);
  // Written back under the same name, so reading and writing agree on the spelling.
  EXPECT_EQ(filling.toJson().at("sync"), "fillVolume");
  json copyBack = validMarker();
  copyBack["sync"] = "copyBack";
  EXPECT_EQ(PendingSyncMarker::fromJson(copyBack).sync(), PendingSyncMarker::Sync::copyBack);
}

TEST(PendingSyncMarker, MalformedFilesDoNotDecode) {
  std::vector<Malformed> rows;
  // These nine keys are required, so removing any one must make the marker unreadable.
  // "appVersion" and "failure" are not listed because a marker may lack them.
  for (const char* key :
       {"schemaVersion", "operationID", "volumeID", "volumeName", "sync", "trigger", "process", "pid", "startedAt"}) {
    rows.push_back({key, without(key)});
  }
  // 4294967296 is 2^32, which would turn into 0 if cut to 32 bits, and 77.5 would pass for 77 if
  // its fraction were dropped; both must be refused. A damaged "failure" makes the whole marker
  // unreadable, so the fault is not mistaken for a sync without a failure.
  const std::vector<Malformed> more = {
      {.name = "unknown sync", .edit = with("sync", "mirror")},
      {.name = "unknown trigger", .edit = with("trigger", "launch")},
      {.name = "startedAt with fraction", .edit = with("startedAt", "2025-03-14T09:26:53.589Z")},
      {.name = "startedAt with offset and fraction", .edit = with("startedAt", "2025-03-14T09:26:53.5+01:00")},
      {.name = "startedAt not a date", .edit = with("startedAt", "yesterday")},
      {.name = "failure without at", .edit = with("failure", json{{"stderrExcerpt", "x"}})},
      {.name = "failure at with fraction", .edit = with("failure", json{{"at", "2025-03-14T09:27:35.1Z"}})},
      {.name = "failure as text", .edit = with("failure", "failed")},
      {.name = "stderrExcerpt as number",
       .edit = with("failure", json{{"at", "2025-03-14T09:27:35Z"}, {"stderrExcerpt", 3}})},
      {.name = "operationID not a UUID", .edit = with("operationID", "not-a-uuid")},
      {.name = "pid as text", .edit = with("pid", "77")},
      {.name = "pid beyond 32 bits", .edit = with("pid", 4294967296LL)},
      {.name = "pid with a fraction", .edit = with("pid", 77.5)},
      {.name = "pid 1e30", .edit = with("pid", 1e30)},
      {.name = "pid -1e30", .edit = with("pid", -1e30)},
      {.name = "pid 2^63", .edit = with("pid", 9223372036854775808.0)},
      {.name = "schemaVersion 1e30", .edit = with("schemaVersion", 1e30)},
      {.name = "appVersion as number", .edit = with("appVersion", 1)},
      {.name = "process as null", .edit = with("process", nullptr)},
  };
  // Joins both groups, so the single-key removals and the odd values run against the same valid
  // document.
  rows.insert(rows.end(), more.begin(), more.end());
  expectEveryRowUnreadable<PendingSyncMarker>(validMarker(), rows);
}

TEST(PendingSyncMarker, StandardErrorExcerpt) {
  using Failure = PendingSyncMarker::Failure;
  const std::string long5000(5000, 'e');
  // The excerpt keeps the first 2048 bytes, so 5000 bytes lose their last 2952.
  EXPECT_EQ(Failure::excerpt(long5000), std::string(2048, 'e'));
  EXPECT_EQ(Failure::excerpt(std::string(100, 'x')), std::string(100, 'x'));
  // Empty text stays empty text, while no text at all stays none; the file shows the difference.
  EXPECT_EQ(Failure::excerpt(std::string_view()), std::string());
  EXPECT_EQ(Failure::excerpt(std::nullopt), std::nullopt);

  // "é" is two bytes; 2047 ASCII bytes then "é" puts byte 2048 in the middle of it.
  const std::string cut = std::string(2047, 'a') + "\xC3\xA9" + "tail";
  // The first 2048 bytes end in a lone C3, which is not valid UTF-8. The excerpt is then dropped
  // entirely, not shortened by one more byte.
  EXPECT_EQ(Failure::excerpt(cut), std::nullopt);
  // Here 2046 ASCII bytes and the two-byte letter fill the 2048 exactly, so the letter survives
  // and only "tail" is lost.
  const std::string whole = std::string(2046, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(Failure::excerpt(whole), std::string(2046, 'a') + "\xC3\xA9");
  // Short text is checked as well: one invalid byte gives no excerpt even when nothing is cut.
  EXPECT_EQ(Failure::excerpt(std::string_view("bad \xFF byte")), std::nullopt);

  // A cut excerpt leaves a failure with "at" alone in the file.
  auto marker = sampleMarker();
  marker.failure = Failure{kFailed, Failure::excerpt(cut)};
  const json document = marker.toJson();
  EXPECT_TRUE(document.at("failure").contains("at"));
  EXPECT_FALSE(document.at("failure").contains("stderrExcerpt"));
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// Turns different thrown errors into failure notes. The time must be kept in each case, while an
// excerpt is expected only from errors that carry standard error bytes.
TEST(PendingSyncMarker, FailureNoteOfAThrownError) {
  using Failure = PendingSyncMarker::Failure;
  // `auto` keeps the concrete type of the error, which make_exception_ptr needs to store it whole;
  // a parameter of a base type would slice it.
  const auto noteOf = [](auto error) { return Failure::of(std::make_exception_ptr(error), kFailed); };
  const std::string long3000 = std::string(3000, 'x');
  struct Row {
    const char* name;
    Failure note;
    std::optional<std::string> expected;
  };
  // The 3000 bytes are cut to 2048, as in the plain excerpt test. Empty bytes give an empty
  // excerpt, but an error without bytes gives none. The thrown 42 does not derive from
  // std::exception and nullptr holds no error, yet both must still produce a note.
  const Row rows[] = {
      {.name = "syncFailed with 3000 bytes",
       .note = noteOf(SyncError::syncFailed("failed", 1, long3000)),
       .expected = std::string(2048, 'x')},
      {.name = "networkError with bytes",
       .note = noteOf(SyncError::networkError(std::string("dial tcp: timeout"))),
       .expected = std::string("dial tcp: timeout")},
      {.name = "interrupted without bytes", .note = noteOf(SyncError::interrupted()), .expected = std::nullopt},
      {.name = "partialSave with empty bytes",
       .note = noteOf(SyncError::partialSave(std::string())),
       .expected = std::string()},
      {.name = "partialSaveDataPreserved",
       .note = noteOf(SyncError::partialSaveDataPreserved("/data/recovered/x")),
       .expected = std::nullopt},
      {.name = "another error type", .note = noteOf(std::runtime_error("disk full")), .expected = std::nullopt},
      {.name = "not an exception at all",
       .note = Failure::of(std::make_exception_ptr(42), kFailed),
       .expected = std::nullopt},
      {.name = "no error", .note = Failure::of(nullptr, kFailed), .expected = std::nullopt},
  };
  for (const auto& row : rows) {
    // The time is compared in each row, so an error that yields no excerpt still has to record
    // when it happened.
    EXPECT_EQ(row.note.at, kFailed) << row.name;
    EXPECT_EQ(row.note.stderrExcerpt, row.expected) << row.name;
  }
}

}  // namespace
}  // namespace tolvane
