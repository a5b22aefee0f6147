/*
 * Pins down what counts as a save in the in-memory volume repository, and which time stamp a save
 * leaves. The fixture starts with volumes a and b and a clock that advances by one second per
 * reading, so the stamp shows both that a save happened and how many came before: `start` for the
 * first, `start + 1s` for the second. The tests go through whole-list saves, updates by a
 * transform, reads under the lock and merges against a base list.
 */
#include "core/persistence/InMemoryVolumeRepository.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tolvane {
namespace {

using namespace std::chrono;
using List = std::vector<Volume>;

// The letter goes into both the id and the path, so two calls with the same letter give equal
// volumes and different letters differ in both. For 'a' the last id byte is 97 and the path is
// /home/u/a.
Volume vol(char letter) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[15] = static_cast<std::uint8_t>(letter);
  return Volume{Uuid(bytes), VolumeSize{512, SizeUnit::MB}, std::string("/home/u/") + letter};
}

// A clock that moves on by one second each time it is read, so every save has its own time.
struct SteppingClock {
  Timestamp next = sys_days{2025y / 3 / 14} + 9h;
  Timestamp operator()() { return std::exchange(next, next + 1s); }
};

class InMemoryVolumeRepositoryTest : public ::testing::Test {
 protected:
  // Must stay declared before `repository` and `start`, since members are initialised in that
  // order and both use it. It is shared because the repository's lambda and the fixture have to
  // see the same clock.
  std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
  InMemoryVolumeRepository repository{{vol('a'), vol('b')}, [c = clock] { return (*c)(); }};
  // Copied from the field instead of calling the clock, which would use up a second; it is
  // therefore the time the first save will get.
  const Timestamp start = clock->next;
};

TEST_F(InMemoryVolumeRepositoryTest, ConstructionIsNotASave) {
  EXPECT_EQ(repository.load(), (List{vol('a'), vol('b')}));
  EXPECT_FALSE(repository.lastModifiedTimestamp());
}

TEST_F(InMemoryVolumeRepositoryTest, SaveReplacesTheListAndStampsTheTime) {
  repository.save({vol('c')});
  EXPECT_EQ(repository.load(), (List{vol('c')}));
  EXPECT_EQ(repository.lastModifiedTimestamp(), start);
  repository.save({});
  EXPECT_EQ(repository.load(), List{});
  // Exactly one second later, so the loads and stamp queries in between did not read the clock.
  EXPECT_EQ(repository.lastModifiedTimestamp(), start + 1s);
}

TEST_F(InMemoryVolumeRepositoryTest, UpdateSavesOnlyAChangedList) {
  // Assigns an equal copy: the list is written to but its value stays the same, which must not
  // count as a save.
  const List unchanged = repository.updateVolumes([](List& volumes) { volumes = List(volumes); });
  EXPECT_EQ(unchanged, (List{vol('a'), vol('b')}));
  EXPECT_FALSE(repository.lastModifiedTimestamp());

  const List changed = repository.updateVolumes([](List& volumes) { volumes.push_back(vol('c')); });
  EXPECT_EQ(changed, (List{vol('a'), vol('b'), vol('c')}));
  EXPECT_EQ(repository.load(), changed);
  EXPECT_EQ(repository.lastModifiedTimestamp(), start);

  // Same length and same volumes in another order is a change.
  (void)repository.updateVolumes([](List& volumes) { std::swap(volumes[0], volumes[1]); });
  EXPECT_EQ(repository.lastModifiedTimestamp(), start + 1s);

  // A field changed in place is a change; putting it back again is not a second one.
  (void)repository.updateVolumes([](List& volumes) { volumes[0].mountedAt = Timestamp{}; });
  EXPECT_EQ(repository.lastModifiedTimestamp(), start + 2s);
  (void)repository.updateVolumes([](List& volumes) { volumes[0].mountedAt = Timestamp{}; });
  EXPECT_EQ(repository.lastModifiedTimestamp(), start + 2s);
}

TEST_F(InMemoryVolumeRepositoryTest, AFailingTransformSavesNothing) {
  // The list is emptied before the throw, so a transform run directly on the stored list would
  // leave it empty.
  EXPECT_THROW((void)repository.updateVolumes([](List& volumes) {
    volumes.clear();
    throw std::runtime_error("refused");
  }),
               std::runtime_error);
  EXPECT_EQ(repository.load(), (List{vol('a'), vol('b')}));
  EXPECT_FALSE(repository.lastModifiedTimestamp());
}

TEST_F(InMemoryVolumeRepositoryTest, WithLockedVolumesGivesTheBodysResult) {
  EXPECT_EQ(repository.withLockedVolumes([](const List& volumes) { return volumes.size(); }), 2u);
  std::string seen;
  repository.withLockedVolumes([&](const List& volumes) { seen = volumes.front().mountPath(); });
  EXPECT_EQ(seen, "/home/u/a");
  // The `-> int` is needed: a body that only throws would otherwise be deduced as returning void.
  EXPECT_THROW(repository.withLockedVolumes([](const List&) -> int { throw std::logic_error("body"); }),
               std::logic_error);
  // A move-only result is handed over.
  auto owned = repository.withLockedVolumes([](const List& volumes) { return std::make_unique<Volume>(volumes[1]); });
  EXPECT_EQ(*owned, vol('b'));
}

TEST_F(InMemoryVolumeRepositoryTest, MergeAndSaveStoresTheMergeAndReturnsTheNextBase) {
  const List base = repository.load();
  repository.save({vol('a'), vol('b'), vol('s')});  // another program added s
  Volume renamed = vol('a');
  renamed.customName = "Renamed";
  const List merged = repository.mergeAndSave(base, {renamed, vol('b'), vol('n')});
  // Compared with the base, the edit renamed a and added n, while the store gained s. The merge
  // keeps all three changes, with n placed after s.
  EXPECT_EQ(merged, (List{renamed, vol('b'), vol('s'), vol('n')}));
  EXPECT_EQ(repository.load(), merged);
  // Saving s took `start`, so the merge is the second save.
  EXPECT_EQ(repository.lastModifiedTimestamp(), start + 1s);

  // Saving the same edit again against the returned base changes nothing and does not save.
  EXPECT_EQ(repository.mergeAndSave(merged, merged), merged);
  EXPECT_EQ(repository.lastModifiedTimestamp(), start + 1s);
}

}  // namespace
}  // namespace tolvane
