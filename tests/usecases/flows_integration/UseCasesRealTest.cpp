/*
 * Runs the create, mount, unmount and delete use cases against real tmpfs mounts and real file
 * copies. A test fills a folder with folderWith, wraps it in a Volume and starts calls on bundle
 * through run, which drains the executor before it hands back the result. What happened is then
 * checked on disk, at the mount point, and in the store, runtime and reporter that flow shares
 * with the use cases. The folder is also the mount point, so one path reads the tmpfs while
 * mounted and the plain folder afterwards. DiscardRealTest adds saves made while mounted, to tell
 * the last save from later writes.
 */
#include "support/FlowFixture.h"
#include "support/RealUseCaseParts.h"

#include "core/errors/VolumeCreationError.h"
#include "core/mounting/SudoTmpfsVolumeBackend.h"
#include "core/mounting/SystemProcessRunner.h"
#include "core/sync/MountPathReplacement.h"
#include "core/sync/SaveToStorageWorkflow.h"
#include "platform/MountPointProbe.h"
#include "support/FileText.h"
#include "support/ParkedChild.h"
#include "support/ProcessRun.h"
#include "support/WorkflowTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

class UseCasesRealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp at once but TearDown still runs, so flow has to stay null here.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for tmpfs mounts";
    flow = std::make_unique<Flow>();
    collaborators = localSnapshotCollaborators(flow->dataDir);
    // By now flow exists, so it is put back to null before the skip; otherwise TearDown would go
    // on with a half-built fixture.
    if (!collaborators) {
      flow.reset();
      GTEST_SKIP() << "needs rclone";
    }
    backend = directRootBackend();
    rebuild();
  }

  void TearDown() override {
    if (!flow) return;
    // Order matters: queued work runs while the flow it uses still exists, and the mounts go
    // before flow does.
    flow->executor.runUntilIdle();
    // Every mount this test made goes, whatever happened.
    unmountEverything(mountedPaths);
    flow.reset();
  }

  // Builds the use cases from the current flow, backend and collaborators. A test that replaces a
  // collaborator calls this again, because the bundle from SetUp was built with the earlier one.
  void rebuild() {
    const UseCaseEnvironment environment{.store = flow->store,
                                         .volumeBackend = backend,
                                         .errorReporter = flow->reporter,
                                         .runtimeStore = flow->runtime,
                                         .scheduler = flow->scheduler};
    const UseCaseFactory::Options options{.telemetry = flow->telemetry,
                                          .revealer = flow->revealer,
                                          .claimStore = flow->claims,
                                          .lifecycle = flow->lifecycle};
    bundle = UseCaseFactory::build(environment, *collaborators, options, flow->executor);
  }

  template <typename MakeTask>
  auto run(MakeTask makeTask) {
    // Starts the task and drains the executor before returning, so the lambdas passed in may
    // capture a test's locals by reference.
    auto task = startOn(flow->executor, makeTask);
    flow->executor.runUntilIdle();
    EXPECT_TRUE(task.isReady());
    return task.result();
  }

  // The path goes into mountedPaths before anything is mounted on it, so teardown covers it even
  // when a create fails half-way. Keys in files must be plain file names, since only the folder
  // itself is created.
  fs::path folderWith(const std::string& name, std::map<std::string, std::string> files) {
    const fs::path folder = flow->root / name;
    fs::create_directories(folder);
    // The stream is a temporary that closes at the end of the statement, so the content is in the
    // file before the next step reads or mounts over it. The tests' own writes rely on the same
    // thing.
    for (const auto& [file, content] : files) std::ofstream(folder / file) << content;
    mountedPaths.push_back(folder.string());
    return folder;
  }

  Volume volumeAt(const fs::path& folder, std::int64_t megabytes = 16) {
    return Volume(Uuid::random(), VolumeSize{megabytes, SizeUnit::MB}, folder.string());
  }

  // One row of the road table: the final runtime and stored fields.
  void row(const std::string& useCase, const std::string& road, const Volume& volume) {
    // Only prints, asserts nothing. The nine columns are use case, road, mount state, last unmount
    // outcome, last save's byte count, stored, mountedAt, unmountedAt and whether the path is a
    // mount point now; "-" stands for a value that is not set.
    const VolumeRuntime state = flow->runtime->runtime(volume.id());
    const auto stored = flow->stored(volume.id());
    std::cout << "| " << useCase << " | " << road << " | " << state.mountState.stateName() << " | "
              << (state.lastUnmountOutcome
                      ? (*state.lastUnmountOutcome == UnmountOutcome::clean ? "clean" : "partialSave")
                      : "-")
              << " | " << (state.lastSaveByteCount ? std::to_string(*state.lastSaveByteCount) : "-") << " | "
              << (stored ? "yes" : "no") << " | " << (stored && stored->mountedAt ? "set" : "-") << " | "
              << (stored && stored->unmountedAt ? "set" : "-") << " | "
              << (MountPointProbe::isMountPoint(volume.mountPath()) ? "yes" : "no") << " |\n";
  }

  // Rethrows the recorded exception to get its type back, giving for instance
  // "VolumeCreationError.folderTooLarge". With no report at that index, at() throws inside the
  // same try, so the text of that exception is returned instead of ending the test.
  std::string reportedCase(std::size_t index) {
    try {
      std::rethrow_exception(flow->reporter->reports.at(index).error);
    } catch (const TolvaneError& error) {
      return std::string(error.typeName()) + "." + std::string(error.caseName());
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  // Null exactly when SetUp skipped before the fixture was complete.
  std::unique_ptr<Flow> flow;
  std::shared_ptr<VolumeBackend> backend;
  // Kept as a member so that a test can swap one workflow and rebuild.
  std::unique_ptr<UseCaseFactory::Collaborators> collaborators;
  UseCaseFactory::Bundle bundle;
  // Folders that may carry a mount, not ones known to be mounted.
  std::vector<std::string> mountedPaths;
};

TEST_F(UseCasesRealTest, CreateWriteUnmountMountAndDeleteBothWays) {
  const fs::path folder = folderWith("Work", {{"a.txt", "from the folder"}});
  const Volume volume = volumeAt(folder);

  run([&] { return bundle.create->create(volume); });
  ASSERT_TRUE(flow->reporter->reports.empty()) << reportedCase(0);
  EXPECT_TRUE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(test::readFile(folder / "a.txt"), "from the folder");
  row("create", "success", volume);

  // This write lands in the tmpfs, which is gone after the unmount. Reading b.txt from the same
  // path afterwards therefore proves that the save copied it into the folder.
  std::ofstream(folder / "b.txt") << "written in memory";
  const auto unmounted = run([&] { return bundle.unmount->unmount(volume, false); });
  EXPECT_EQ(caseName(unmounted.kind), "saved");
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(test::readFile(folder / "b.txt"), "written in memory");
  EXPECT_EQ(flow->runtime->runtime(volume.id()).lastUnmountOutcome, UnmountOutcome::clean);
  row("unmount", "saved", volume);

  // Mounts the stored record rather than the local volume, which does not carry what the earlier
  // steps stored, such as the mount times.
  const bool mounted = run([&] { return bundle.mount->mount(*flow->stored(volume.id()), false); });
  EXPECT_TRUE(mounted);
  ASSERT_TRUE(flow->reporter->reports.empty()) << reportedCase(0);
  EXPECT_TRUE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(test::readFile(folder / "b.txt"), "written in memory");
  row("mount", "success", volume);

  // No save runs between this write and the delete, so c.txt can only reach the folder if
  // withSavedData saves before it unmounts.
  std::ofstream(folder / "c.txt") << "last words";
  EXPECT_EQ(run([&] { return bundle.delete_->withSavedData(volume); }), DeleteVolumeOutcome::deleted);
  EXPECT_TRUE(flow->reporter->reports.empty());
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(test::readFile(folder / "c.txt"), "last words");
  // Exactly one reveal, of this folder: the earlier create, unmount and mount must not have
  // revealed anything.
  EXPECT_EQ(flow->revealer->revealed, std::vector<std::string>{folder.string()});
  row("delete", "withSavedData", volume);

  const fs::path scratch = folderWith("Scratch", {{"junk.txt", "throw away"}});
  const Volume second = volumeAt(scratch);
  run([&] { return bundle.create->create(second); });
  ASSERT_TRUE(MountPointProbe::isMountPoint(scratch.string()));
  EXPECT_EQ(run([&] { return bundle.delete_->withFolderToDelete(second); }), DeleteVolumeOutcome::deleted);
  EXPECT_FALSE(MountPointProbe::isMountPoint(scratch.string()));
  // The other way of deleting takes the folder itself, not just the mount on it.
  EXPECT_FALSE(fs::exists(scratch));
  // Covers both volumes: each way of deleting has to remove its record.
  EXPECT_TRUE(flow->store->volumes().empty());
  EXPECT_TRUE(flow->reporter->reports.empty());
  row("delete", "withFolderToDelete", second);
}

TEST_F(UseCasesRealTest, FolderLargerThanTheVolumeIsReportedAndNothingStaysMounted) {
  // 40 files of 512 KiB make 20 MiB, more than the 16 MB volume can take. The letters repeat after
  // 26 files, so part-26 is filled with 'a' again.
  std::map<std::string, std::string> files;
  for (int i = 0; i < 40; ++i)
    files["part-" + std::to_string(i)] = std::string(512 * 1024, static_cast<char>('a' + i % 26));
  const fs::path folder = folderWith("Big", files);
  const Volume volume = volumeAt(folder, 16);

  run([&] { return bundle.create->create(volume); });
  ASSERT_EQ(flow->reporter->reports.size(), 1u);
  EXPECT_EQ(reportedCase(0), "VolumeCreationError.folderTooLarge");
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  // A create refused for size leaves no record behind, and the runtime entry is removed exactly
  // once.
  EXPECT_FALSE(flow->stored(volume.id()));
  EXPECT_EQ(flow->runtime->removals[volume.id()], 1);
  // The folder's own content is untouched.
  EXPECT_EQ(test::readFile(folder / "part-3").size(), 512u * 1024u);
  row("create", "folder too large", volume);
}

TEST_F(UseCasesRealTest, RestoreFailureAfterTheMountUnmountsBeforeReporting) {
  const fs::path folder = folderWith("Fails", {{"a.txt", "keep"}});
  const Volume volume = volumeAt(folder);
  // A workflow that mounts and then fails without taking the volume down.
  collaborators->workflows.restore = [](const Volume& v, const ContentWorkflows::VolumeAction& remount,
                                        const ContentWorkflows::VolumeAction&, const std::function<void()>&,
                                        std::stop_token, const RCloneProgressSink&) {
    // This makes a real mount, so the throw that follows leaves it live and only the use case can
    // take it down.
    remount(v);
    throw SyncError::syncFailed("forced failure");
  };
  rebuild();

  run([&] { return bundle.create->create(volume); });
  ASSERT_EQ(flow->reporter->reports.size(), 1u);
  EXPECT_EQ(flow->label(0), "Restoring initial content into volume");
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(test::readFile(folder / "a.txt"), "keep");
  // Unlike the folder that is too large, a failed restore keeps the volume in the store, which is
  // what lets the mount below try it again.
  EXPECT_TRUE(flow->stored(volume.id()));
  EXPECT_TRUE(flow->runtime->runtime(volume.id()).mountState.isUnmounted());
  row("create", "restore fails after the mount", volume);

  // Cleared so that index 0 below is the report of the mount, not of the create.
  flow->reporter->reports.clear();
  EXPECT_FALSE(run([&] { return bundle.mount->mount(*flow->stored(volume.id()), false); }));
  EXPECT_EQ(flow->label(0), "Mounting volume");
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_TRUE(flow->runtime->runtime(volume.id()).mountState.isUnmounted());
  row("mount", "restore fails after the mount", volume);
}

TEST_F(UseCasesRealTest, ClaimHeldByAnotherProcessLeavesTheVolumeAlone) {
  const fs::path folder = folderWith("Claimed", {{"a.txt", "x"}});
  const Volume volume = volumeAt(folder);
  run([&] { return bundle.create->create(volume); });
  ASSERT_TRUE(MountPointProbe::isMountPoint(folder.string()));
  {
    const std::string dataDir = flow->dataDir.string();
    // The claim has to be held by a process other than this one. The store is static so that it
    // outlives the lambda and the claim stays held while the child is parked.
    test::ParkedChild holder([dataDir, id = volume.id()] {
      static VolumeUnmountClaimStore other(dataDir, ClaimRole::app);
      (void)other.claim(id);
    });
    const auto outcome = run([&] { return bundle.unmount->unmount(volume, false); });
    EXPECT_EQ(caseName(outcome.kind), "claimedByOther");
    ASSERT_TRUE(outcome.holder);
    EXPECT_EQ(outcome.holder->role, ClaimRole::app);
    row("unmount", "claimed by another process", volume);
    // Tried with the delete that would remove the folder, since that would lose the most: the
    // mount and the file in it must both survive.
    EXPECT_EQ(run([&] { return bundle.delete_->withFolderToDelete(volume); }), DeleteVolumeOutcome::claimedByOther);
    EXPECT_TRUE(MountPointProbe::isMountPoint(folder.string()));
    EXPECT_TRUE(fs::exists(folder / "a.txt"));
    row("delete", "claimed by another process", volume);
  }
  EXPECT_TRUE(flow->reporter->reports.empty());
  // The child is gone once the block ends, so the same volume can be claimed now. Passing true
  // skips the save, which gives "plain" instead of "saved".
  EXPECT_EQ(caseName(run([&] { return bundle.unmount->unmount(volume, true); }).kind), "plain");
  row("unmount", "skipSync after the claim was let go", volume);
}

TEST_F(UseCasesRealTest, BusyHolderIsDetachedAfterTheSave) {
  const fs::path folder = folderWith("Busy", {{"a.txt", "x"}});
  const Volume volume = volumeAt(folder);
  run([&] { return bundle.create->create(volume); });
  ASSERT_TRUE(MountPointProbe::isMountPoint(folder.string()));
  std::ofstream(folder / "fresh.txt") << "saved before the detach";
  {
    // A working directory inside the mount keeps a plain umount from succeeding. The child must
    // start after the create, or it would hold the folder beneath the tmpfs. The "!" is there
    // because a cast to void alone does not silence the unused result warning in GCC.
    test::ParkedChild holder([path = folder.string()] { (void)!::chdir(path.c_str()); });
    const auto outcome = run([&] { return bundle.unmount->unmount(volume, false); });
    EXPECT_EQ(caseName(outcome.kind), "saved");
    // Checked while the child is still parked, so the volume was detached despite its holder and
    // not because the holder left.
    EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
    EXPECT_EQ(test::readFile(folder / "fresh.txt"), "saved before the detach");
    row("unmount", "busy holder, saved then detached", volume);
  }
  EXPECT_TRUE(flow->reporter->reports.empty()) << reportedCase(0);
}

// Saves while mounted (the app's periodic ones) leave the folder behind the saved copy until an
// unmount copies it back. An unmount without a save (a discard) copies that last save back before it
// returns: the folder holds the last save and no marker is left, so what the user then writes into
// the plain folder is what the next mount takes.
class DiscardRealTest : public UseCasesRealTest {
 protected:
  // What the app's periodic save does while the volume is mounted.
  void periodicSave(const Volume& volume) {
    // Goes straight to the save workflow, past the bundle, so the volume stays mounted. The volume
    // is read from the store, so create must have run first.
    const StorageTargetResolver targets([](const std::string&) { return std::map<std::string, std::string>{}; },
                                        flow->dataDir / "rclone.conf");
    const SaveToStorageWorkflow saving(collaborators->rcloneRunner, {}, MountPathReplacement{}, {}, targets);
    (void)saving.upload(*flow->stored(volume.id()), PendingSyncMarker::Trigger::periodic);
  }
  std::string discard(const Volume& volume) {
    // True asks for the unmount without a save, which the tests expect to come back as "plain".
    return std::string(caseName(run([&] { return bundle.unmount->unmount(volume, true); }).kind));
  }
  bool mount(const Volume& volume) {
    return run([&] { return bundle.mount->mount(*flow->stored(volume.id()), false); });
  }
  // The markers left in the volume's support container.
  std::vector<std::string> markers(const Volume& volume) {
    // The order is fixed, so comparing with {"restore"} also proves that no save or fill marker is
    // left.
    const PendingSyncs pending(volume, {});
    std::vector<std::string> left;
    if (pending.savePending()) left.emplace_back("save");
    if (pending.restorePending()) left.emplace_back("restore");
    if (pending.fillPending()) left.emplace_back("fill");
    return left;
  }
};

TEST_F(DiscardRealTest, FolderEditsAfterADiscardAreWhatTheNextMountTakes) {
  const fs::path folder = folderWith("Notes", {{"a.txt", "first"}, {"b.txt", "kept"}});
  const Volume volume = volumeAt(folder);
  run([&] { return bundle.create->create(volume); });
  ASSERT_TRUE(MountPointProbe::isMountPoint(folder.string()));
  std::ofstream(folder / "a.txt") << "saved periodically";
  periodicSave(volume);
  // Taken through the mount right after the save, so it is the content the discard has to bring
  // back.
  const auto lastSave = test::treeOf(folder);
  // One changed file and one added file: the discard must undo the first and leave no trace of the
  // second. For a.txt the content goes from "saved periodically" to "never saved" and back.
  std::ofstream(folder / "a.txt") << "never saved";
  std::ofstream(folder / "gone.txt") << "never saved";

  EXPECT_EQ(discard(volume), "plain");
  ASSERT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(test::treeOf(folder), lastSave);
  EXPECT_TRUE(markers(volume).empty());

  std::ofstream(folder / "a.txt") << "edited in the folder";
  std::ofstream(folder / "new.txt") << "new in the folder";
  // With no marker left the folder is the source of the next mount, so these edits must show up in
  // the volume unchanged.
  const auto edited = test::treeOf(folder);
  EXPECT_TRUE(mount(volume));
  ASSERT_TRUE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(test::treeOf(folder), edited);

  EXPECT_EQ(caseName(run([&] { return bundle.unmount->unmount(volume, false); }).kind), "saved");
  EXPECT_EQ(test::treeOf(folder), edited);
  EXPECT_TRUE(flow->reporter->reports.empty()) << reportedCase(0);
}

// The road the restore marker was made for: saves while mounted, then a discard. The last save is
// what the folder holds at once and what the next mount shows; what followed it is gone.
TEST_F(DiscardRealTest, ADiscardAfterSavesWhileMountedLeavesAndMountsTheLastSave) {
  const fs::path folder = folderWith("Notes", {{"a.txt", "first"}, {"b.txt", "will be deleted"}});
  const Volume volume = volumeAt(folder);
  run([&] { return bundle.create->create(volume); });
  ASSERT_TRUE(MountPointProbe::isMountPoint(folder.string()));

  std::ofstream(folder / "a.txt") << "second";
  periodicSave(volume);
  std::ofstream(folder / "a.txt") << "third";
  // The folder has held b.txt since before the create. After the discard it must be gone there
  // too, so the copy back has to carry deletions: a.txt is "third", c.txt is "new" and b.txt is
  // absent.
  fs::remove(folder / "b.txt");
  std::ofstream(folder / "c.txt") << "new";
  periodicSave(volume);
  const auto lastSave = test::treeOf(folder);
  std::ofstream(folder / "a.txt") << "never saved";

  EXPECT_EQ(discard(volume), "plain");
  ASSERT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(test::treeOf(folder), lastSave);
  EXPECT_TRUE(mount(volume));
  ASSERT_TRUE(flow->reporter->reports.empty()) << reportedCase(0);
  EXPECT_EQ(test::treeOf(folder), lastSave);

  EXPECT_EQ(caseName(run([&] { return bundle.unmount->unmount(volume, false); }).kind), "saved");
  EXPECT_EQ(test::treeOf(folder), lastSave);
}

// The copy back fails (a file in the folder that nothing may replace): the discard says so once,
// the volume is unmounted all the same, the folder keeps its older content, and the markers stay,
// so the next mount still restores the last save.
TEST_F(DiscardRealTest, ACopyBackThatFailsIsReportedAndTheNextMountStillRestoresTheLastSave) {
  const fs::path folder = folderWith("Notes", {{"a.txt", "first"}});
  const Volume volume = volumeAt(folder);
  // An immutable file cannot be replaced even by root. The flag is set before the create because,
  // once mounted, the same path names the copy in the tmpfs.
  ASSERT_EQ(test::runProcess({"/usr/bin/chattr", "+i", (folder / "a.txt").string()}, {}).status, 0);
  // Clears the flag even when an ASSERT leaves the test early; an immutable file could not be
  // removed with its folder.
  struct Unlock {
    fs::path file;
    ~Unlock() { (void)test::runProcess({"/usr/bin/chattr", "-i", file.string()}, {}); }
  } unlock{folder / "a.txt"};
  run([&] { return bundle.create->create(volume); });
  ASSERT_TRUE(MountPointProbe::isMountPoint(folder.string()));
  std::ofstream(folder / "a.txt") << "saved periodically";
  periodicSave(volume);
  const auto lastSave = test::treeOf(folder);

  EXPECT_EQ(discard(volume), "plain");
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  ASSERT_EQ(flow->reporter->reports.size(), 1u);
  EXPECT_EQ(reportedCase(0), "UnmountError.folderBehind");
  EXPECT_EQ(test::readFile(folder / "a.txt"), "first");
  // The restore marker is what tells the next mount that the folder is behind the saved copy.
  EXPECT_EQ(markers(volume), std::vector<std::string>{"restore"});

  ASSERT_EQ(test::runProcess({"/usr/bin/chattr", "-i", (folder / "a.txt").string()}, {}).status, 0);
  EXPECT_TRUE(mount(volume));
  // The folder still held "first" before this mount, so "saved periodically" can only have come
  // from the saved copy.
  EXPECT_EQ(test::treeOf(folder), lastSave);
}

}  // namespace
}  // namespace tolvane::test
