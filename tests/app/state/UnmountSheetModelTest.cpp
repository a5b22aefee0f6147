/*
 * Checks the values behind the unmount sheet: when two phases count as equal, what a fresh
 * controller and fresh rows hold, and which property writes reach an observer. The tests call set
 * on the properties of the controller and its rows and read get back; no task runs and no clock
 * moves. Counters are attached after construction, so they cover the writes made by the test
 * itself. Two notification rules are held apart: the row lists and a row's resolved holder notify
 * even when the same value is written, while the other observed properties stay silent then.
 */
#include "app/state/UnmountVolumeController.h"
#include "async/ManualExecutor.h"
#include "usecases/VolumeRuntimeStore.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
using Phase = UnmountVolumeRowPhase;

// The lower-case digits matter: the holder row test expects this UUID back in upper case, so row
// ids are built from the normalised text and not from the text parsed. The parse result is
// dereferenced unchecked, so the literal must stay well formed.
const Uuid kVolume = *Uuid::parse("0f8e4a52-1c3b-4d5e-9a6f-7b8c9d0e1f2a");
const Uuid kOther = *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");

// Counts the notifications of one property.
template <class P>
struct PropertyCounter {
  // The observer captures this, so a counter must stay where it was built while its connection
  // lives. count is declared before connection and is therefore already zero when observe runs,
  // and it is destroyed after the connection.
  explicit PropertyCounter(P& property) : connection(property.observe([this](const auto&) { ++count; })) {}
  int count = 0;
  async::Connection connection;
};

ResolvedHolder holderWithId(std::string id) {
  return {.id = std::move(id), .displayName = "Editor", .icon = "editor", .holderPIDs = {10}, .openFiles = {},
          .hasWorkingDirectory = false, .processType = ProcessType::process(), .heldProcesses = {}};
}

// The executor is a function-local static shared by the controllers made here, so it outlives the
// pointers the tests hold. A plain local would be gone as soon as this function returned its
// controller.
std::shared_ptr<UnmountVolumeController> makeController() {
  // Nothing here starts a task.
  static async::ManualExecutor executor;
  return std::make_shared<UnmountVolumeController>(executor, VolumeHolderResolver{}, std::make_shared<VolumeRuntimeStore>(),
                                                   nullptr);
}

TEST(UnmountSheetModelTest, RowPhasesAreEqualInCaseAndEveryValue) {
  // NaN is unequal to itself, so two phases built from this one value must differ. A bitwise
  // comparison would fail that case, and also the one where -0.0 equals 0.0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Phase a;
    Phase b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {Phase::savingSnapshotToStorage(std::nullopt, 0, SaveSyncStage::saving),
       Phase::savingSnapshotToStorage(std::nullopt, 0, SaveSyncStage::saving), true},
      // No fraction equals only no fraction, not a fraction of zero.
      {Phase::savingSnapshotToStorage(std::nullopt, 0, SaveSyncStage::saving),
       Phase::savingSnapshotToStorage(0.0, 0, SaveSyncStage::saving), false},
      {Phase::savingSnapshotToStorage(0.5, 10, SaveSyncStage::saving),
       Phase::savingSnapshotToStorage(0.5, 10, SaveSyncStage::saving), true},
      {Phase::savingSnapshotToStorage(0.5, 10, SaveSyncStage::saving),
       Phase::savingSnapshotToStorage(0.25, 10, SaveSyncStage::saving), false},
      // Fractions compare as numbers.
      {Phase::savingSnapshotToStorage(-0.0, 0, SaveSyncStage::saving),
       Phase::savingSnapshotToStorage(0.0, 0, SaveSyncStage::saving), true},
      {Phase::savingSnapshotToStorage(nan, 0, SaveSyncStage::saving),
       Phase::savingSnapshotToStorage(nan, 0, SaveSyncStage::saving), false},
      {Phase::savingSnapshotToStorage(0.5, 10, SaveSyncStage::saving),
       Phase::savingSnapshotToStorage(0.5, 11, SaveSyncStage::saving), false},
      {Phase::savingSnapshotToStorage(0.5, 10, SaveSyncStage::saving),
       Phase::savingSnapshotToStorage(0.5, 10, SaveSyncStage::reimporting), false},
      {Phase::savedToStorage(7), Phase::savedToStorage(7), true},
      {Phase::savedToStorage(7), Phase::savedToStorage(8), false},
      {Phase::savedToStorage(0), Phase::savingSnapshotToStorage(std::nullopt, 0, SaveSyncStage::saving), false},
      {Phase::failedToSave("Disk full", true), Phase::failedToSave("Disk full", true), true},
      {Phase::failedToSave("Disk full", true), Phase::failedToSave("Disk full", false), false},
      {Phase::failedToSave("Disk full", true), Phase::failedToSave("Network down", true), false},
      {Phase::stillMounting(), Phase::stillMounting(), true},
      {Phase::stillMounting(), Phase::notMounted(), false},
      {Phase::awaitingHolders(), Phase::released(), false},
      {Phase::released(), Phase::queuedForUnmount(), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Both orders are compared to catch an operator that looks at one side's payload. With no
    // fraction against 0.0, a check made only when the left side has a fraction would get one
    // order wrong and the other right.
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal);
    EXPECT_EQ(cases[i].b == cases[i].a, cases[i].equal);
  }
}

