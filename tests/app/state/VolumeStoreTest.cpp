/*
 * These tests check the shared volume list held by VolumeStore and the helpers for moving list
 * elements, telemetry properties, applying edits and adding up sizes. The fixture loads two
 * volumes from a repository that can be made to fail, builds the store over that list, and counts
 * the notices of two properties: the list shown and the baseline, the list last known to be
 * stored. An edit goes into the shown list first, a save passes it through the repository's
 * updateVolumes, and the outcome returns to both lists. The tests at the end call the free
 * functions directly, without the fixture.
 */
#include "app/state/ListMove.h"
#include "app/state/VolumeAnalytics.h"
#include "app/state/VolumeBytes.h"
#include "app/state/VolumeEdits.h"
#include "app/state/VolumeStore.h"
#include "core/errors/RepositoryError.h"
#include "core/persistence/InMemoryVolumeRepository.h"
#include "observability/Log.h"
#include "support/RecordingLogger.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using Volumes = std::vector<Volume>;

// The in-memory list, failing its writes while `failWrites` is set (as SQLite does when another
// process holds the write lock past the busy time-out).
class FlakyRepository final : public frontend::VolumeRepository {
 public:
  explicit FlakyRepository(Volumes volumes) : inner_(std::move(volumes)) {}
  Volumes load() override { return inner_.load(); }
  // Goes straight to the inner list, past the write counter and the failure switch, so a test can
  // use it to play another writer of the same repository.
  void save(const Volumes& volumes) { inner_.save(volumes); }
  std::optional<Timestamp> lastModifiedTimestamp() override { return inner_.lastModifiedTimestamp(); }
  Volumes updateVolumes(const Transform& transform) override {
    // Counted before the throw, so a failed attempt counts as a write too.
    ++writes;
    if (failWrites) throw RepositoryError::saveFailed("database is locked");
    return inner_.updateVolumes(transform);
  }
  bool failWrites = false;
  int writes = 0;

 private:
  InMemoryVolumeRepository inner_;
};

// Keeps the list's order, so comparing two results checks the order as well as the membership.
std::vector<Uuid> idsOf(const Volumes& volumes) {
  std::vector<Uuid> ids;
  for (const Volume& volume : volumes) ids.push_back(volume.id());
  return ids;
}

// The pointer leads into the vector that was passed in. A caller that passes the temporary from
// load() must finish with it inside the same expression. An unknown id gives null, and the tests
// dereference the result directly, so they may only ask for ids they expect to find.
const Volume* findVolume(const Volumes& volumes, const Uuid& id) {
  for (const Volume& volume : volumes) {
    if (volume.id() == id) return &volume;
  }
  return nullptr;
}

// Each test gets its own repository and store holding the first and second volume, already saved
// and equal to the baseline. Subscribing does not count as a notice: both counters are still 0
// when a test body starts.
class VolumeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repository = std::make_shared<FlakyRepository>(Volumes{first, second});
    store = std::make_shared<VolumeStore>(repository->load(), repository);
    volumesConnection = store->volumesProperty().observe([this](const Volumes&) { ++volumesNotified; });
    baselineConnection = store->baselineProperty().observe([this](const Volumes&) { ++baselineNotified; });
  }

  Volume first{Uuid::random(), {64, SizeUnit::MB}, "/srv/first"};
  Volume second{Uuid::random(), {128, SizeUnit::MB}, "/srv/second"};
  std::shared_ptr<FlakyRepository> repository;
  std::shared_ptr<VolumeStore> store;
  int volumesNotified = 0;
  int baselineNotified = 0;
  // Declared after the store and the counters, so the connections are destroyed before the things
  // their callbacks touch.
  async::Connection volumesConnection;
  async::Connection baselineConnection;
};

