#include "support/FlowFixture.h"

#include "core/errors/HelperError.h"
#include "core/errors/UnmountError.h"
#include "core/persistence/SyncContainerLayout.h"

#include <fstream>

namespace tolvane::test {
namespace {

using Case = MountState::Case;
using Outcome = UnmountVolumeOutcome::Case;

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
    std::optional<UnmountOutcome> lastOutcome;
    bool unmountedAtSet;
    bool mountedAfter;
    bool scheduledAgain;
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
    if (road.arrange) road.arrange(f);
    const UnmountVolumeOutcome outcome = runUnmount(f, volume, road.skipSync);
    EXPECT_EQ(caseName(outcome.kind), caseName(road.outcome));
    const VolumeRuntime state = f.runtime->runtime(volume.id());
    EXPECT_EQ(state.mountState.kind(), road.runtimeState);
    EXPECT_EQ(state.lastUnmountOutcome, road.lastOutcome);
    EXPECT_EQ(f.stored(volume.id())->unmountedAt.has_value(), road.unmountedAtSet);
    EXPECT_EQ(f.table->contains(volume.mountPath()), road.mountedAfter);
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

TEST(UnmountFlowTest, SkipSyncDiscardsThePendingMarkers) {
  Flow f;
  const Volume volume = f.registered("Work", true);
  const auto marker = SyncContainerLayout::savePendingURL(volume);
  std::filesystem::create_directories(marker.parent_path());
  std::ofstream(marker) << "{}";
  EXPECT_EQ(runUnmount(f, volume, true).kind, Outcome::plain);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A volume whose fill was cut off never held the whole saved copy: a skip-save unmount leaves the
// markers that make the next mount restore from the saved copy, and its outcome says so.
TEST(UnmountFlowTest, SkipSyncOfAVolumeWhoseFillIsPendingKeepsTheMarkersAndSaysSo) {
  Flow f;
  const Volume volume = f.registered("Work", true);
  const PendingSyncs pending(volume, {});
  pending.beginFill();
  for (const auto& file : {pending.saveURL(), pending.restoreURL()}) std::ofstream(file) << "{}";
  EXPECT_EQ(runUnmount(f, volume, true).kind, Outcome::plainFillIncomplete);
  EXPECT_TRUE(pending.fillPending());
  EXPECT_TRUE(pending.savePending());
  EXPECT_TRUE(pending.restorePending());
  EXPECT_FALSE(f.table->contains(volume.mountPath()));
  EXPECT_EQ(f.runtime->runtime(volume.id()).mountState.kind(), Case::unmounted);
  EXPECT_TRUE(f.workflows.recorded().empty());
}

TEST(UnmountFlowTest, FailureReportsCarryTheQuitFlag) {
  Flow f;
  const Volume volume = f.registered("Work", true);
  f.workflows.uploadFailure = std::make_exception_ptr(SyncError::syncFailed("x"));
  auto useCase = f.unmountUseCase();
  auto task = startOn(f.executor, [&] { return useCase.unmountForQuit(volume.id()); });
  f.executor.runUntilIdle();
  EXPECT_EQ(task.result().kind, Outcome::failed);
  ASSERT_EQ(f.reporter->reports.size(), 1u);
  EXPECT_TRUE(f.reporter->reports[0].silent);
  EXPECT_EQ(f.label(0), "Saving volume to disk before unmount");
  EXPECT_EQ(std::get<bool>(f.reporter->reports[0].properties->at("is_quitting")), true);
  EXPECT_EQ(std::get<bool>(f.reporter->reports[0].context.value.at("app_is_quitting")), true);
  EXPECT_TRUE(f.busy->asked.empty());
}

TEST(UnmountFlowTest, UnknownVolumeDoesNothing) {
  Flow f;
  const Volume stranger(Uuid::random(), VolumeSize{16, SizeUnit::MB}, "/nowhere");
  EXPECT_EQ(runUnmount(f, stranger, false).kind, Outcome::notFound);
  EXPECT_TRUE(f.scheduler->calls.empty());
  EXPECT_FALSE(std::filesystem::exists(f.claims->lockFilePath(stranger.id())));
}

}  // namespace
}  // namespace tolvane::test
