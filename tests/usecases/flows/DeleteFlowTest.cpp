/*
 * Runs both ways of deleting a volume, keeping its data or deleting its folder, and checks what
 * each leaves in the store, the runtime, the mount table and on disk. Failures before the volume
 * is forgotten keep it registered, while later ones are at most reported and the outcome stays
 * deleted. The table of roads covers the mounted and unmounted cases, and the tests after it look
 * closely at the report texts, the self bypass and the steps that follow the delete.
 */
#include "support/FlowFixture.h"

#include "core/errors/HelperError.h"
#include "core/persistence/SyncContainerLayout.h"

#include <fstream>

#include <unistd.h>

namespace tolvane::test {
namespace {

using Case = MountState::Case;

// Starts the chosen delete on the fixture's executor and drains it before returning, so the
// references held by the task stay valid. It uses EXPECT because gtest's ASSERT macros cannot be
// used in a function that returns a value.
DeleteVolumeOutcome runDelete(Flow& f, const Volume& volume, bool keepData) {
  auto useCase = f.deleteUseCase();
  auto task = startOn(f.executor, [&] {
    return keepData ? useCase.withSavedData(volume) : useCase.withFolderToDelete(volume);
  });
  f.executor.runUntilIdle();
  EXPECT_TRUE(task.isReady());
  return task.result();
}

// Every road: the outcome, what the store and the runtime keep, the folder, what ran.
TEST(DeleteFlowTest, Roads) {
  // One delete with its starting state and the state expected afterwards. Outcome and reports are
  // checked separately because a delete can succeed and still report a problem.
  struct Road {
    std::string name;
    bool keepData;
    bool mounted;
    // May be empty, in which case the loop skips it; calling an empty std::function would throw.
    std::function<void(Flow&)> arrange;
    DeleteVolumeOutcome outcome;
    bool registered;
    std::optional<Case> runtimeState;  // none: the entry was removed
    bool folderExists;
    bool mountedAfter;
    std::vector<std::string> workflowCalls;
    std::size_t reports;
    bool revealed;
  };
  // With saved data, a mounted volume runs "upload" and then "copy back", an unmounted one just
  // "restore folder". A failed upload or restore keeps the volume, since its data has not reached
  // the folder. A failed copy back comes after the unmount, so the volume is still deleted, with
  // one report and nothing revealed. Deleting the folder runs no workflow at all, and there a
  // failed unmount is what keeps the volume and its content.
  const std::vector<Road> roads = {
      {.name = "saved data",
       .keepData = true,
       .mounted = true,
       .arrange = {},
       .outcome = DeleteVolumeOutcome::deleted,
       .registered = false,
       .runtimeState = std::nullopt,
       .folderExists = true,
       .mountedAfter = false,
       .workflowCalls = {"upload", "copy back"},
       .reports = 0,
       .revealed = true},
      {.name = "saved data, not mounted: no save, no unmount",
       .keepData = true,
       .mounted = false,
       .arrange = {},
       .outcome = DeleteVolumeOutcome::deleted,
       .registered = false,
       .runtimeState = std::nullopt,
       .folderExists = true,
       .mountedAfter = false,
       .workflowCalls = {"restore folder"},
       .reports = 0,
       .revealed = true},
      {.name = "saved data, not mounted, the folder cannot be brought up to date",
       .keepData = true,
       .mounted = false,
       .arrange =
           [](Flow& f) { f.workflows.restoreFolderFailure = std::make_exception_ptr(SyncError::syncFailed("x")); },
       .outcome = DeleteVolumeOutcome::kept,
       .registered = true,
       .runtimeState = Case::unmounted,
       .folderExists = true,
       .mountedAfter = false,
       .workflowCalls = {"restore folder"},
       .reports = 1,
       .revealed = false},
      {.name = "saved data, the save fails",
       .keepData = true,
       .mounted = true,
       .arrange = [](Flow& f) { f.workflows.uploadFailure = std::make_exception_ptr(SyncError::syncFailed("x")); },
       .outcome = DeleteVolumeOutcome::kept,
       .registered = true,
       .runtimeState = Case::mounted,
       .folderExists = true,
       .mountedAfter = true,
       .workflowCalls = {"upload"},
       .reports = 1,
       .revealed = false},
      {.name = "saved data, the copy back fails",
       .keepData = true,
       .mounted = true,
       .arrange = [](Flow& f) { f.workflows.copyBackFailure = std::make_exception_ptr(SyncError::partialSave()); },
       .outcome = DeleteVolumeOutcome::deleted,
       .registered = false,
       .runtimeState = std::nullopt,
       .folderExists = true,
       .mountedAfter = false,
       .workflowCalls = {"upload", "copy back"},
       .reports = 1,
       .revealed = false},
      {.name = "folder",
       .keepData = false,
       .mounted = true,
       .arrange = {},
       .outcome = DeleteVolumeOutcome::deleted,
       .registered = false,
       .runtimeState = std::nullopt,
       .folderExists = false,
       .mountedAfter = false,
       .workflowCalls = {},
       .reports = 0,
       .revealed = false},
      {.name = "folder, not mounted",
       .keepData = false,
       .mounted = false,
       .arrange = {},
       .outcome = DeleteVolumeOutcome::deleted,
       .registered = false,
       .runtimeState = std::nullopt,
       .folderExists = false,
       .mountedAfter = false,
       .workflowCalls = {},
       .reports = 0,
       .revealed = false},
      {.name = "folder, the unmount fails: the volume and its content stay",
       .keepData = false,
       .mounted = true,
       .arrange = [](Flow& f) { f.backend->failNextUnmount(HelperError::helperRefused("target is busy")); },
       .outcome = DeleteVolumeOutcome::kept,
       .registered = true,
       .runtimeState = Case::mounted,
       .folderExists = true,
       .mountedAfter = true,
       .workflowCalls = {},
       .reports = 1,
       .revealed = false},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    Flow f;
    const Volume volume = f.registered("Work", road.mounted);
    // Stands for the user's content. The check after the delete looks for this file and not just
    // the folder, so an emptied folder would not pass as kept.
    std::ofstream(std::filesystem::path(volume.mountPath()) / "note.txt") << "keep me";
    if (road.arrange) road.arrange(f);
    EXPECT_EQ(runDelete(f, volume, road.keepData), road.outcome);
    EXPECT_EQ(f.stored(volume.id()).has_value(), road.registered);
    if (road.runtimeState) {
      EXPECT_EQ(f.runtime->runtime(volume.id()).mountState.kind(), *road.runtimeState);
      // A kept volume must not have its entry removed and written again; the state alone would not
      // show that.
      EXPECT_EQ(f.runtime->removals[volume.id()], 0);
    } else {
      // Exactly one removal, so the entry is not taken away twice on the way out.
      EXPECT_EQ(f.runtime->removals[volume.id()], 1);
    }
    EXPECT_EQ(std::filesystem::exists(std::filesystem::path(volume.mountPath()) / "note.txt"), road.folderExists);
    EXPECT_EQ(f.table->contains(volume.mountPath()), road.mountedAfter);
    // Compares the order as well as the names: "upload" has to come before "copy back".
    EXPECT_EQ(f.workflows.recorded(), road.workflowCalls);
    EXPECT_EQ(f.reporter->reports.size(), road.reports);
    // The folder is shown only when it was kept and nothing failed. After a failed copy back it
    // still exists but is not revealed.
    EXPECT_EQ(!f.revealer->revealed.empty(), road.revealed);
    // A kept volume that is still mounted saves periodically again.
    const bool scheduled = std::count(f.scheduler->calls.begin(), f.scheduler->calls.end(),
                                      "schedule " + volume.id().string()) == 1;
    // Both conditions are needed. A failed upload leaves the volume kept and mounted, so it is
    // scheduled once; a failed folder restore keeps it unmounted, so it is not scheduled.
    EXPECT_EQ(scheduled, road.outcome == DeleteVolumeOutcome::kept && road.mountedAfter);
    // On each road, failed ones included, the bypass is closed again and the volume's claim leaves
    // no lock file.
    EXPECT_TRUE(f.bypass->open.empty());
    EXPECT_FALSE(std::filesystem::exists(f.claims->lockFilePath(volume.id())));
  }
}

TEST(DeleteFlowTest, CopyBackFailureNamesTheQuarantinedSnapshot) {
  Flow f;
  const Volume volume = f.registered("Work", true);
  const auto quarantine = f.root / "recovered" / "Work";
  // The snapshot folder has to exist inside the quarantine, because the report is expected to name
  // it and not the quarantine folder around it.
  std::filesystem::create_directories(quarantine / "snapshot");
  // Sets what the lifecycle answers when it is told of the delete, so the use case learns there
  // where the saved copy went.
  f.lifecycle->deleteOutcome = SupportContainerCleanup::Outcome::quarantined(quarantine);
  // The workflow fails with a plain partialSave. The use case must report a different case of the
  // same error, partialSaveDataPreserved, which carries the path.
  f.workflows.copyBackFailure = std::make_exception_ptr(SyncError::partialSave());
  EXPECT_EQ(runDelete(f, volume, true), DeleteVolumeOutcome::deleted);
  ASSERT_EQ(f.reporter->reports.size(), 1u);
  try {
    std::rethrow_exception(f.reporter->reports[0].error);
  } catch (const SyncError& error) {
    const auto* preserved = std::get_if<SyncError::PartialSaveDataPreserved>(&error.value());
    ASSERT_NE(preserved, nullptr);
    EXPECT_EQ(preserved->recoveredPath, (quarantine / "snapshot").string());
  }
  // The label is that of the whole save before the delete, even though the step that failed was
  // the copy back.
  EXPECT_EQ(f.label(0), "Saving volume to disk before delete");
}

// Root leaves a folder another user can change where it is; when the delete moved the volume's
// saved copy aside (it never reached the folder), the report says where it went.
TEST(DeleteFlowTest, RootsRefusedFolderDeleteNamesWhereTheSavedCopyWent) {
  // Also needed for the chown below, which an ordinary user may not do.
  if (::geteuid() != 0) GTEST_SKIP() << "the rule is root's";
  // One result of the support container's clean-up and the path the report should add for it.
  struct Row {
    std::string name;
    // A function and not a value, because the recovered folder lies in a fixture that exists only
    // inside the loop.
    std::function<SupportContainerCleanup::Outcome(const std::filesystem::path& recovered)> cleanup;
    std::string savedCopy;  // below the recovered folder; empty: not named
  };
  const std::vector<Row> rows = {
      {"quarantined with its snapshot",
       [](const std::filesystem::path& recovered) {
         // With a snapshot inside, the report names "Work-1/snapshot"; the next row has none, so
         // it names "Work-2" itself.
         std::filesystem::create_directories(recovered / "Work-1" / "snapshot");
         return SupportContainerCleanup::Outcome::quarantined(recovered / "Work-1");
       },
       "Work-1/snapshot"},
      {"quarantined without a snapshot",
       [](const std::filesystem::path& recovered) {
         std::filesystem::create_directories(recovered / "Work-2");
         return SupportContainerCleanup::Outcome::quarantined(recovered / "Work-2");
       },
       "Work-2"},
      {"removed", [](const std::filesystem::path&) { return SupportContainerCleanup::Outcome::removed(); }, ""},
      {"nothing to clean",
       [](const std::filesystem::path&) { return SupportContainerCleanup::Outcome::nothingToClean(); }, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Flow f;
    const Volume volume = f.registered("Work", false);
    std::ofstream(std::filesystem::path(volume.mountPath()) / "kept.txt") << "theirs";
    // Gives the folder to a user other than root, which is what makes root refuse to delete it.
    // The file is written first, and its survival is checked at the end.
    ASSERT_EQ(::chown(volume.mountPath().c_str(), 65534, 65534), 0);
    const auto recovered = f.dataDir / "recovered";
    // Runs the row's function now, so that its folders exist before the delete looks for a
    // snapshot in them.
    f.lifecycle->deleteOutcome = row.cleanup(recovered);
    // The refusal concerns only the folder: the volume is forgotten all the same, and the refusal
    // shows up as a report.
    EXPECT_EQ(runDelete(f, volume, false), DeleteVolumeOutcome::deleted);
    ASSERT_EQ(f.reporter->reports.size(), 1u);
    EXPECT_EQ(f.label(0), "Deleting volume folder");
    std::string expected = "Did not delete \"" + volume.mountPath() + "\": \"" + volume.mountPath() +
                           "\" belongs to another user, and root deletes nothing another user can change. Delete it "
                           "yourself if you mean to.";
    // Rows without a saved copy expect the message to end after its first part, so a path that
    // does not exist is not mentioned.
    if (!row.savedCopy.empty()) {
      expected += " The volume's saved copy never reached the folder and was moved to \"" +
                  (recovered / row.savedCopy).string() + "\"; delete it as well if you mean to.";
    }
    EXPECT_EQ(f.reporter->message(0), expected);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(volume.mountPath()) / "kept.txt"));
    EXPECT_FALSE(f.stored(volume.id()).has_value());
  }
}

TEST(DeleteFlowTest, FolderDeleteOpensAndClosesTheSelfBypassAndClearsTheSelection) {
  Flow f;
  const Volume volume = f.registered("Work", true);
  EXPECT_EQ(runDelete(f, volume, false), DeleteVolumeOutcome::deleted);
  // One begin and one end, in this order and for this volume's id.
  EXPECT_EQ(f.bypass->calls,
            (std::vector<std::string>{"begin " + volume.id().string(), "end " + volume.id().string()}));
  ASSERT_EQ(f.selection->selections.size(), 1u);
  // The one recorded selection holds no id, which is how a cleared selection appears here.
  EXPECT_FALSE(f.selection->selections[0]);
  EXPECT_EQ(f.lifecycle->calls, std::vector<std::string>{"deleted " + volume.id().string()});
}

// Once the volume is forgotten the delete is done: what follows (finding the kept folder, showing
// it) cannot turn it into a failure.
TEST(DeleteFlowTest, NothingAfterTheDeleteMakesItFail) {
  // Throws a plain standard exception and not one of the program's own errors, so the use case has
  // to stop any kind.
  struct ThrowingRevealer final : FileRevealing {
    void reveal(const std::string&) override { throw std::runtime_error("no file browser"); }
  };
  struct Row {
    std::string name;
    bool throwingRevealer;
    std::string folderName;
  };
  // The first row needs a path that cannot be examined: a name of 300 characters is over the
  // 255-byte limit of common Linux file systems, so a lookup gives an error and not a plain "does
  // not exist".
  for (const Row& row :
       std::vector<Row>{{.name = "the kept folder cannot be looked at",
       .throwingRevealer = false,
       .folderName = std::string(300, 'n')},
                        {.name = "showing the kept folder fails", .throwingRevealer = true, .folderName = "Work"}}) {
    SCOPED_TRACE(row.name);
    Flow f;
    // Not mounted, so the delete goes straight to forgetting the volume.
    Volume volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, (f.root / row.folderName).string());
    // Creating the folder fails for the 300-character name, which is intended, so the error is
    // taken here instead of being thrown.
    std::error_code ignored;
    std::filesystem::create_directories(volume.mountPath(), ignored);
    // Added to the store directly, as the folder may not exist and the volume must not be mounted.
    f.store->add(volume);
    std::shared_ptr<FileRevealing> revealer = f.revealer;
    if (row.throwingRevealer) revealer = std::make_shared<ThrowingRevealer>();
    // Built by hand instead of through the fixture's deleteUseCase(), so that the revealer can be
    // replaced. The rest comes from the fixture, apart from the ejecting step, which an unmounted
    // volume does not need.
    DeleteVolumeUseCase useCase({.env = f.environment(),
                                 .save = f.workflows.functions().save,
                                 .restoreFolderIfBehind = f.workflows.functions().restoreFolderIfBehind,
                                 .ejecting = UnmountOrForceEject{},
                                 .revealer = revealer,
                                 .lifecycle = f.lifecycle,
                                 .selfBypass = f.bypass,
                                 .isMountPoint = f.mountPointTest(),
                                 .selection = f.selection,
                                 .claimStore = f.claims});
    auto task = startOn(f.executor, [&] { return useCase.withSavedData(volume); });
    f.executor.runUntilIdle();
    ASSERT_TRUE(task.isReady());
    // The result is read on the test's own thread of control, so an exception that left the task
    // would fail the test here.
    EXPECT_EQ(task.result(), DeleteVolumeOutcome::deleted);
    EXPECT_FALSE(f.stored(volume.id()).has_value());
    // Trouble after the delete is not reported either, unlike a failed copy back.
    EXPECT_TRUE(f.reporter->reports.empty());
  }
}

}  // namespace
}  // namespace tolvane::test