// One running scenario: the counters are never reset, so every expected number is the total since
// the start and each step depends on the ones before it.
TEST_F(VolumeStoreTest, EachOperationNotifiesOnlyWhatItChangedAndSavesOnlyWhereItShould) {
  // update: memory only.
  store->update(second.id(), [](Volume& volume) { volume.customName = "Scratch"; });
  EXPECT_EQ(volumesNotified, 1);
  EXPECT_EQ(baselineNotified, 0);
  EXPECT_EQ(repository->writes, 0);
  // The stored copy still has no name, which shows that update() did not reach the repository.
  EXPECT_EQ(findVolume(repository->load(), second.id())->customName, std::nullopt);

  // save: the list is already what gets stored, so only the baseline moves.
  store->save();
  EXPECT_EQ(volumesNotified, 1);
  EXPECT_EQ(baselineNotified, 1);
  EXPECT_EQ(findVolume(repository->load(), second.id())->customName, std::optional<std::string>("Scratch"));
  // Once a save has gone through, the list and its baseline are equal again, which means nothing
  // is left to store.
  EXPECT_EQ(store->baseline(), store->volumes());

  // add: appended (one notice), saved (the baseline follows).
  const Volume third(Uuid::random(), {16, SizeUnit::MB}, "/srv/third");
  store->add(third);
  EXPECT_EQ(volumesNotified, 2);
  EXPECT_EQ(baselineNotified, 2);
  EXPECT_EQ(idsOf(repository->load()), (std::vector<Uuid>{first.id(), second.id(), third.id()}));

  // No-operations: an unknown id, a change that changes nothing, an equal assignment.
  const int writes = repository->writes;
  store->remove(Uuid::random());
  store->update(Uuid::random(), [](Volume& volume) { volume.customName = "x"; });
  store->update(first.id(), [](Volume&) {});
  store->setVolumes(store->volumes());
  store->setBaseline(store->baseline());
  // Compared with the count taken just before, this shows that even remove(), which saves when it
  // finds its volume, leaves the repository alone for an unknown id.
  EXPECT_EQ(repository->writes, writes);
  EXPECT_EQ(volumesNotified, 2);
  EXPECT_EQ(baselineNotified, 2);

  // remove: gone (one notice) and saved.
  store->remove(first.id());
  EXPECT_EQ(volumesNotified, 3);
  EXPECT_EQ(baselineNotified, 3);
  EXPECT_EQ(idsOf(repository->load()), (std::vector<Uuid>{second.id(), third.id()}));
}

// The revision counts the calls to reconcile, while the notices and the hook depend on a
// difference. Equal lists therefore raise the revision by one and leave everything else silent.
TEST_F(VolumeStoreTest, ReconcilingWithTheSameListOnlyCountsARevision) {
  int hookCalls = 0;
  store->setOnReconcile([&](const Volumes&, const Volumes&) { ++hookCalls; });
  const auto revision = store->baselineRevision();
  store->reconcile(store->volumes(), store->baseline());
  EXPECT_EQ(store->baselineRevision(), revision + 1);
  EXPECT_EQ(volumesNotified, 0);
  EXPECT_EQ(baselineNotified, 0);
  EXPECT_EQ(hookCalls, 0);
}

TEST_F(VolumeStoreTest, ReconcileShowsOneListKeepsTheStoredOneAsBaselineAndTellsTheHook) {
  Volumes before;
  Volumes after;
  store->setOnReconcile([&](const Volumes& previous, const Volumes& current) {
    before = previous;
    after = current;
  });
  Volume edited = second;
  edited.customName = "Edited here";
  const Volume added(Uuid::random(), {8, SizeUnit::MB}, "/srv/added");
  // The shown and the stored list differ only in the second volume's name, so mixing up the two
  // arguments would fail the checks on volumes() and baseline().
  const Volumes shown{first, edited, added};
  const Volumes stored{first, second, added};
  store->reconcile(shown, stored);
  EXPECT_EQ(store->volumes(), shown);
  EXPECT_EQ(store->baseline(), stored);
  // The hook gets the list as it was before the call, without the added volume, and then the newly
  // shown one.
  EXPECT_EQ(before, (Volumes{first, second}));
  EXPECT_EQ(after, shown);
  EXPECT_EQ(store->baselineRevision(), 1u);
}

