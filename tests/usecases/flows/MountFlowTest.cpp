/*
 * Runs the mount use case against a fixture of fakes and checks what it leaves behind: reports,
 * runtime state, stored record, schedule and lifecycle calls, claim and mount table. A test builds
 * a Flow, registers a volume, arranges mounts, markers or failures, and only then calls runMount,
 * which drives the task on the fixture's executor and hands back its bool. The fake workflows
 * record their steps as words in one list, so the order can be compared. The busy claim is held by
 * a real second process, and the unclean ends are made of real record and marker files.
 */
#include "support/FlowFixture.h"

#include "core/errors/HelperError.h"
#include "core/errors/MountError.h"
#include "core/persistence/LatestContentState.h"
#include "core/persistence/PendingSyncMarker.h"
#include "core/persistence/SyncContainerLayout.h"

#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::test {
namespace {

using Case = MountState::Case;

// Runs the executor until nothing is left to do before the result is read. The lambda holds the
// local use case by reference, so the task has to finish before this function returns.
bool runMount(Flow& f, const Volume& volume, bool silent = false) {
  auto useCase = f.mountUseCase();
  auto task = startOn(f.executor, [&] { return useCase.mount(volume, silent); });
  f.executor.runUntilIdle();
  EXPECT_TRUE(task.isReady());
  return task.result();
}

TEST(MountFlowTest, SuccessRecordsTheMountSchedulesAndReleasesTheClaim) {
  Flow f;
  Volume volume = f.registered("Work", false);
  // The stamp goes into the store after the local copy was taken, so the mount is handed a volume
  // without it. The check on unmountedAt below therefore shows that the stored record is cleared,
  // not just the value passed in.
  f.store->update(volume.id(), [](Volume& v) { v.unmountedAt = nowTimestamp(); });
  EXPECT_TRUE(runMount(f, volume));
  EXPECT_TRUE(f.reporter->reports.empty());
  const auto saved = f.stored(volume.id());
  EXPECT_FALSE(saved->unmountedAt);
  EXPECT_TRUE(saved->mountedAt);
  EXPECT_TRUE(f.runtime->runtime(volume.id()).mountState.isMounted());
  EXPECT_EQ(f.scheduler->calls, std::vector<std::string>{"schedule " + volume.id().string()});
  EXPECT_EQ(f.lifecycle->calls, std::vector<std::string>{"mounted " + volume.id().string()});
  EXPECT_EQ(f.claims->state(volume.id()).kind, ClaimState::Case::free);
  EXPECT_FALSE(std::filesystem::exists(f.claims->lockFilePath(volume.id())));
}

// What concerns the mount point alone (its icon) begins once the tmpfs is mounted, before the
// fill, on the main executor; a fill that fails is reported as before.
TEST(MountFlowTest, TheMountPointIsReportedReadyBeforeTheFill) {
  Flow f;
  Volume volume = f.registered("Work", false);
  // The callback writes into the same list as the fake workflows. Separate lists would show that
  // both happened, but not which came first.
  f.lifecycle->onMountPointReady = [&f] { f.workflows.note("mount point ready"); };
  EXPECT_TRUE(runMount(f, volume));
  EXPECT_EQ(f.workflows.recorded(), (std::vector<std::string>{"import", "mount point ready", "fill"}));
  EXPECT_EQ(f.lifecycle->mountPointsReady, std::vector<std::string>{volume.id().string()});
  EXPECT_EQ(f.lifecycle->calls, std::vector<std::string>{"mounted " + volume.id().string()});

  Flow g;
  volume = g.registered("Work", false);
  g.workflows.fillFailure = std::make_exception_ptr(SyncError::syncFailed("copy failed"));
  EXPECT_FALSE(runMount(g, volume));
  EXPECT_EQ(g.lifecycle->mountPointsReady, std::vector<std::string>{volume.id().string()});
  EXPECT_TRUE(g.lifecycle->calls.empty());
  ASSERT_EQ(g.reporter->reports.size(), 1u);
  EXPECT_EQ(caseOf(g.reporter->reports[0].error), "SyncError.syncFailed");
  EXPECT_FALSE(g.table->contains(volume.mountPath()));

  // A mount that fails before the tmpfs is mounted reports no mount point.
  Flow h;
  volume = h.registered("Work", false);
  h.workflows.importFailure = std::make_exception_ptr(SyncError::syncFailed("import failed"));
  EXPECT_FALSE(runMount(h, volume));
  EXPECT_TRUE(h.lifecycle->mountPointsReady.empty());
}

TEST(MountFlowTest, AlreadyMountedIsMountedWithoutRestore) {
  Flow f;
  Volume volume = f.registered("Work", false);
  f.table->add(volume.mountPath());
  EXPECT_TRUE(runMount(f, volume));
  EXPECT_TRUE(f.runtime->runtime(volume.id()).mountState.isMounted());
  EXPECT_TRUE(f.workflows.recorded().empty());
  EXPECT_TRUE(f.backend->calls().empty());
  EXPECT_EQ(f.store->saveCount, 1);
  // Finding the volume mounted is no fresh mount, so nothing is scheduled. In the next test the
  // completed fill makes it one, and the schedule call follows.
  EXPECT_TRUE(f.scheduler->calls.empty());
}

// A mount killed while it filled the volume left it mounted with its fill pending: the next mount
// completes the fill before the volume counts as mounted, and records it as a fresh mount.
TEST(MountFlowTest, AlreadyMountedWithItsFillPendingCompletesTheFillFirst) {
  Flow f;
  Volume volume = f.registered("Work", false);
  f.table->add(volume.mountPath());
  // This object is not handed to the use case; the two meet only through the marker kept for the
  // volume. beginFill leaves what a killed mount would leave.
  const PendingSyncs pending(volume, {});
  pending.beginFill();
  EXPECT_TRUE(runMount(f, volume));
  EXPECT_TRUE(f.reporter->reports.empty());
  EXPECT_EQ(f.workflows.recorded(), std::vector<std::string>{"complete fill"});
  EXPECT_FALSE(pending.fillPending());
  EXPECT_TRUE(f.backend->calls().empty());
  EXPECT_TRUE(f.runtime->runtime(volume.id()).mountState.isMounted());
  EXPECT_TRUE(f.stored(volume.id())->mountedAt);
  EXPECT_EQ(f.lifecycle->calls, std::vector<std::string>{"mounted " + volume.id().string()});
  EXPECT_EQ(f.scheduler->calls, std::vector<std::string>{"schedule " + volume.id().string()});

  // A completion that fails is reported; the volume stays mounted and the marker keeps it from
  // counting as whole.
  Flow g;
  volume = g.registered("Work", false);
  g.table->add(volume.mountPath());
  const PendingSyncs again(volume, {});
  again.beginFill();
  g.workflows.completeFillFailure = std::make_exception_ptr(SyncError::syncFailed("copy failed"));
  // The answer and the runtime part ways here: the mount returns false while the runtime says
  // mounted. With no mountedAt and no schedule, no periodic save starts on a volume that is only
  // partly filled.
  EXPECT_FALSE(runMount(g, volume));
  EXPECT_TRUE(again.fillPending());
  ASSERT_EQ(g.reporter->reports.size(), 1u);
  EXPECT_EQ(caseOf(g.reporter->reports[0].error), "SyncError.syncFailed");
  EXPECT_EQ(g.runtime->runtime(volume.id()).mountState.kind(), Case::mounted);
  EXPECT_TRUE(g.table->contains(volume.mountPath()));
  EXPECT_TRUE(g.backend->calls().empty());
  EXPECT_TRUE(g.scheduler->calls.empty());
  EXPECT_FALSE(g.stored(volume.id())->mountedAt);
}

TEST(MountFlowTest, ClaimHeldByAnotherProcessRefusesWithoutTouchingAnything) {
  Flow f;
  Volume volume = f.registered("Work", false);
  // The pipe tells the parent when the claim is held. Without it the mount could run before the
  // child has claimed the volume, and would succeed.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Uses the flow's own data directory, so that both processes compete for the same claim.
    VolumeUnmountClaimStore other(f.dataDir.string(), ClaimRole::app);
    (void)other.claim(volume.id());
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // The result is kept and the child killed and reaped before the checks below, so an assertion
  // that ends the test there can't leave the child waiting in pause.
  const bool mounted = runMount(f, volume);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(mounted);
  ASSERT_EQ(f.reporter->reports.size(), 1u);
  EXPECT_EQ(caseOf(f.reporter->reports[0].error), "MountError.volumeBusy");
  EXPECT_TRUE(f.backend->calls().empty());
  // An empty history means the runtime never even showed a mount in progress: the claim is settled
  // before any state changes.
  EXPECT_TRUE(f.runtime->history[volume.id()].empty());
}

// After a mount that ended without an unmount of ours, the mount warns when something may be lost
// or mixed, and mounts anyway; a save whose copy back alone was cut off lost nothing.
TEST(MountFlowTest, UncleanEndWarnsAndMountsAnyway) {
  // The third row has both a record and a cut-off save, and expects the text about the save that
  // didn't finish: the save marker counts for more than the record.
  struct Row {
    std::string name;
    bool record;
    std::optional<PendingSyncMarker::Sync> saveMarker;
    std::optional<PendingSyncMarker::Sync> restoreMarker;
    std::optional<std::string> warning;  // a part of the text; none: no warning
  };
  const std::vector<Row> rows{
      {"a record of the last save", true, std::nullopt, std::nullopt, "changes made after that are lost"},
      {"a save cut off, no record", false, PendingSyncMarker::Sync::save, PendingSyncMarker::Sync::restore,
       "didn't finish"},
      {"a save cut off after a record", true, PendingSyncMarker::Sync::save, PendingSyncMarker::Sync::restore,
       "didn't finish"},
      {"only the copy back cut off", true, std::nullopt, PendingSyncMarker::Sync::copyBack, std::nullopt},
      {"nothing saved, nothing pending", false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Flow f;
    Volume volume = f.registered("Work", false);
    // A mountedAt with no unmountedAt is how a mount that never saw our unmount looks in the
    // store. The local copy is read again so that the mount gets the same fields.
    f.store->update(volume.id(), [](Volume& v) { v.mountedAt = nowTimestamp(); });
    volume = *f.stored(volume.id());
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (row.record) {
      JSONFileStore<LatestContentState>{}.write(
          LatestContentState(1, volume, now, LatestContentState::Source::periodic, std::nullopt, std::nullopt),
          SyncContainerLayout::latestContentStateURL(volume));
    }
    const auto container = SyncContainerLayout::containerDir(volume);
    std::filesystem::create_directories(container);
    // Kind and file are passed separately because the restore file serves two kinds: restore, next
    // to a save marker, when the save was cut off, and copyBack, alone, when only the copy into
    // the folder was.
    const auto writeMarker = [&](PendingSyncMarker::Sync sync, std::string_view file) {
      JSONFileStore<PendingSyncMarker>{}.write(
          PendingSyncMarker(Uuid::random(), volume.id(), "Work", sync, PendingSyncMarker::Trigger::unmount, now,
                            std::nullopt),
          container / file);
    };
    if (row.saveMarker) writeMarker(*row.saveMarker, SyncContainerLayout::kSavePendingFile);
    if (row.restoreMarker) writeMarker(*row.restoreMarker, SyncContainerLayout::kRestorePendingFile);
    // The mount runs silent, yet the warning must come out with silent false. The failures in
    // FailureRoads do take the flag over.
    EXPECT_TRUE(runMount(f, volume, true));
    if (!row.warning) {
      EXPECT_TRUE(f.reporter->reports.empty());
      continue;
    }
    ASSERT_EQ(f.reporter->reports.size(), 1u);
    EXPECT_EQ(caseOf(f.reporter->reports[0].error), "MountError.externalUnmountWithDataLoss");
    EXPECT_FALSE(f.reporter->reports[0].silent);
    try {
      std::rethrow_exception(f.reporter->reports[0].error);
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find(*row.warning), std::string::npos) << error.what();
    }
  }
}

// On each of these roads the mount answers false and leaves one report, a free claim, no mountedAt
// and no schedule. What differs is the reported case, the state shown, and whether and how often
// an unmount was tried.
TEST(MountFlowTest, FailureRoads) {
  struct Road {
    std::string name;
    std::function<void(Flow&)> arrange;
    std::string expectedCase;
    Case runtimeState;
    bool mountedAfter;
    std::size_t unmountCalls;
  };
  const std::vector<Road> roads = {
      {.name = "helper refuses",
       .arrange = [](Flow& f) { f.backend->failNextRemount(HelperError::helperRefused("no")); },
       .expectedCase = "MountError.helperRefused",
       .runtimeState = Case::unmounted,
       .mountedAfter = false,
       .unmountCalls = 0},
      {.name = "remote unreachable: unmounted again, plain reason",
       .arrange =
           [](Flow& f) {
             f.workflows.fillFailure = std::make_exception_ptr(SyncError::networkError());
             // With this off, the fake fill leaves the tmpfs mounted, so the one unmount counted
             // is the mount flow's own.
             f.workflows.unmountsAfterFillFailure = false;
           },
       .expectedCase = "SyncError.syncFailed",
       .runtimeState = Case::unmounted,
       .mountedAfter = false,
       .unmountCalls = 1},
      {.name = "remote unreachable and the unmount fails: its error, still mounted",
       .arrange =
           [](Flow& f) {
             f.workflows.fillFailure = std::make_exception_ptr(SyncError::networkError());
             f.workflows.unmountsAfterFillFailure = false;
             // The clean-up fails as well, so the path stays in the table, the runtime has to say
             // mounted, and MountError.mountFailed is reported in place of the fill's error.
             f.backend->failNextUnmount(HelperError::transportFailure("gone"));
           },
       .expectedCase = "MountError.mountFailed",
       .runtimeState = Case::mounted,
       .mountedAfter = true,
       .unmountCalls = 1},
      {.name = "fill fails on a full volume",
       .arrange =
           [](Flow& f) {
             f.workflows.fillFailure = std::make_exception_ptr(SyncError::syncFailed("no space"));
             // A full volume turns the fill's syncFailed into MountError.folderTooLarge, which
             // names the cause.
             f.volumeFull = true;
           },
       .expectedCase = "MountError.folderTooLarge",
       .runtimeState = Case::unmounted,
       .mountedAfter = false,
       .unmountCalls = 1},
      {.name = "import fails on a full disk: the failure as it is, no unmount",
       .arrange =
           [](Flow& f) {
             f.workflows.importFailure = std::make_exception_ptr(SyncError::syncFailed("disk full"));
             // The volume counts as full here too, but the import comes before the tmpfs is
             // mounted, so its size can't be the cause: the error passes unchanged and there is
             // nothing to unmount.
             f.volumeFull = true;
           },
       .expectedCase = "SyncError.syncFailed",
       .runtimeState = Case::unmounted,
       .mountedAfter = false,
       .unmountCalls = 0},
      {.name = "fill fails and the workflow leaves it mounted",
       .arrange =
           [](Flow& f) {
             f.workflows.fillFailure = std::make_exception_ptr(SyncError::syncFailed("x"));
             f.workflows.unmountsAfterFillFailure = false;
           },
       .expectedCase = "SyncError.syncFailed",
       .runtimeState = Case::unmounted,
       .mountedAfter = false,
       .unmountCalls = 1},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    Flow f;
    Volume volume = f.registered("Work", false);
    road.arrange(f);
    EXPECT_FALSE(runMount(f, volume, true));
    ASSERT_EQ(f.reporter->reports.size(), 1u);
    EXPECT_EQ(caseOf(f.reporter->reports[0].error), road.expectedCase);
    EXPECT_EQ(f.label(0), "Launch-mounting volume");
    EXPECT_TRUE(f.reporter->reports[0].silent);
    // State and mount table are checked apart: a runtime saying unmounted over a path still in the
    // table would hide a live mount.
    EXPECT_EQ(f.runtime->runtime(volume.id()).mountState.kind(), road.runtimeState);
    EXPECT_EQ(f.table->contains(volume.mountPath()), road.mountedAfter);
    const auto calls = f.backend->calls();
    EXPECT_EQ(static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "unmount " + volume.mountPath())),
              road.unmountCalls);
    EXPECT_TRUE(f.scheduler->calls.empty());
    EXPECT_FALSE(f.stored(volume.id())->mountedAt);
    EXPECT_EQ(f.claims->state(volume.id()).kind, ClaimState::Case::free);
  }
}

}  // namespace
}  // namespace tolvane::test