// The failure flag is part of a finished phase's value, so a clean finish and a failed one differ.
// hasFailures may also be asked of idle, which carries no flag, and answers false.
TEST(UnmountSheetModelTest, ControllerPhasesCompareFailuresOnlyWhenFinished) {
  EXPECT_EQ(UnmountVolumePhase::finished(true), UnmountVolumePhase::finished(true));
  EXPECT_NE(UnmountVolumePhase::finished(true), UnmountVolumePhase::finished(false));
  EXPECT_NE(UnmountVolumePhase::finished(false), UnmountVolumePhase::idle());
  EXPECT_EQ(UnmountVolumePhase::resolvingHolders(), UnmountVolumePhase::resolvingHolders());
  EXPECT_NE(UnmountVolumePhase::resolvingHolders(), UnmountVolumePhase::unmountingVolumes());
  EXPECT_FALSE(UnmountVolumePhase::idle().hasFailures());
}

TEST(UnmountSheetModelTest, ANewControllerIsIdleForTheQuitSheetWithNothingShownAndNoTasks) {
  const auto controller = makeController();
  EXPECT_EQ(controller->phase.get(), UnmountVolumePhase::idle());
  EXPECT_EQ(controller->mode.get(), UnmountVolumeMode::appTermination);
  EXPECT_TRUE(controller->rows.get().empty());
  EXPECT_TRUE(controller->busyRows.get().empty());
  EXPECT_FALSE(controller->isPresented.get());
  EXPECT_FALSE(controller->ignoreWarningPresented.get());
  EXPECT_FALSE(controller->ignoreWarningNeverShowAgain.get());
  EXPECT_FALSE(controller->hasBackgroundTasks());
  // Null because makeController passes a null last argument; code that reads the preferences has
  // to expect this.
  EXPECT_EQ(controller->preferences(), nullptr);
  // Pins the default timing, so a changed default fails here. At 250ms, four sync polls fit into
  // one ordinary poll interval of 1s.
  const auto& timing = controller->timing();
  EXPECT_EQ(timing.gracePeriod, 5s);
  EXPECT_EQ(timing.pollInterval, 1s);
  EXPECT_EQ(timing.syncPollInterval, 250ms);
  EXPECT_EQ(timing.forceQuitDelay, 5s);
  EXPECT_EQ(timing.readyBeat, 1s);
}

TEST(UnmountSheetModelTest, EqualValuesAreStoredSilentlyExceptInTheRowLists) {
  const auto controller = makeController();
  // observe does not replay the current value, or the zero counts checked below would start at
  // one. The counters are declared after the controller, so they are destroyed before this test
  // lets go of it.
  PropertyCounter phase(controller->phase);
  PropertyCounter mode(controller->mode);
  PropertyCounter rows(controller->rows);
  PropertyCounter busyRows(controller->busyRows);
  PropertyCounter presented(controller->isPresented);
  PropertyCounter warning(controller->ignoreWarningPresented);
  PropertyCounter neverAgain(controller->ignoreWarningNeverShowAgain);

  controller->phase.set(UnmountVolumePhase::idle());
  controller->mode.set(UnmountVolumeMode::appTermination);
  controller->isPresented.set(false);
  controller->ignoreWarningPresented.set(false);
  controller->ignoreWarningNeverShowAgain.set(false);
  controller->rows.set({});
  controller->busyRows.set({});
  EXPECT_EQ((std::vector{phase.count, mode.count, presented.count, warning.count, neverAgain.count}),
            (std::vector{0, 0, 0, 0, 0}));
  EXPECT_EQ(rows.count, 1);
  EXPECT_EQ(busyRows.count, 1);

  // From idle, finished(false) counts once, its repeat is silent, and finished(true) counts again
  // because the flag differs: phase ends at 2.
  controller->phase.set(UnmountVolumePhase::finished(false));
  controller->phase.set(UnmountVolumePhase::finished(false));
  controller->phase.set(UnmountVolumePhase::finished(true));
  controller->mode.set(UnmountVolumeMode::userInitiatedUnmount);
  controller->isPresented.set(true);
  controller->ignoreWarningPresented.set(true);
  controller->ignoreWarningNeverShowAgain.set(true);
  const auto row = std::make_shared<UnmountVolumeRow>(kVolume, "Work", "/home/me/Work", Phase::awaitingHolders());
  // Writing the same pointer twice counts twice. With the earlier write of an empty list, rows
  // reaches 1 + 2 = 3.
  controller->rows.set({row});
  controller->rows.set({row});
  EXPECT_EQ((std::vector{phase.count, mode.count, presented.count, warning.count, neverAgain.count}),
            (std::vector{2, 1, 1, 1, 1}));
  EXPECT_EQ(rows.count, 3);
}