// The save is a three-way merge of baseline, shown list and stored list. Here the local change is
// the second volume's size, 64 MB to 512 MB, and the foreign change is the first volume's name.
// After the retry both must be in the store, the baseline and the repository.
TEST_F(VolumeStoreTest, AFailedSaveKeepsTheEditLogsOnceAndTheNextSaveMergesIt) {
  // Another writer renames the first volume meanwhile.
  auto stored = repository->load();
  stored[0].customName = "Renamed by the tool";
  repository->save(stored);

  repository->failWrites = true;
  auto recorded = std::make_shared<RecordingLogger>();
  // Only what is logged inside this call lands in the recorder. The retry further down runs
  // outside it and is not part of the count.
  Log::withSwappedSharedLog(recorded, [&] {
    store->update(second.id(), [](Volume& volume) { volume.size = {512, SizeUnit::MB}; });
    store->save();
  });
  const auto lines = recorded->lines();
  // A failed save does not throw to its caller; this single line is how it shows itself.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, LogSeverity::error);
  EXPECT_EQ(lines[0].privacy, LogPrivacy::public_);
  EXPECT_EQ(lines[0].tag, std::nullopt);
  EXPECT_EQ(lines[0].message, "Failed to persist volume list: Failed to save volume repository: database is locked");
  EXPECT_EQ(findVolume(store->volumes(), second.id())->size, (VolumeSize{512, SizeUnit::MB}));
  // The baseline still says 64 MB while the shown list says 512 MB. That difference is what marks
  // the size as an unsaved edit, so moving the baseline on a failure would lose the edit in the
  // next merge.
  EXPECT_EQ(store->baseline(), (Volumes{first, second}));
  EXPECT_EQ(store->baselineRevision(), 0u);

  repository->failWrites = false;
  store->save();
  for (const Volumes& list : {store->volumes(), store->baseline(), repository->load()}) {
    EXPECT_EQ(findVolume(list, second.id())->size, (VolumeSize{512, SizeUnit::MB}));
    EXPECT_EQ(findVolume(list, first.id())->customName, std::optional<std::string>("Renamed by the tool"));
  }
}

TEST_F(VolumeStoreTest, SavingWithoutALocalChangeTakesWhatOthersStored) {
  const Volume theirs(Uuid::random(), {32, SizeUnit::MB}, "/srv/theirs");
  // The store still shows the first and second volume, equal to its baseline, so it has no change
  // of its own. The first volume's absence from the stored list then counts as a removal by
  // someone else, and the save must not bring it back.
  repository->save({second, theirs});  // the first removed, one added
  store->save();
  EXPECT_EQ(store->volumes(), (Volumes{second, theirs}));
  EXPECT_EQ(store->baseline(), store->volumes());
}

TEST_F(VolumeStoreTest, MovingKeepsTheAppsOrderAfterTheSave) {
  const Volume theirs(Uuid::random(), {32, SizeUnit::MB}, "/srv/theirs");
  repository->save({first, second, theirs});
  // The offset refers to the store's own list, which has only two entries at this point because
  // the third is not known to it yet. The move swaps the two, and the save then adds the foreign
  // volume behind them.
  store->move({1}, 0);
  EXPECT_EQ(idsOf(store->volumes()), (std::vector<Uuid>{second.id(), first.id(), theirs.id()}));
  EXPECT_EQ(idsOf(repository->load()), idsOf(store->volumes()));
}

