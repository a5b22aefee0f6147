/*
 * Pins the value semantics of the run-time records for a volume: what makes two of them equal,
 * what their defaults are and what a reset leaves alone. A MountState is a kind plus, for three of
 * the kinds, a progress number. VolumeRuntime holds one such state next to progress fields of its
 * own.
 */
#include "core/model/MountState.h"
#include "core/model/VolumeProcess.h"
#include "core/model/VolumeRuntime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvane {
namespace {

TEST(MountState, EqualityIncludesThePercentage) {
  EXPECT_EQ(MountState::mountingFromDisk(40), MountState::mountingFromDisk(40));
  EXPECT_NE(MountState::mountingFromDisk(40), MountState::mountingFromDisk(41));
  EXPECT_NE(MountState::mountingFromDisk(40), MountState::syncing(40));
  EXPECT_EQ(MountState(), MountState::unmounted());
  // withProgress changes nothing on a kind that carries no number.
  EXPECT_EQ(MountState::mounted().withProgress(5), MountState::mounted());
}

TEST(MountState, Queries) {
  struct Case {
    MountState state;
    const char* name;
    std::optional<int> progress;
    bool mounted, unmounted, syncing, mountingFromDisk, mountedOrSyncing, inProgress;
  };
  // Progress numbers pass through unchecked: -1 comes back as -1. isInProgress is true for the
  // three kinds that carry a number, while isMountedOrSyncing leaves out the two disk transfers.
  const Case cases[] = {
      {.state = MountState::mountingFromDisk(10),
       .name = "mountingFromDisk",
       .progress = 10,
       .mounted = false,
       .unmounted = false,
       .syncing = false,
       .mountingFromDisk = true,
       .mountedOrSyncing = false,
       .inProgress = true},
      {.state = MountState::unmountingToDisk(-1),
       .name = "unmountingToDisk",
       .progress = -1,
       .mounted = false,
       .unmounted = false,
       .syncing = false,
       .mountingFromDisk = false,
       .mountedOrSyncing = false,
       .inProgress = true},
      {.state = MountState::syncing(99),
       .name = "syncing",
       .progress = 99,
       .mounted = false,
       .unmounted = false,
       .syncing = true,
       .mountingFromDisk = false,
       .mountedOrSyncing = true,
       .inProgress = true},
      {.state = MountState::unmounted(),
       .name = "unmounted",
       .progress = std::nullopt,
       .mounted = false,
       .unmounted = true,
       .syncing = false,
       .mountingFromDisk = false,
       .mountedOrSyncing = false,
       .inProgress = false},
      {.state = MountState::mounted(),
       .name = "mounted",
       .progress = std::nullopt,
       .mounted = true,
       .unmounted = false,
       .syncing = false,
       .mountingFromDisk = false,
       .mountedOrSyncing = true,
       .inProgress = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.state.stateName(), c.name);
    EXPECT_EQ(c.state.progress(), c.progress);
    EXPECT_EQ(c.state.isMounted(), c.mounted);
    EXPECT_EQ(c.state.isUnmounted(), c.unmounted);
    EXPECT_EQ(c.state.isSyncing(), c.syncing);
    EXPECT_EQ(c.state.isMountingFromDisk(), c.mountingFromDisk);
    EXPECT_EQ(c.state.isMountedOrSyncing(), c.mountedOrSyncing);
    EXPECT_EQ(c.state.isInProgress(), c.inProgress);
    // For instance, mountingFromDisk(10) becomes mountingFromDisk(80), while mounted stays without
    // a number.
    const auto moved = c.state.withProgress(80);
    EXPECT_EQ(moved.kind(), c.state.kind());
    EXPECT_EQ(moved.progress(), c.progress ? std::optional<int>(80) : std::nullopt);
  }
}

TEST(VolumeRuntime, ClearSyncProgressKeepsTheLastSaveAndOutcome) {
  const ChangingFiles changing{{"a.log"}, {"big.bin"}};
  // Values go in by position. The two true values sit at the eighth and tenth place: the reset
  // clears the eighth and keeps the tenth.
  VolumeRuntime runtime{MountState::syncing(30), 4096, 0.3, SaveSyncStage::reimporting, 1'048'576,
                        UnmountOutcome::partialSave, 123'456, true, changing, true, "not copied back"};
  runtime.clearSyncProgress();
  // The state keeps its syncing(30), so a caller that wants another state has to set it
  // separately. The parentheses around the expected value keep the macro from splitting it at the
  // commas inside the braces.
  EXPECT_EQ(runtime, (VolumeRuntime{MountState::syncing(30), 0, std::nullopt, std::nullopt, 1'048'576,
                                    UnmountOutcome::partialSave, 0, false, changing, true, "not copied back"}));
  EXPECT_EQ(VolumeRuntime{}, (VolumeRuntime{MountState::unmounted(), 0, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, 0, false, {}, false, std::nullopt}));
}

TEST(VolumeRuntime, ANotANumberFractionEqualsNothing) {
  VolumeRuntime runtime;
  // NaN is unequal to itself, and that carries over to the whole record: a copy then differs from
  // its source, and a comparison used to spot changes would report one each time.
  runtime.syncOverallFraction = std::nan("");
  const auto copy = runtime;
  EXPECT_NE(copy, runtime);
  runtime.syncOverallFraction = 0.5;
  EXPECT_EQ(VolumeRuntime(runtime), runtime);
}

TEST(VolumeProcess, ListsCompareInOrder) {
  const VolumeProcess a{42, "vim", {"/v/a", "/v/b"}, {"/v"}};
  EXPECT_EQ(a, (VolumeProcess{42, "vim", {"/v/a", "/v/b"}, {"/v"}}));
  // The same paths in another order make a different value, so lists built for comparison need a
  // stable order.
  EXPECT_NE(a, (VolumeProcess{42, "vim", {"/v/b", "/v/a"}, {"/v"}}));
  EXPECT_NE(a, (VolumeProcess{42, "vim", {"/v/a", "/v/b"}, {}}));
}

}  // namespace
}  // namespace tolvane
