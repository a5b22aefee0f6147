/*
 * State objects are written here through set and select, and the notifications their observers
 * hear are counted after each write. A ChangeCounter is attached before the first counted write,
 * so its running total tells which writes the property took for a change. The selection tests also
 * resolve the selected id against a list of volumes that the caller passes in. No executor takes
 * part: the counts are read straight after each write, so a notification has to arrive before the
 * write returns.
 */
#include "app/state/AppUseCases.h"  // the bundle header compiles on its own
#include "app/state/VolumeOngoingOperations.h"
#include "app/state/VolumeSelectionState.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane::app {
namespace {

using Source = PendingNewDiskRequest::Source;

// Counts the notifications of one property.
template <class T>
struct ChangeCounter {
  // The observer captures this, so a counter must stay where it was constructed. Observing alone
  // makes no call: the first write brings the count to 1.
  explicit ChangeCounter(async::Property<T>& property)
      : connection(property.observe([this](const T&) { ++count; })) {}
  // Declared before the connection, so it is zero before the observer is registered and outlives
  // the connection on destruction.
  int count = 0;
  async::Connection connection;
};

TEST(VolumeOngoingOperationsTest, ARequestDifferingOnlyInItsIdIsStoredWithoutNotifying) {
  VolumeOngoingOperations operations;
  ChangeCounter<std::optional<PendingNewDiskRequest>> counter(operations.pendingNewDiskRequest);

  const PendingNewDiskRequest first{Uuid::random(), "/home/ana/Work", Source::drop};
  operations.pendingNewDiskRequest.set(first);
  EXPECT_EQ(counter.count, 1);

  // The property's comparison ignores the id, so this write is silent, yet the value must still be
  // replaced: a reader gets the new id.
  const PendingNewDiskRequest again{Uuid::random(), "/home/ana/Work", Source::drop};
  operations.pendingNewDiskRequest.set(again);
  EXPECT_EQ(counter.count, 1);
  EXPECT_EQ(operations.pendingNewDiskRequest.get()->id, again.id);

  operations.pendingNewDiskRequest.set(PendingNewDiskRequest{Uuid::random(), "/home/ana/Work", Source::menuBar});
  EXPECT_EQ(counter.count, 2);
  // The path goes from text to none (3), then to the empty string (4), then the whole request goes
  // away (5).
  operations.pendingNewDiskRequest.set(PendingNewDiskRequest{Uuid::random(), std::nullopt, Source::menuBar});
  EXPECT_EQ(counter.count, 3);
  operations.pendingNewDiskRequest.set(PendingNewDiskRequest{Uuid::random(), "", Source::menuBar});
  EXPECT_EQ(counter.count, 4) << "an empty path is not an absent one";
  operations.pendingNewDiskRequest.set(std::nullopt);
  EXPECT_EQ(counter.count, 5);
  operations.pendingNewDiskRequest.set(std::nullopt);
  EXPECT_EQ(counter.count, 5);
}

TEST(VolumeOngoingOperationsTest, EachPropertyNotifiesOnlyOnChange) {
  VolumeOngoingOperations operations;
  ChangeCounter<std::optional<Uuid>> deletes(operations.pendingDeleteRequest);
  ChangeCounter<bool> installed(operations.commandLineToolInstalled);
  ChangeCounter<std::vector<InFlightCreation>> creations(operations.inFlightCreations);

  const Uuid volume = Uuid::random();
  operations.pendingDeleteRequest.set(volume);
  operations.pendingDeleteRequest.set(volume);
  operations.pendingDeleteRequest.set(std::nullopt);
  EXPECT_EQ(deletes.count, 2);

  // Equal to the starting value, so of these three writes only the step to true is heard.
  operations.commandLineToolInstalled.set(false);
  operations.commandLineToolInstalled.set(true);
  operations.commandLineToolInstalled.set(true);
  EXPECT_EQ(installed.count, 1);

  const InFlightCreation creating{Uuid::random(), "Work"};
  operations.inFlightCreations.set({creating});
  operations.inFlightCreations.set({creating});
  EXPECT_EQ(creations.count, 1);
  // Same id, another name: another row.
  operations.inFlightCreations.set({InFlightCreation{creating.id, "Scratch"}});
  EXPECT_EQ(creations.count, 2);
  operations.inFlightCreations.set({});
  EXPECT_EQ(creations.count, 3);
}

Volume volumeAt(const Uuid& id, const char* path) { return Volume(id, VolumeSize{64, SizeUnit::MB}, path); }

TEST(VolumeSelectionStateTest, SelectedVolumeIsTheFirstWithTheSelectedId) {
  VolumeSelectionState selection;
  const Uuid shared = Uuid::random();
  // Two entries share an id; list order decides, so /tmp/b wins over /tmp/c.
  const std::vector<Volume> volumes{volumeAt(Uuid::random(), "/tmp/a"), volumeAt(shared, "/tmp/b"),
                                    volumeAt(shared, "/tmp/c")};
  EXPECT_EQ(selection.selectedVolume(volumes), nullptr);

  selection.select(shared);
  ASSERT_NE(selection.selectedVolume(volumes), nullptr);
  EXPECT_EQ(selection.selectedVolume(volumes)->mountPath(), "/tmp/b");

  selection.select(Uuid::random());
  EXPECT_EQ(selection.selectedVolume(volumes), nullptr);
  EXPECT_EQ(selection.selectedVolume({}), nullptr);
}

TEST(VolumeSelectionStateTest, SelectingTheSelectedIdNotifiesNobodyAndNoneClears) {
  VolumeSelectionState selection;
  ChangeCounter<std::optional<Uuid>> counter(selection.selectedID);
  // Writes go through the interface while the counter watches the concrete object's property, so
  // both must reach the same state.
  VolumeSelectionStoring& port = selection;

  const Uuid id = Uuid::random();
  port.select(id);
  port.select(id);
  EXPECT_EQ(counter.count, 1);
  EXPECT_EQ(selection.selectedID.get(), id);

  port.select(std::nullopt);
  EXPECT_EQ(counter.count, 2);
  EXPECT_FALSE(selection.selectedID.get().has_value());
  port.select(std::nullopt);
  EXPECT_EQ(counter.count, 2);
}

}  // namespace
}  // namespace tolvane::app