// The destination is a position in the list as it was before anything was taken out, so it shifts
// down by the number of moved elements that stood before it. With offsets 0 and 4 and destination
// 2, only "a" stood before position 2, so the block "a", "e" lands at index 1, giving b, a, e, c,
// d.
TEST(ListMove, MovesTheGivenOffsetsBeforeTheDestination) {
  struct Case {
    const char* name;
    // A set holds each offset once and in ascending order, so the order in which a selection was
    // made cannot influence the result.
    std::set<std::size_t> offsets;
    std::size_t destination;
    std::vector<char> expected;
  };
  const std::vector<char> list{'a', 'b', 'c', 'd', 'e'};
  const std::vector<Case> cases{
      {"one down", {0}, 2, {'b', 'a', 'c', 'd', 'e'}},
      {"one up", {3}, 1, {'a', 'd', 'b', 'c', 'e'}},
      {"to the end", {1}, 5, {'a', 'c', 'd', 'e', 'b'}},
      {"past the end", {1}, 9, {'a', 'c', 'd', 'e', 'b'}},
      {"to the front", {4}, 0, {'e', 'a', 'b', 'c', 'd'}},
      {"onto itself", {2}, 2, {'a', 'b', 'c', 'd', 'e'}},
      {"just below itself", {2}, 3, {'a', 'b', 'c', 'd', 'e'}},
      {"scattered, keeping their order", {0, 3}, 5, {'b', 'c', 'e', 'a', 'd'}},
      {"scattered, to the middle", {0, 4}, 2, {'b', 'a', 'e', 'c', 'd'}},
      {"destination inside the block", {1, 2, 3}, 2, {'a', 'b', 'c', 'd', 'e'}},
      {"an offset past the end is ignored", {1, 7}, 0, {'b', 'a', 'c', 'd', 'e'}},
      {"nothing to move", {}, 3, {'a', 'b', 'c', 'd', 'e'}},
  };
  for (const Case& c : cases) {
    // moveElements changes its argument in place, so each case starts from a fresh copy.
    std::vector<char> moved = list;
    moveElements(moved, c.offsets, c.destination);
    EXPECT_EQ(moved, c.expected) << c.name;
  }
}

TEST(VolumeAnalytics, FiveKeysWithoutACustomNameAndSixWithOne) {
  Volume volume(*Uuid::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), {2, SizeUnit::GB}, "/home/u/Work");
  // The two flags are given opposite values so that swapping their keys would be noticed.
  volume.options.syncEnabled = false;
  volume.options.periodicSyncEnabled = true;
  const TelemetryProperties five{
      {"id", std::string("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0")},
      {"mount_path", std::string("/home/u/Work")},
      {"size", std::string("2 GB")},
      {"sync_enabled", false},
      {"periodic_sync_enabled", true},
  };
  // Comparing the whole map also catches a surplus key, such as an empty custom_name for a volume
  // that has none.
  EXPECT_EQ(analyticsProperties(volume), five);

  volume.customName = "Work";
  TelemetryProperties six = five;
  six.emplace("custom_name", std::string("Work"));
  EXPECT_EQ(analyticsProperties(volume), six);
}

// The volume being edited keeps its identity and its mount times, while path, size, name and
// options come from the edited copy. The bookmark belongs to the path, so it is captured again
// only when the path changes.
TEST(VolumeEdits, TakesTheEditedFieldsAndRecapturesTheBookmarkOnlyForANewPath) {
  const Timestamp mounted{std::chrono::milliseconds(1'700'000'000'000)};
  const Volume original(Uuid::random(), {64, SizeUnit::MB}, "/srv/a", std::nullopt, {}, std::string("old-bookmark"),
                        mounted, mounted);
  std::vector<std::string> captured;
  std::optional<std::string> captureResult = "new-bookmark";
  // Records every path it is asked for and reads captureResult by reference, so the test can make
  // a later capture fail by changing that variable.
  const BookmarkCapture capture = [&](const std::string& path) {
    captured.push_back(path);
    return captureResult;
  };

  // A new path, typed with a trailing "/": stored without it, bookmarked anew.
  Volume edited(Uuid::random(), {1, SizeUnit::GB}, "/srv/b/", std::string("Bee"), {}, std::nullopt, std::nullopt,
                std::nullopt);
  edited.options.syncEnabled = false;
  Volume volume = original;
  applyEdits(volume, edited, capture);
  EXPECT_EQ(volume.id(), original.id());
  EXPECT_EQ(volume.mountPath(), "/srv/b");
  EXPECT_EQ(volume.size, (VolumeSize{1, SizeUnit::GB}));
  EXPECT_EQ(volume.customName, std::optional<std::string>("Bee"));
  EXPECT_FALSE(volume.options.syncEnabled);
  EXPECT_EQ(volume.mountPathBookmark, std::optional<std::string>("new-bookmark"));
  // The edited copy has no mount times at all; taking them over would have wiped these two.
  EXPECT_EQ(volume.mountedAt, mounted);
  EXPECT_EQ(volume.unmountedAt, mounted);
  // The capture runs once and gets the path already stripped of its trailing slash, the same text
  // the volume stores.
  EXPECT_EQ(captured, std::vector<std::string>{"/srv/b"});

  // The same path: the bookmark stays and nothing is captured.
  captured.clear();
  Volume samePath = original;
  samePath.customName = "Renamed";
  volume = original;
  applyEdits(volume, samePath, capture);
  EXPECT_EQ(volume.mountPathBookmark, std::optional<std::string>("old-bookmark"));
  EXPECT_EQ(volume.customName, std::optional<std::string>("Renamed"));
  EXPECT_TRUE(captured.empty());

  // A new path whose capture fails: no bookmark rather than the old folder's.
  captureResult = std::nullopt;
  volume = original;
  applyEdits(volume, edited, capture);
  EXPECT_EQ(volume.mountPathBookmark, std::nullopt);
}

