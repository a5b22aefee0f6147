/*
 * Runs the create use case against the flow fixture's doubles and checks what each ending leaves
 * behind. A create passes the name and path checks, the import, the backend's create and the fill,
 * and the point where it fails decides whether the volume stays registered, whether it is
 * unmounted and which error is reported. The tests arrange failures on the fixture first, run the
 * task until the executor is idle, and then read the recorded calls, the store, the mount table
 * and the runtime.
 */
#include "support/FlowFixture.h"

#include "core/errors/HelperError.h"
#include "core/errors/VolumeCreationError.h"
#include "core/persistence/SyncContainerLayout.h"

#include <fstream>

namespace tolvane::test {
namespace {

using Case = MountState::Case;

class CreateFlow : public Flow {
 public:
  // Builds the value only: nothing is registered and no folder is made here, so tests can still
  // change the volume or prepare its support container before run().
  Volume newVolume(const std::string& name) {
    return Volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, (root / name).string());
  }
  void run(const Volume& volume) {
    // The use case and the volume are used by reference in the task, so both must live until the
    // executor has gone idle.
    auto useCase = createUseCase();
    auto task = startOn(executor, [&] { return useCase.create(volume); });
    executor.runUntilIdle();
    // A task still waiting here would mean that a step was never resumed. ASSERT leaves just this
    // helper, so the caller's own checks still run.
    ASSERT_TRUE(task.isReady());
    task.result();
  }
  bool hasRuntime(const Uuid& id) { return runtime->removals[id] == 0 && !runtime->history[id].empty(); }
};

TEST(CreateFlowTest, SuccessRegistersMountsSelectsSchedulesAndSendsTheEvent) {
  CreateFlow f;
  const Volume volume = f.newVolume("Fresh");
  f.run(volume);

  EXPECT_TRUE(f.reporter->reports.empty());
  const auto saved = f.stored(volume.id());
  ASSERT_TRUE(saved);
  // Registration alone is not enough: the stored record must also carry the bookmark and the mount
  // time.
  EXPECT_TRUE(saved->mountPathBookmark.has_value());
  EXPECT_TRUE(saved->mountedAt.has_value());
  EXPECT_TRUE(f.table->contains(volume.mountPath()));
  EXPECT_TRUE(f.runtime->runtime(volume.id()).mountState.isMounted());
  // Exactly one backend call, so a successful create neither retries nor unmounts.
  EXPECT_EQ(f.backend->calls(), std::vector<std::string>{"create " + volume.mountPath()});
  // The order matters here: the lifecycle hears of the creation before it hears of the mount.
  EXPECT_EQ(f.lifecycle->calls, (std::vector<std::string>{"created " + volume.id().string(), "mounted " + volume.id().string()}));
  EXPECT_EQ(f.scheduler->calls, std::vector<std::string>{"schedule " + volume.id().string()});
  ASSERT_EQ(f.selection->selections.size(), 1u);
  EXPECT_EQ(f.selection->selections[0], volume.id());
  ASSERT_EQ(f.telemetry->events.size(), 1u);
  EXPECT_EQ(f.telemetry->events[0].nameOrError, "volume_created");
  EXPECT_EQ(std::get<std::string>(f.telemetry->events[0].properties->at("volume_name")), "Fresh");
  EXPECT_TRUE(std::filesystem::exists(SyncContainerLayout::latestContentStateURL(volume)));
}

// Every road, with the runtime it leaves and what the store holds.
TEST(CreateFlowTest, FailureRoads) {
  // One failing create. The fields after `arrange` are the expected result, and mountedAfter is
  // separate from registered because a volume may stay registered with or without its mount.
  struct Road {
    std::string name;
    std::function<void(CreateFlow&, Volume&)> arrange;
    std::string expectedLabel;
    std::string expectedCase;  // typeName.caseName of the reported error
    bool registered;
    std::optional<Case> runtimeState;  // none: no runtime entry left
    bool mountedAfter;
    std::vector<std::string> backendCalls;  // with "P" for the mount path
  };
  const std::vector<Road> roads = {
      {.name = "name taken",
       .arrange =
           [](CreateFlow& t, Volume& v) {
             // The names differ only in case, so this road also shows that the check for a taken
             // name ignores case.
             t.registered("other", false);
             v.customName = "OTHER";
           },
       .expectedLabel = "Creating Tolvane",
       .expectedCase = "VolumeCreationError.nameAlreadyExists",
       .registered = false,
       .runtimeState = std::nullopt,
       .mountedAfter = false,
       .backendCalls = {}},
      {.name = "duplicate path",
       .arrange =
           [](CreateFlow& t, Volume& v) {
             // The twin has its own id and its own name, so the shared mount path is the only
             // clash left to refuse.
             Volume twin(Uuid::random(), VolumeSize{16, SizeUnit::MB}, v.mountPath(), std::string("Twin"));
             t.store->add(twin);
           },
       .expectedLabel = "Creating Tolvane",
       .expectedCase = "VolumeCreationError.invalidPath",
       .registered = false,
       .runtimeState = std::nullopt,
       .mountedAfter = false,
       .backendCalls = {}},
      {.name = "helper refuses the mount",
       .arrange = [](CreateFlow& t, Volume&) { t.backend->failNextCreate(HelperError::helperRefused("no")); },
       .expectedLabel = "Creating Tolvane",
       .expectedCase = "VolumeCreationError.helperRefused",
       .registered = false,
       .runtimeState = std::nullopt,
       .mountedAfter = false,
       .backendCalls = {"create P"}},
      {.name = "import fails on a full disk: an ordinary failure, nothing unmounted",
       .arrange =
           [](CreateFlow& t, Volume&) {
             // The import runs before the backend's create, which is why no backend call is
             // expected. The volume is set to full as well, to show that a full volume turns only
             // a fill failure, not an import failure, into folderTooLarge.
             t.workflows.importFailure = std::make_exception_ptr(SyncError::syncFailed("disk full"));
             t.volumeFull = true;
           },
       .expectedLabel = "Creating Tolvane",
       .expectedCase = "SyncError.syncFailed",
       .registered = false,
       .runtimeState = std::nullopt,
       .mountedAfter = false,
       .backendCalls = {}},
      {.name = "fill fails on a full volume",
       .arrange =
           [](CreateFlow& t, Volume&) {
             // The error itself is a plain syncFailed; the full volume makes the use case report
             // folderTooLarge. The volume is then unmounted and not kept, unlike after other fill
             // failures.
             t.workflows.fillFailure = std::make_exception_ptr(SyncError::syncFailed("no space"));
             t.volumeFull = true;
           },
       .expectedLabel = "Creating Tolvane",
       .expectedCase = "VolumeCreationError.folderTooLarge",
       .registered = false,
       .runtimeState = std::nullopt,
       .mountedAfter = false,
       .backendCalls = {"create P", "unmount P"}},
      {.name = "fill refused up front for a file larger than the volume, which stays empty",
       .arrange =
           [](CreateFlow& t, Volume&) {
             // volumeFull stays false here, so the cause has to be found in the sync output passed
             // as the third argument.
             t.workflows.fillFailure = std::make_exception_ptr(SyncError::syncFailed(
                 "Sync failed", 1,
                 std::string("{\"level\":\"error\",\"msg\":\"Failed to copy: preallocate: file too big for remaining "
                             "disk space\",\"object\":\"f.bin\"}\n")));
           },
       .expectedLabel = "Creating Tolvane",
       .expectedCase = "VolumeCreationError.folderTooLarge",
       .registered = false,
       .runtimeState = std::nullopt,
       .mountedAfter = false,
       .backendCalls = {"create P", "unmount P"}},
      {.name = "fill fails otherwise: unmounted again, kept registered",
       .arrange = [](CreateFlow& t,
                     Volume&) { t.workflows.fillFailure = std::make_exception_ptr(SyncError::syncFailed("x")); },
       .expectedLabel = "Restoring initial content into volume",
       .expectedCase = "SyncError.syncFailed",
       .registered = true,
       .runtimeState = Case::unmounted,
       .mountedAfter = false,
       .backendCalls = {"create P", "unmount P"}},
      {.name = "fill fails and the workflow leaves the volume mounted: the use case unmounts it",
       .arrange =
           [](CreateFlow& t, Volume&) {
             // With the workflow's own unmount switched off, the single "unmount P" below must
             // come from the use case. The previous road expects the same one call, so the volume
             // is not unmounted twice when the workflow has done it.
             t.workflows.fillFailure = std::make_exception_ptr(SyncError::networkError());
             t.workflows.unmountsAfterFillFailure = false;
           },
       .expectedLabel = "Restoring initial content into volume",
       .expectedCase = "SyncError.networkError",
       .registered = true,
       .runtimeState = Case::unmounted,
       .mountedAfter = false,
       .backendCalls = {"create P", "unmount P"}},
      {.name = "fill fails and the unmount fails too: registered and shown mounted",
       .arrange =
           [](CreateFlow& t, Volume&) {
             // Two refusals are queued because two unmounts are tried, first the workflow's and
             // then the use case's. With just one queued, the second attempt would succeed and the
             // volume would end unmounted.
             t.workflows.fillFailure = std::make_exception_ptr(SyncError::syncFailed("x"));
             t.backend->failNextUnmount(HelperError::helperRefused("busy"));
             t.backend->failNextUnmount(HelperError::helperRefused("busy"));
           },
       .expectedLabel = "Restoring initial content into volume",
       .expectedCase = "SyncError.syncFailed",
       .registered = true,
       .runtimeState = Case::mounted,
       .mountedAfter = true,
       .backendCalls = {"create P", "unmount P", "unmount P"}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    // A fresh fixture for each road, since queued failures and recorded calls would otherwise
    // carry over into the next.
    CreateFlow f;
    Volume volume = f.newVolume("Folder");
    // Must come before the run, and takes the volume by non-const reference because the first road
    // changes its name.
    road.arrange(f, volume);
    f.run(volume);

    // Later checks index reports[0], so a missing report has to stop the test here. More than one
    // is wrong too: a failed clean-up adds no second report.
    ASSERT_EQ(f.reporter->reports.size(), 1u);
    EXPECT_EQ(f.label(0), road.expectedLabel);
    // The report holds an exception pointer, so it is thrown again to reach the error's type and
    // case. An error of another type escapes the catch and fails the test.
    try {
      std::rethrow_exception(f.reporter->reports[0].error);
    } catch (const TolvaneError& error) {
      EXPECT_EQ(std::string(error.typeName()) + "." + std::string(error.caseName()), road.expectedCase);
    }
    EXPECT_EQ(f.stored(volume.id()).has_value(), road.registered);
    if (road.runtimeState) {
      EXPECT_EQ(f.runtime->runtime(volume.id()).mountState.kind(), *road.runtimeState);
    } else {
      // Passes when the entry was removed or when none was ever written. Never written gives 0 + 1
      // = 1, written and removed once gives 1 + 0 = 1, but written and left behind gives 0 + 0 = 0
      // and fails.
      EXPECT_GE(f.runtime->removals[volume.id()] + (f.runtime->history[volume.id()].empty() ? 1 : 0), 1);
    }
    if (road.registered && !road.mountedAfter) {
      EXPECT_TRUE(f.stored(volume.id())->unmountedAt.has_value());
    }
    EXPECT_EQ(f.table->contains(volume.mountPath()), road.mountedAfter);
    std::vector<std::string> expectedCalls;
    // Swaps the final "P" for the real path, which is known only once the fixture exists: in
    // "create P", of size 8, the character at index 7 is replaced. The loop copies each string
    // because the road is const.
    for (std::string call : road.backendCalls) expectedCalls.push_back(call.replace(call.size() - 1, 1, volume.mountPath()));
    EXPECT_EQ(f.backend->calls(), expectedCalls);
    // Holds on each road, even the last one, where the volume stays mounted: a failed create sends
    // no event and schedules no saves.
    EXPECT_TRUE(f.telemetry->events.empty());
    EXPECT_TRUE(f.scheduler->calls.empty());
  }
}

TEST(CreateFlowTest, FolderTooLargeCountsTheSnapshotAndTheVolumeSize) {
  CreateFlow f;
  Volume volume = f.newVolume("Big");
  const auto snapshot = SyncContainerLayout::latestContentSnapshotPath(volume);
  std::filesystem::create_directories(snapshot);
  // The only file in the snapshot, so the folder size in the report must be exactly its 5000
  // bytes.
  std::ofstream(snapshot / "blob") << std::string(5000, 'x');
  f.workflows.fillFailure = std::make_exception_ptr(SyncError::syncFailed("no space"));
  f.volumeFull = true;
  f.run(volume);
  ASSERT_EQ(f.reporter->reports.size(), 1u);
  try {
    std::rethrow_exception(f.reporter->reports[0].error);
  } catch (const VolumeCreationError& error) {
    const auto* tooLarge = std::get_if<VolumeCreationError::FolderTooLarge>(&error.value());
    ASSERT_NE(tooLarge, nullptr);
    EXPECT_EQ(tooLarge->folderBytes, 5000);
    // newVolume asks for 16 MB, and the capacity counts in binary units: 16 * 1,048,576 =
    // 16,777,216 bytes.
    EXPECT_EQ(tooLarge->capacity, 16 * 1'048'576);
    EXPECT_EQ(tooLarge->path, volume.mountPath());
  }
}

// The fill's clean-up takes down only a volume of ours: when what sits at the path after the create
// is some other file system, it is left alone, and the volume counts as not mounted.
TEST(CreateFlowTest, AFailedFillLeavesAMountThatIsNotOursAlone) {
  CreateFlow f;
  Volume volume = f.newVolume("Shared");
  // Puts the foreign mount there during the create. Any earlier and the path check would refuse
  // the volume before the fill could fail.
  f.backend->onCreate = [&f](const Volume& v) { f.foreignMounts->add(v.mountPath()); };
  f.workflows.fillFailure = std::make_exception_ptr(SyncError::syncFailed("x"));
  // Leaves the clean-up to the use case, whose check of what is mounted is the one under test.
  f.workflows.unmountsAfterFillFailure = false;
  f.run(volume);

  // No unmount follows the create, so the foreign mount was not touched.
  EXPECT_EQ(f.backend->calls(), std::vector<std::string>{"create " + volume.mountPath()});
  EXPECT_TRUE(f.foreignMounts->contains(volume.mountPath()));
  ASSERT_EQ(f.reporter->reports.size(), 1u);
  EXPECT_EQ(f.label(0), "Restoring initial content into volume");
  EXPECT_EQ(f.runtime->runtime(volume.id()).mountState.kind(), Case::unmounted);
}

// A failed create takes its support container away, unless something is mounted over the folder.
TEST(CreateFlowTest, AFailedCreateKeepsTheSupportContainerWhileTheFolderIsAMountPoint) {
  for (const bool mountedOver : {false, true}) {
    SCOPED_TRACE(mountedOver ? "something mounted over the folder" : "a plain folder");
    CreateFlow f;
    Volume volume = f.newVolume("Kept");
    const auto snapshot = SyncContainerLayout::latestContentSnapshotPath(volume);
    std::filesystem::create_directories(snapshot);
    // Over the folder, the path check refuses it; else the helper does.
    if (mountedOver) f.foreignMounts->add(volume.mountPath());
    // Queued in both cases, but with a mount over the folder the create is refused before it
    // reaches the backend.
    f.backend->failNextCreate(HelperError::helperRefused("no"));
    f.run(volume);

    ASSERT_EQ(f.reporter->reports.size(), 1u);
    EXPECT_FALSE(f.stored(volume.id()).has_value());
    // The snapshot survives exactly when something was mounted over the folder.
    EXPECT_EQ(std::filesystem::exists(snapshot), mountedOver);
  }
}

}  // namespace
}  // namespace tolvane::test
