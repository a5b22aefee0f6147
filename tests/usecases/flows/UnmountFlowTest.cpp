/*
 * Runs the unmount use case against the fixture's fakes and checks the returned outcome together
 * with the runtime, the store, the mount table, the scheduler, the reporter and the claims. Two
 * tests are tables of roads: each row gets a fresh Flow, a registered volume and its failures or
 * marker files before the task is run to idle. The state is checked beside the outcome because a
 * failed unmount may leave the volume mounted or not. The other tests cover files that change
 * during a save, the unmount for quit and a volume that was never registered.
 */
#include "support/FlowFixture.h"

#include "core/errors/HelperError.h"
#include "core/errors/UnmountError.h"
#include "core/persistence/SyncContainerLayout.h"
#include "util/OperationCancelled.h"

#include <algorithm>
#include <fstream>
#include <map>

namespace tolvane::test {
namespace {

using Case = MountState::Case;
using Outcome = UnmountVolumeOutcome::Case;

// Drives the task to its end before the outcome is read; the use case is a local that the task
// refers to, so it must not be left running.
UnmountVolumeOutcome runUnmount(Flow& f, const Volume& volume, bool skipSync) {
  auto useCase = f.unmountUseCase();
  auto task = startOn(f.executor, [&] { return useCase.unmount(volume, skipSync); });
  f.executor.runUntilIdle();
  EXPECT_TRUE(task.isReady());
  return task.result();
}

// Every road: the outcome, the runtime and stored fields it leaves, what ran, and whether
// periodic saves were scheduled again.
TEST(UnmountFlowTest, Roads) {
  struct Road {
    std::string name;
    bool mounted;
    bool syncEnabled;
    bool skipSync;
    std::function<void(Flow&)> arrange;
    Outcome outcome;
    Case runtimeState;
    // Set only where a save was part of the unmount and the volume came off: clean or partialSave.
    // Plain, failed and cancelled roads leave it empty.
    std::optional<UnmountOutcome> lastOutcome;
    // Follows an unmount that succeeded, not the mere absence of the mount: where the helper fails
    // but nothing is mounted any more, the runtime says unmounted and the stamp stays unset.
    bool unmountedAtSet;
    bool mountedAfter;
    // True in the rows that end with the volume still mounted. Periodic saves stop for the
    // unmount, so without a new schedule call such a volume would no longer be saved.
    bool scheduledAgain;
    // One for a failed outcome. A partial save and a user's cancel are told by the outcome alone.
    std::size_t reports;
  };
  const std::vector<Road> roads = {
      {.name = "saved",
       .mounted = true,
       .syncEnabled = true,
       .skipSync = false,
       .arrange = {},
       .outcome = Outcome::saved,
       .runtimeState = Case::unmounted,
       .lastOutcome = UnmountOutcome::clean,
       .unmountedAtSet = true,
       .mountedAfter = false,
       .scheduledAgain = false,
       .reports = 0},
      {.name = "copy back fails",
       .mounted = true,
       .syncEnabled = true,
       .skipSync = false,
       .arrange = [](Flow& f) { f.workflows.copyBackFailure = std::make_exception_ptr(SyncError::partialSave()); },
       .outcome = Outcome::partialSave,
       .runtimeState = Case::unmounted,
       .lastOutcome = UnmountOutcome::partialSave,
       .unmountedAtSet = true,
       .mountedAfter = false,
       .scheduledAgain = false,
       .reports = 0},
      {.name = "upload fails",
       .mounted = true,
       .syncEnabled = true,
       .skipSync = false,
       .arrange = [](Flow& f) { f.workflows.uploadFailure = std::make_exception_ptr(SyncError::syncFailed("x")); },
       .outcome = Outcome::failed,
       .runtimeState = Case::mounted,
       .lastOutcome = std::nullopt,
       .unmountedAtSet = false,
       .mountedAfter = true,
       .scheduledAgain = true,
       .reports = 1},
      {.name = "user cancels at the busy question",
       .mounted = true,
       .syncEnabled = true,
       .skipSync = false,
       .arrange = [](Flow& f) { f.busy->outcome = BusyVolumeOutcome::cancelled; },
       .outcome = Outcome::cancelled,
       .runtimeState = Case::mounted,
       .lastOutcome = std::nullopt,
       .unmountedAtSet = false,
       .mountedAfter = true,
       .scheduledAgain = true,
       .reports = 0},
      {.name = "skip sync",
       .mounted = true,
       .syncEnabled = true,
       .skipSync = true,
       .arrange = {},
       .outcome = Outcome::plain,
       .runtimeState = Case::unmounted,
       .lastOutcome = std::nullopt,
       .unmountedAtSet = true,
       .mountedAfter = false,
       .scheduledAgain = false,
       .reports = 0},
      {.name = "sync off",
       .mounted = true,
       .syncEnabled = false,
       .skipSync = false,
       .arrange = {},
       .outcome = Outcome::plain,
       .runtimeState = Case::unmounted,
       .lastOutcome = std::nullopt,
       .unmountedAtSet = true,
       .mountedAfter = false,
       .scheduledAgain = false,
       .reports = 0},
      {.name = "plain unmount refused, still mounted",
       .mounted = true,
       .syncEnabled = false,
       .skipSync = false,
       .arrange = [](Flow& f) { f.backend->failNextUnmount(HelperError::helperRefused("target is busy")); },
       .outcome = Outcome::failed,
       .runtimeState = Case::mounted,
       .lastOutcome = std::nullopt,
       .unmountedAtSet = false,
       .mountedAfter = true,
       .scheduledAgain = true,
       .reports = 1},
      {.name = "plain unmount fails, nothing mounted any more",
       .mounted = true,
       .syncEnabled = false,
       .skipSync = false,
       .arrange =
           [](Flow& f) {
             // Takes the path out of the table and then throws, as when the helper did the work
             // but its answer was lost. The outcome is failed, yet the runtime must follow the
             // table and say unmounted, and nothing is scheduled for a volume that is gone.
             f.backend->onUnmount = [table = f.table](const Volume& v) {
               table->remove(v.mountPath());
               throw HelperError::transportFailure("helper went away");
             };
           },
       .outcome = Outcome::failed,
       .runtimeState = Case::unmounted,
       .lastOutcome = std::nullopt,
       .unmountedAtSet = false,
       .mountedAfter = false,
       .scheduledAgain = false,
       .reports = 1},
      {.name = "not mounted",
       .mounted = false,
       .syncEnabled = true,
       .skipSync = false,
       .arrange = {},
       .outcome = Outcome::notMounted,
       .runtimeState = Case::unmounted,
       .lastOutcome = std::nullopt,
       .unmountedAtSet = false,
       .mountedAfter = false,
       .scheduledAgain = false,
       .reports = 0},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    Flow f;
    const Volume volume = f.registered("Work", road.mounted, road.syncEnabled);
    // Rows with an empty arrange hold an empty std::function, and calling one throws
    // std::bad_function_call.
    if (road.arrange) road.arrange(f);
    const UnmountVolumeOutcome outcome = runUnmount(f, volume, road.skipSync);
    EXPECT_EQ(caseName(outcome.kind), caseName(road.outcome));
    const VolumeRuntime state = f.runtime->runtime(volume.id());
    EXPECT_EQ(state.mountState.kind(), road.runtimeState);
    EXPECT_EQ(state.lastUnmountOutcome, road.lastOutcome);
    EXPECT_EQ(f.stored(volume.id())->unmountedAt.has_value(), road.unmountedAtSet);
    EXPECT_EQ(f.table->contains(volume.mountPath()), road.mountedAfter);
    // The whole string is compared, so an "unschedule" call for the same id doesn't count. Where
    // saves are to run again, exactly one call is wanted; a second would fail the row too.
    const bool scheduled = std::count(f.scheduler->calls.begin(), f.scheduler->calls.end(),
                                      "schedule " + volume.id().string()) == 1;
    EXPECT_EQ(scheduled, road.scheduledAgain);
    EXPECT_EQ(f.reporter->reports.size(), road.reports);
    EXPECT_EQ(f.claims->state(volume.id()).kind, ClaimState::Case::free);
  }
}

// Files that changed while the volume was saved kept their earlier version or were saved as they
// read: the volume is unmounted all the same, and the outcome and the runtime name them for the
// front ends (the app's sheets read the runtime).
TEST(UnmountFlowTest, APartialSaveNamesTheFilesThatChangedWhileItRead) {
  Flow f;
  const Volume volume = f.registered("Work", true);
  const ChangingFiles changing{{"growing.log"}, {"big.bin"}};
  // The changing files arrive as an error from the copy back step, but the unmount turns them into
  // a partialSave outcome that carries both lists on. folderBehind stays false, which keeps this
  // apart from a folder that missed the save.
  f.workflows.copyBackFailure = std::make_exception_ptr(SyncError::changingFiles(changing));
  const UnmountVolumeOutcome outcome = runUnmount(f, volume, false);
  EXPECT_EQ(outcome.kind, Outcome::partialSave);
  EXPECT_EQ(outcome.changing, changing);
  EXPECT_FALSE(outcome.folderBehind);
  const VolumeRuntime runtime = f.runtime->runtime(volume.id());
  EXPECT_EQ(runtime.lastUnmountOutcome, UnmountOutcome::partialSave);
  EXPECT_EQ(runtime.lastSaveChangingFiles, changing);
  EXPECT_FALSE(runtime.lastSaveFolderBehind);
  EXPECT_TRUE(f.stored(volume.id())->unmountedAt.has_value());
  EXPECT_TRUE(f.reporter->reports.empty());
}

// An unmount without a save drops what the volume held since its last save; where the markers say
// the folder is behind that save (a save never copied back, a fill never completed), the save is
// copied back into the folder before the unmount returns, so nothing older is left for the next
// mount to put over what the user then writes there. A copy back that fails is reported once and
// its markers stay; the volume is unmounted all the same.
TEST(UnmountFlowTest, AnUnmountWithoutASaveBringsABehindFolderLevelWithTheLastSave) {
  struct Road {
    std::string name;
    bool syncEnabled;
    bool skipSync;
    std::vector<std::string> markers;  // "save", "restore", "fill"
    std::exception_ptr copyBackFailure;
    // Whether the copy back was tried, not whether it worked: it is true for the failing and the
    // cancelled row as well.
    bool copiedBack;
    Outcome outcome;
    std::vector<std::string> markersAfter;
    std::string reported;  // the reported case, empty for none
  };
  const auto failed = std::make_exception_ptr(SyncError::syncFailed("disk full"));
  // A cancelled copy back keeps its markers just as a failed one does, but is not reported.
  const auto cancelled = std::make_exception_ptr(OperationCancelled());
  // A restore or fill marker calls for the copy back; a save marker alone does not. A fill marker
  // also turns the outcome into plainFillIncomplete, even when the copy back succeeds. Skipping
  // the save clears the save marker, while with saving off it stays: "save" and "restore" go in,
  // the copy back removes "restore", and "save" is left.
  const std::vector<Road> roads = {
      {"skip save, nothing behind", true, true, {"save"}, nullptr, false, Outcome::plain, {}, ""},
      {"skip save after a periodic save", true, true, {"save", "restore"}, nullptr, true, Outcome::plain, {}, ""},
      {"skip save, fill cut off", true, true, {"save", "restore", "fill"}, nullptr, true,
       Outcome::plainFillIncomplete, {}, ""},
      {"saving off, a save since the mount", false, false, {"save", "restore"}, nullptr, true, Outcome::plain,
       {"save"}, ""},
      {"saving off, nothing behind", false, false, {"save"}, nullptr, false, Outcome::plain, {"save"}, ""},
      {"copy back fails", true, true, {"restore"}, failed, true, Outcome::plain, {"restore"},
       "UnmountError.folderBehind"},
      {"copy back cancelled", true, true, {"restore", "fill"}, cancelled, true, Outcome::plainFillIncomplete,
       {"restore", "fill"}, ""},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    Flow f;
    const Volume volume = f.registered("Work", true, road.syncEnabled);
    const PendingSyncs pending(volume, {});
    // A std::map goes through its keys in sorted order (fill, restore, save), so the list of
    // markers left comes out sorted. That is why the expected list is sorted before the two are
    // compared.
    const std::map<std::string, std::filesystem::path> files{
        {"save", pending.saveURL()}, {"restore", pending.restoreURL()}, {"fill", pending.fillURL()}};
    std::filesystem::create_directories(pending.saveURL().parent_path());
    // Each stream is a temporary that closes at the end of its statement, so the file is complete
    // before the unmount looks for it. The directory has to exist first, as a stream doesn't
    // create one.
    for (const auto& marker : road.markers) std::ofstream(files.at(marker)) << "{}";
    f.workflows.restoreFolderFailure = road.copyBackFailure;

    const UnmountVolumeOutcome outcome = runUnmount(f, volume, road.skipSync);
    EXPECT_EQ(caseName(outcome.kind), caseName(road.outcome));
    // The whole record is compared, so this also shows that no upload and no ordinary copy back
    // ran.
    EXPECT_EQ(f.workflows.recorded(),
              road.copiedBack ? std::vector<std::string>{"restore folder"} : std::vector<std::string>{});
    std::vector<std::string> left;
    for (const auto& [marker, file] : files) {
      if (std::filesystem::exists(file)) left.push_back(marker);
    }
    std::vector<std::string> expected = road.markersAfter;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_FALSE(f.table->contains(volume.mountPath()));
    const VolumeRuntime state = f.runtime->runtime(volume.id());
    EXPECT_EQ(state.mountState.kind(), Case::unmounted);
    // The copy back must not leave a sync stage showing on an unmounted volume, even when it
    // failed or was cancelled.
    EXPECT_FALSE(state.syncStage.has_value());
    EXPECT_TRUE(f.stored(volume.id())->unmountedAt.has_value());
    if (road.reported.empty()) {
      EXPECT_TRUE(f.reporter->reports.empty());
    } else {
      ASSERT_EQ(f.reporter->reports.size(), 1u);
      EXPECT_EQ(caseOf(f.reporter->reports[0].error), road.reported);
      EXPECT_EQ(f.label(0), "Restoring the last save into the folder");
    }
  }
}

TEST(UnmountFlowTest, FailureReportsCarryTheQuitFlag) {
  Flow f;
  const Volume volume = f.registered("Work", true);
  f.workflows.uploadFailure = std::make_exception_ptr(SyncError::syncFailed("x"));
  // Started by hand because runUnmount goes through unmount, while quitting has its own entry
  // point that takes only the id.
  auto useCase = f.unmountUseCase();
  auto task = startOn(f.executor, [&] { return useCase.unmountForQuit(volume.id()); });
  f.executor.runUntilIdle();
  EXPECT_EQ(task.result().kind, Outcome::failed);
  ASSERT_EQ(f.reporter->reports.size(), 1u);
  EXPECT_TRUE(f.reporter->reports[0].silent);
  EXPECT_EQ(f.label(0), "Saving volume to disk before unmount");
  // The flag is wanted in two places, the report's properties and its context. A missing key or a
  // value that isn't a bool throws and so fails the test.
  EXPECT_EQ(std::get<bool>(f.reporter->reports[0].properties->at("is_quitting")), true);
  EXPECT_EQ(std::get<bool>(f.reporter->reports[0].context.value.at("app_is_quitting")), true);
  EXPECT_TRUE(f.busy->asked.empty());
}

TEST(UnmountFlowTest, UnknownVolumeDoesNothing) {
  Flow f;
  const Volume stranger(Uuid::random(), VolumeSize{16, SizeUnit::MB}, "/nowhere");
  EXPECT_EQ(runUnmount(f, stranger, false).kind, Outcome::notFound);
  EXPECT_TRUE(f.scheduler->calls.empty());
  // A volume the store doesn't know must not leave a lock file behind for an id that nothing else
  // refers to.
  EXPECT_FALSE(std::filesystem::exists(f.claims->lockFilePath(stranger.id())));
}

}  // namespace
}  // namespace tolvane::test