// Sizes convert to bytes with limits at both ends: a negative count gives 0, and a product beyond
// the 64-bit maximum gives that maximum. For MB the last count that fits is 8796093022207, or 2^43
// - 1, which makes 2^63 - 2^20 bytes; one more would be exactly 2^63 and is capped.
TEST(VolumeBytes, SizesFromTheRepositoryNeverWrapOrGoNegative) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  struct Case {
    VolumeSize size;
    std::int64_t bytes;
  };
  const std::vector<Case> cases{
      {{512, SizeUnit::MB}, 512LL * 1024 * 1024},
      {{2, SizeUnit::GB}, 2LL * 1024 * 1024 * 1024},
      {{0, SizeUnit::GB}, 0},
      {{-4, SizeUnit::MB}, 0},
      {{std::numeric_limits<std::int64_t>::min(), SizeUnit::GB}, 0},
      // The largest MB count whose bytes still fit, and the first that does not.
      {{kLargest / (1024 * 1024), SizeUnit::MB}, (kLargest / (1024 * 1024)) * 1024 * 1024},
      {{kLargest / (1024 * 1024) + 1, SizeUnit::MB}, kLargest},
      {{kLargest / (1024 * 1024 * 1024) + 1, SizeUnit::GB}, kLargest},
      {{kLargest, SizeUnit::GB}, kLargest},
  };
  for (const Case& c : cases) EXPECT_EQ(configuredBytes(c.size), c.bytes) << c.size.value;

  const auto volume = [](VolumeSize size) { return Volume(Uuid::random(), size, "/srv/v"); };
  EXPECT_EQ(configuredBytesSum({}), 0);
  // 1024 MB + 0 + 512 MB = 1536 MB: the negative volume counts as nothing and does not reduce the
  // total.
  EXPECT_EQ(configuredBytesSum({volume({1, SizeUnit::GB}), volume({-7, SizeUnit::MB}), volume({512, SizeUnit::MB})}),
            1536LL * 1024 * 1024);
  // This is 2^42 MB, or 2^62 bytes, which fits on its own. Two of them make 2^63, one more than
  // the maximum, so here the addition has to be capped and not the conversion.
  const VolumeSize half{kLargest / (2 * 1024 * 1024) + 1, SizeUnit::MB};
  EXPECT_EQ(configuredBytesSum({volume(half), volume(half)}), kLargest);
  // The first volume is capped at the maximum already, so adding even 1 MB must leave the sum
  // there.
  EXPECT_EQ(configuredBytesSum({volume({kLargest, SizeUnit::GB}), volume({1, SizeUnit::MB})}), kLargest);
}

}  // namespace
}  // namespace tolvane::app