TEST(UnmountSheetModelTest, RowFieldsNotifyByTheirOwnPolicy) {
  UnmountVolumeRow row(kVolume, "Work", "/home/me/Work", Phase::savingSnapshotToStorage(std::nullopt, 0, SaveSyncStage::saving));
  PropertyCounter phase(row.phase);
  row.phase.set(Phase::savingSnapshotToStorage(std::nullopt, 0, SaveSyncStage::saving));
  EXPECT_EQ(phase.count, 0);
  // A change in the fraction or in the byte count alone is enough to notify: going from no
  // fraction to 0.1 is the first, going from 0 to 4096 bytes the second.
  row.phase.set(Phase::savingSnapshotToStorage(0.1, 0, SaveSyncStage::saving));
  row.phase.set(Phase::savingSnapshotToStorage(0.1, 4096, SaveSyncStage::saving));
  EXPECT_EQ(phase.count, 2);

  UnmountHolderRow holder(holderWithId("pid:10"), kVolume, "Work");
  PropertyCounter resolved(holder.holder);
  PropertyCounter state(holder.state);
  PropertyCounter ignored(holder.isIgnored);
  PropertyCounter quitAt(holder.quitRequestedAt);
  // Writing back the holder's own value still notifies, which gives the single 1 in the list
  // below; the three writes after it repeat the starting values and give 0.
  holder.holder.set(holder.holder.get());
  holder.state.set(UnmountHolderRowState::holdingFilesOpen);
  holder.isIgnored.set(false);
  holder.quitRequestedAt.set(std::nullopt);
  EXPECT_EQ((std::vector{resolved.count, state.count, ignored.count, quitAt.count}), (std::vector{1, 0, 0, 0}));
  const async::Executor::TimePoint when{10s};
  holder.state.set(UnmountHolderRowState::quitRequestedAwaitingExit);
  holder.quitRequestedAt.set(when);
  // The repeated time and the repeated ignore are silent, so each of those counters moves by one.
  // The counts run on from above, which is why resolved is still 1.
  holder.quitRequestedAt.set(when);
  holder.isIgnored.set(true);
  holder.isIgnored.set(true);
  EXPECT_EQ((std::vector{resolved.count, state.count, ignored.count, quitAt.count}), (std::vector{1, 1, 1, 1}));
}

TEST(UnmountSheetModelTest, HolderRowsAreNamedByVolumeAndHolderAndStartHoldingFiles) {
  const UnmountHolderRow onVolume(holderWithId("app-gnome-org.example.Editor-11.scope"), kVolume, "Work");
  const UnmountHolderRow onOther(holderWithId("app-gnome-org.example.Editor-11.scope"), kOther, "Cache");
  const UnmountHolderRow process(holderWithId("pid:4242"), kVolume, "Work");
  // A row id is the volume's UUID, a colon and the holder's id, so one program holding two volumes
  // gets two distinct rows. A holder id may hold a colon itself, as pid:4242 does; the first colon
  // is the one that ends the UUID.
  EXPECT_EQ(onVolume.id, "0F8E4A52-1C3B-4D5E-9A6F-7B8C9D0E1F2A:app-gnome-org.example.Editor-11.scope");
  EXPECT_EQ(onOther.id, "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE:app-gnome-org.example.Editor-11.scope");
  EXPECT_EQ(process.id, "0F8E4A52-1C3B-4D5E-9A6F-7B8C9D0E1F2A:pid:4242");
  EXPECT_EQ(onVolume.volumeID, kVolume);
  EXPECT_EQ(onVolume.volumeName, "Work");
  EXPECT_EQ(onVolume.holder.get().id, "app-gnome-org.example.Editor-11.scope");
  EXPECT_EQ(onVolume.state.get(), UnmountHolderRowState::holdingFilesOpen);
  EXPECT_FALSE(onVolume.isIgnored.get());
  EXPECT_EQ(onVolume.quitRequestedAt.get(), std::nullopt);
}

TEST(UnmountSheetModelTest, RowForAVolumeIsTheFirstWithItsIdAndNothingForAnyOther) {
  const auto controller = makeController();
  EXPECT_EQ(controller->row(kVolume), nullptr);
  const Volume volume(kVolume, VolumeSize{512, SizeUnit::MB}, "/home/me/Work", "Scratch");
  const auto first = std::make_shared<UnmountVolumeRow>(volume, Phase::awaitingHolders());
  const auto second = std::make_shared<UnmountVolumeRow>(kVolume, "Work", "/home/me/Work", Phase::stillMounting());
  // Two rows share kVolume here, and the lookup returns the earlier one. An unmatched id, the
  // default UUID included, gives null, as does an empty list, so callers must check the result.
  controller->rows.set({first, second});
  EXPECT_EQ(controller->row(kVolume), first);
  EXPECT_EQ(controller->row(kOther), nullptr);
  EXPECT_EQ(controller->row(Uuid{}), nullptr);
  EXPECT_EQ(first->volumeName, "Scratch");
  EXPECT_EQ(first->mountPath, "/home/me/Work");
}

}  // namespace
}  // namespace tolvane::app
