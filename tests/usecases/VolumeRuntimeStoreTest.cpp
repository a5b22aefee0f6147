/*
 * Checks how the store of volume runtimes answers reads and when it tells its observers of a
 * change. The fixture's observer records what it hears in `seen`, and tests compare that with
 * `once`, the willChange and didChange pair of a single change. Tests that prepare state first
 * clear `seen`, so that just the call under test is counted.
 */
#include "usecases/VolumeRuntimeStore.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvane {
namespace {

using Change = VolumeRuntimeStore::Change;

VolumeRuntime withProgress(std::int64_t bytes) {
  VolumeRuntime r;
  r.syncProgressBytes = bytes;
  return r;
}

VolumeRuntime inState(MountState state) {
  VolumeRuntime r;
  r.mountState = state;
  return r;
}

class VolumeRuntimeStoreTest : public ::testing::Test {
 protected:
  VolumeRuntimeStore store;
  std::vector<Change> seen;
  // Declared after the store and `seen`, so it is destroyed first, while the vector its callback
  // fills still exists.
  VolumeRuntimeStore::Observation observation = store.observe([this](Change c) { seen.push_back(c); });
  const Uuid a = *Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
  const Uuid b = *Uuid::parse("0B5C1E9A-4D2F-4C8E-9A7B-3F1D2E6C8A90");
  const std::vector<Change> once = {Change::willChange, Change::didChange};
};

TEST_F(VolumeRuntimeStoreTest, UnknownVolumeReadsFreshAndAddsNothing) {
  EXPECT_EQ(store.runtime(a), VolumeRuntime{});
  EXPECT_TRUE(store.runtime(a).mountState.isUnmounted());
  EXPECT_TRUE(store.runtimes().empty());
  EXPECT_TRUE(seen.empty());
}

TEST_F(VolumeRuntimeStoreTest, UpdateStartsFromTheFreshRecordAndAlwaysNotifies) {
  store.update(a, [](VolumeRuntime& r) { r.syncProgressBytes = 42; });
  EXPECT_EQ(store.runtime(a).syncProgressBytes, 42);
  EXPECT_TRUE(store.runtime(a).mountState.isUnmounted());
  EXPECT_EQ(seen, once);

  seen.clear();
  // The function changes nothing, yet the pair is sent: update, unlike setRuntimes, does not skip
  // equal records.
  store.update(a, [](VolumeRuntime&) {});
  EXPECT_EQ(seen, once);
  EXPECT_EQ(store.runtime(a).syncProgressBytes, 42);
}

TEST_F(VolumeRuntimeStoreTest, ObserversSeeTheOldStateBeforeAndTheNewStateAfter) {
  std::vector<std::int64_t> values;
  // Reads the store from inside the callback: willChange still finds the fresh record's 0,
  // didChange finds the 5.
  auto second = store.observe([&](Change) { values.push_back(store.runtime(a).syncProgressBytes); });
  store.set(a, withProgress(5));
  EXPECT_EQ(values, (std::vector<std::int64_t>{0, 5}));
  second.cancel();
  store.set(a, withProgress(6));
  EXPECT_EQ(values.size(), 2u);
}

// An observation stopped while a change is being told (its owner went) hears nothing more of it.
TEST_F(VolumeRuntimeStoreTest, AnObservationStoppedDuringAChangeIsNotToldAgain) {
  std::vector<Change> late;
  // Declared before `first`, whose callback captures it. `first` observes earlier and hears
  // willChange earlier, so it cancels `second` before that is told anything.
  VolumeRuntimeStore::Observation second;
  auto first = store.observe([&](Change) { second.cancel(); });
  second = store.observe([&](Change c) { late.push_back(c); });
  store.set(a, withProgress(1));
  EXPECT_TRUE(late.empty());
  EXPECT_EQ(seen, once) << "the others are told as before";
}

TEST_F(VolumeRuntimeStoreTest, RemoveOfAnAbsentVolumeStillNotifies) {
  store.set(a, inState(MountState::mounted()));
  seen.clear();
  // b was never stored, so the map keeps its one entry.
  store.remove(b);
  EXPECT_EQ(seen, once);
  EXPECT_EQ(store.runtimes().size(), 1u);
  store.remove(a);
  EXPECT_TRUE(store.runtimes().empty());
}

TEST_F(VolumeRuntimeStoreTest, AssigningAnEqualMapNotifiesNobody) {
  store.set(a, inState(MountState::syncing(40)));
  seen.clear();
  // Equality goes by value: a separately built syncing(40) matches the stored one, while 41 below
  // differs and sends one pair.
  store.setRuntimes({{a, inState(MountState::syncing(40))}});
  EXPECT_TRUE(seen.empty());
  store.setRuntimes({{a, inState(MountState::syncing(41))}});
  EXPECT_EQ(seen, once);
  // A fraction that is not a number equals nothing, so the map is never "the same".
  VolumeRuntime unknownFraction;
  unknownFraction.syncOverallFraction = std::nan("");
  store.set(b, unknownFraction);
  seen.clear();
  store.setRuntimes(store.runtimes());
  EXPECT_EQ(seen, once);
}

TEST_F(VolumeRuntimeStoreTest, AnObservationEndingWithTheStoreIsHarmless) {
  VolumeRuntimeStore::Observation outlived;
  {
    VolumeRuntimeStore shortLived;
    // The store dies at the end of this block, so the cancel below runs with no store behind it.
    outlived = shortLived.observe([](Change) {});
  }
  outlived.cancel();
}

}  // namespace
}  // namespace tolvane
