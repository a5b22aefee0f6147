// The save and mount workflows with the installed rclone on temp trees, and a real tmpfs mounted by
// the test as the mount and unmount actions.
#include "core/errors/SyncError.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/sync/PendingSyncs.h"
#include "core/sync/RemountWithRestoreWorkflow.h"
#include "core/sync/SaveToStorageWorkflow.h"
#include "core/sync/SnapshotJournal.h"
#include "core_workflows/WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::TmpfsMounts;
using testing::treeOf;
using testing::writeFile;
using testing::writeScript;
using testing::writeTree;
using Tree = std::map<std::string, std::string>;

// Dereferenced without a check, so the literal must remain a valid UUID.
const Uuid kVolumeID = *Uuid::parse("6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B");

// Builds each test its own folder, snapshot, container and rclone wrapper below one temp
// directory. The workflows run the real rclone through the wrapper, while the mount and unmount
// actions put a tmpfs over the folder at mountPath_. The same path therefore shows the volume
// while mounted and the folder underneath once unmounted.
class WorkflowsReal : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from SetUp and keeps the test body from running, so later code may rely on
    // rclone_ holding a value.
    if (!testing::runningAsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
    rclone_ = RCloneRunner::defaultExecutable();
    if (!rclone_) GTEST_SKIP() << "rclone is not installed";
    // Probes the installed rclone directly, so the probe never shows up among the recorded verbs.
    capabilities_ = RCloneCapabilities::probe(*rclone_);
    container_ = dir_ / "sync" / ("Work-" + kVolumeID.string() + ".noindex");
    snapshot_ = container_ / "snapshot";
    mountPath_ = dir_ / "home" / "Work";
    // The wrapper appends its first argument here, then uses exec to become rclone, so the exit
    // status and output are rclone's own. Both paths stand in single quotes in the script and must
    // not contain one.
    calls_ = dir_ / "rclone-calls";
    // Records the verb of every run, then is rclone.
    wrapper_ = writeScript(dir_ / "rclone-wrapper", "printf '%s\\n' \"$1\" >> '" + calls_.string() + "'\nexec '" +
                                                        rclone_->string() + "' \"$@\"");
    writeFile(dir_ / "rclone.conf", "[elsewhere]\ntype = local\n");
  }

  [[nodiscard]] Volume volume(VolumeOptions options = {}) const {
    return Volume(kVolumeID, VolumeSize{64, SizeUnit::MB}, mountPath_.string(), std::nullopt, std::move(options));
  }
  // A "remote" that rclone reaches through its configuration file: a local-type remote.
  [[nodiscard]] VolumeOptions remoteOptions() const {
    VolumeOptions options;
    options.useRemoteStorage = true;
    // The bucket is the absolute path of a local folder, so the test can inspect the remote's
    // content directly on disk.
    options.remoteStorage = RemoteVolumeConfiguration{"s3", "elsewhere", {{"bucket", remote_().string()}}};
    return options;
  }
  [[nodiscard]] fs::path remote_() const { return dir_ / "remote"; }

  [[nodiscard]] RCloneRunner runner() const {
    return RCloneRunner(wrapper_, RCloneRunner::defaultIsPathPresent,
                        RCloneRunner::defaultLogDirectoryResolver(dir_ / "sync"), capabilities_);
  }
  [[nodiscard]] StorageTargetResolver resolver() const {
    return StorageTargetResolver([](const std::string&) { return std::map<std::string, std::string>{}; },
                                 dir_ / "rclone.conf", [this](const Volume&) { return container_; });
  }
  // The lambda reads container_ when it is called, so a test can point container_ elsewhere before
  // it runs the workflow.
  [[nodiscard]] SaveToStorageWorkflow saveWorkflow() const {
    return SaveToStorageWorkflow(runner(), {}, MountPathReplacement{}, {}, resolver(),
                                 [this](const Volume&) { return container_; });
  }
  [[nodiscard]] RemountWithRestoreWorkflow remountWorkflow() const {
    return RemountWithRestoreWorkflow(runner(), {}, resolver(), {}, [this](const Volume&) { return container_; });
  }
  // The tmpfs takes its size from this argument, not from the 64 MB that volume() declares, so a
  // test can mount one too small for its content.
  [[nodiscard]] SaveToStorageWorkflow::VolumeAction mountAction(int megabytes = 128) {
    return [this, megabytes](const Volume& v) { mounts_.mount(v.mountPath(), megabytes); };
  }
  [[nodiscard]] SaveToStorageWorkflow::VolumeAction unmountAction() {
    return [this](const Volume& v) { mounts_.unmount(v.mountPath()); };
  }

  // The verbs rclone ran with since the last look.
  [[nodiscard]] std::vector<std::string> verbs() const {
    // Deletes the record after reading it, so the next call starts afresh. A missing file means
    // that rclone did not run and gives an empty list.
    std::vector<std::string> lines;
    std::ifstream file(calls_);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    fs::remove(calls_);
    return lines;
  }

  // "absent", "present", or "failed" (present with a failure note).
  [[nodiscard]] std::string marker(std::string_view name) const {
    const fs::path file = container_ / name;
    if (!fs::exists(file)) return "absent";
    // A marker file that exists but yields no value counts as present, not as failed.
    const auto read = JSONFileStore<PendingSyncMarker>().read(file);
    return read && read->failure ? "failed" : "present";
  }
  [[nodiscard]] std::string markers() const {
    return "save=" + marker(SyncContainerLayout::kSavePendingFile) +
           " restore=" + marker(SyncContainerLayout::kRestorePendingFile);
  }
  // Plants a marker directly, so a test can start from the state an interrupted run leaves behind.
  void writeMarker(std::string_view name, PendingSyncMarker::Sync sync) const {
    JSONFileStore<PendingSyncMarker>().write(
        PendingSyncMarker(Uuid::random(), kVolumeID, "Work", sync, PendingSyncMarker::Trigger::unmount,
                          std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()), std::nullopt),
        container_ / name);
  }

  TempDir dir_;
  // Declared after dir_ and so destroyed before it, while the directories holding the mount points
  // still exist.
  TmpfsMounts mounts_;
  std::optional<fs::path> rclone_;
  RCloneCapabilities capabilities_;
  fs::path container_;
  fs::path snapshot_;
  fs::path mountPath_;
  fs::path calls_;
  fs::path wrapper_;
};

TEST_F(WorkflowsReal, MountFillsTheVolumeFromTheFolderAndSaveBringsTheChangesBack) {
  const Tree folder{{"a.txt", "folder a"}, {"sub/", ""}, {"sub/b.txt", "folder b"}, {"empty/", ""}};
  writeTree(mountPath_, folder);

  int restorePasses = 0;
  remountWorkflow().execute(volume(), mountAction(), unmountAction(), [&] { ++restorePasses; });
  EXPECT_TRUE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_EQ(treeOf(mountPath_), folder);
  EXPECT_EQ(treeOf(snapshot_), folder);
  // The first sync imports the folder into the snapshot and the second fills the mounted volume
  // from the snapshot.
  EXPECT_EQ(verbs(), (std::vector<std::string>{"sync", "sync"}));
  EXPECT_EQ(restorePasses, 1);
  EXPECT_EQ(markers(), "save=absent restore=absent");

  // One overwrite, one deletion and one new file; the deletion would survive if the save only
  // added files.
  writeFile(mountPath_ / "a.txt", "volume a");
  fs::remove(mountPath_ / "sub" / "b.txt");
  writeFile(mountPath_ / "c.txt", "new in the volume");
  // Taken before the save, because afterwards the same path shows the folder and no longer the
  // volume.
  const Tree saved = treeOf(mountPath_);

  int mirrorPasses = 0;
  saveWorkflow().execute(volume(), unmountAction(), [&] { ++mirrorPasses; });
  EXPECT_FALSE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_EQ(treeOf(mountPath_), saved);
  EXPECT_EQ(treeOf(snapshot_), saved);
  EXPECT_EQ(mirrorPasses, 1);
  EXPECT_EQ(markers(), "save=absent restore=absent");
  EXPECT_FALSE(fs::exists(SnapshotJournal(snapshot_).journalDir()));
  const auto state = JSONFileStore<LatestContentState>().read(container_ / "state.json");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->lastSyncSource(), LatestContentState::Source::unmountSave);
  EXPECT_FALSE(state->lastSyncLocation());
  EXPECT_FALSE(state->lastSyncRemote());
}

// What each outcome of a save leaves behind.
TEST_F(WorkflowsReal, SaveMarkersWhenTheContainerCannotBeCreated) {
  writeFile(dir_ / "plain-file", "");
  // A directory cannot be created below a regular file, even by root, whom permissions would not
  // stop. The failure comes before any marker is written or rclone is started.
  container_ = dir_ / "plain-file" / "container";
  EXPECT_THROW(saveWorkflow().execute(volume(), unmountAction()), fs::filesystem_error);
  EXPECT_EQ(markers(), "save=absent restore=absent");
  EXPECT_TRUE(verbs().empty());
}

TEST_F(WorkflowsReal, SaveMarkersWhenTheUploadFails) {
  // Nothing at the mount path: rclone cannot read the volume.
  bool unmounted = false;
  EXPECT_THROW(saveWorkflow().execute(volume(), [&](const Volume&) { unmounted = true; }), SyncError);
  // The volume must stay mounted when the upload fails, since unmounting a tmpfs discards the
  // content that was not saved.
  EXPECT_FALSE(unmounted);
  EXPECT_EQ(markers(), "save=failed restore=present");
  EXPECT_FALSE(fs::exists(container_ / "state.json"));
}

TEST_F(WorkflowsReal, SaveMarkersWhenTheUnmountFails) {
  mounts_.mount(mountPath_);
  writeFile(mountPath_ / "a.txt", "in memory");
  const auto busy = [](const Volume&) { throw std::runtime_error("target is busy"); };
  EXPECT_THROW(saveWorkflow().execute(volume(), busy), std::runtime_error);
  // The upload finished, so the save marker is gone and the state is recorded. The copy back to
  // the folder never ran, so the restore marker stays.
  EXPECT_EQ(markers(), "save=absent restore=present");
  EXPECT_EQ(readFile(snapshot_ / "a.txt"), "in memory");
  EXPECT_TRUE(fs::exists(container_ / "state.json"));
  EXPECT_EQ(verbs(), std::vector<std::string>{"sync"});
}

TEST_F(WorkflowsReal, ACopyBackThatFailsIsAPartialSaveAndTheNextMountRestoresTheSavedCopy) {
  // The folder lives on a file system too small for what the volume holds.
  mounts_.mount(dir_ / "home", 1);
  mounts_.mount(mountPath_);
  const Tree content{{"big.bin", std::string(3 << 20, 'x')}, {"small.txt", "small"}};
  writeTree(mountPath_, content);

  try {
    saveWorkflow().execute(volume(), unmountAction());
    FAIL() << "the copy back should have failed";
  } catch (const SyncError& error) {
    EXPECT_EQ(error.caseName(), "partialSave");
    ASSERT_TRUE(error.stderrData());
    EXPECT_NE(error.stderrData()->find("remaining disk space"), std::string::npos) << *error.stderrData();
  }
  EXPECT_FALSE(TmpfsMounts::isMountPoint(mountPath_));
  // The snapshot holds everything, so no save is pending; only the restore into the folder failed.
  // The three syncs below are one upload and two attempts at the copy back.
  EXPECT_EQ(markers(), "save=absent restore=failed");
  EXPECT_EQ(treeOf(snapshot_), content);
  // A local error is retried once.
  EXPECT_EQ(verbs(), (std::vector<std::string>{"sync", "sync", "sync"}));

  // The folder is behind the saved copy; the restore marker keeps it from replacing what was saved.
  remountWorkflow().execute(volume(), mountAction(), unmountAction());
  // With the restore marker set, the import is a copy, which leaves big.bin in the snapshot
  // although the folder lacks it. The sync then fills the volume from the snapshot.
  EXPECT_EQ(verbs(), (std::vector<std::string>{"copy", "sync"}));
  EXPECT_EQ(treeOf(mountPath_), content);
}

// The import of the folder adds only what is missing when the folder may be older than the saved
// copy: a restore is pending, or the remote is not the one the last save went to.
TEST_F(WorkflowsReal, TheImportVerbPerCase) {
  struct Case {
    std::string name;
    bool remote;
    bool restorePending;
    // An inner value of none means that the record exists but names no remote.
    std::optional<std::optional<RemoteTarget>> lastSave;  // none: no "state.json"
    std::string verb;
  };
  const RemoteTarget same{"elsewhere", remote_().string()};
  const std::vector<Case> cases{
      {"local, nothing pending", false, false, std::nullopt, "sync"},
      {"local, restore pending", false, true, std::nullopt, "copy"},
      {"remote, no record", true, false, std::nullopt, "copy"},
      {"remote, record without remote", true, false, std::optional<RemoteTarget>{}, "copy"},
      {"remote, another path", true, false, RemoteTarget{"elsewhere", "/somewhere/else"}, "copy"},
      {"remote, the same remote", true, false, same, "sync"},
      {"remote, the same remote, restore pending", true, true, same, "copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share these paths, so each starts by clearing them; the folder must already be
    // unmounted here.
    fs::remove_all(container_);
    fs::remove_all(remote_());
    fs::remove_all(mountPath_);
    const fs::path saved = c.remote ? remote_() : snapshot_;
    // One file exists on both sides with different text and one exists on each side alone, so the
    // resulting tree tells whether the import replaced the saved copy or only added to it.
    writeTree(saved, {{"a.txt", "saved a"}, {"only-saved.txt", "saved"}});
    writeTree(mountPath_, {{"a.txt", "older a"}, {"only-folder.txt", "folder"}});
    if (c.restorePending) writeMarker(SyncContainerLayout::kRestorePendingFile, PendingSyncMarker::Sync::restore);
    if (c.lastSave) {
      JSONFileStore<LatestContentState>().write(
          LatestContentState(1, volume(), {}, LatestContentState::Source::unmountSave,
                             c.remote ? std::optional(LatestContentState::SyncLocation::remote) : std::nullopt,
                             *c.lastSave),
          container_ / "state.json");
    }
    const auto options = c.remote ? remoteOptions() : VolumeOptions{};
    (void)verbs();

    remountWorkflow().execute(volume(options), mountAction(), unmountAction());
    EXPECT_EQ(verbs(), (std::vector<std::string>{c.verb, "sync"}));
    // After a sync the saved copy equals the folder, so only-saved.txt is gone. After a copy the
    // saved a.txt wins, only-saved.txt stays and only-folder.txt is added.
    const Tree expected = c.verb == "sync" ? Tree{{"a.txt", "older a"}, {"only-folder.txt", "folder"}}
                                           : Tree{{"a.txt", "saved a"}, {"only-folder.txt", "folder"},
                                                  {"only-saved.txt", "saved"}};
    EXPECT_EQ(treeOf(mountPath_), expected);
    EXPECT_EQ(treeOf(saved), expected);
    EXPECT_EQ(marker(SyncContainerLayout::kSavePendingFile), "absent");
    // Uncovers the folder again, so that the next case can delete it.
    mounts_.unmount(mountPath_);
  }
}

TEST_F(WorkflowsReal, AFolderThatIsMissingWithNothingPendingGivesAnEmptyVolume) {
  writeTree(snapshot_, {{"old.txt", "from before the folder went"}});
  // A save marker does not protect the saved copy the way a restore marker does. The missing
  // folder counts as an empty one, and old.txt disappears from the snapshot without an rclone run.
  writeMarker(SyncContainerLayout::kSavePendingFile, PendingSyncMarker::Sync::save);
  int restorePasses = 0;
  remountWorkflow().execute(volume(), mountAction(), unmountAction(), [&] { ++restorePasses; });
  EXPECT_TRUE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_TRUE(treeOf(mountPath_).empty());
  EXPECT_TRUE(treeOf(snapshot_).empty());
  EXPECT_EQ(restorePasses, 0);
  EXPECT_TRUE(verbs().empty());
  EXPECT_EQ(markers(), "save=absent restore=absent");
}

TEST_F(WorkflowsReal, AFolderThatIsMissingWithARestorePendingGetsTheSavedCopy) {
  const Tree saved{{"kept.txt", "saved before the crash"}, {"dir/", ""}, {"dir/x", "x"}};
  writeTree(snapshot_, saved);
  writeMarker(SyncContainerLayout::kRestorePendingFile, PendingSyncMarker::Sync::restore);
  remountWorkflow().execute(volume(), mountAction(), unmountAction());
  EXPECT_EQ(treeOf(mountPath_), saved);
  EXPECT_EQ(treeOf(snapshot_), saved);
  // There is no folder to import, so the only run fills the volume from the snapshot. The restore
  // marker outlives the mount, so the next import still cannot replace the saved copy.
  EXPECT_EQ(verbs(), std::vector<std::string>{"sync"});
  EXPECT_EQ(markers(), "save=absent restore=present");
}

TEST_F(WorkflowsReal, ARestoreThatFailsPartWayUnmountsTheVolumeAgain) {
  // Each file takes 600 << 10 = 614400 bytes, so the 1 MB volume has room for one but not for two,
  // and the restore fails after the mount has succeeded.
  const Tree saved{{"one.bin", std::string(600 << 10, '1')}, {"two.bin", std::string(600 << 10, '2')},
                   {"three.bin", std::string(600 << 10, '3')}};
  writeTree(snapshot_, saved);
  writeTree(mountPath_, {{"folder.txt", "the folder's own"}});
  writeMarker(SyncContainerLayout::kRestorePendingFile, PendingSyncMarker::Sync::restore);

  int unmounts = 0;
  const auto countingUnmount = [&](const Volume& v) {
    ++unmounts;
    mounts_.unmount(v.mountPath());
  };
  EXPECT_THROW(remountWorkflow().execute(volume(), mountAction(1), countingUnmount), SyncError);
  EXPECT_EQ(unmounts, 1);
  EXPECT_FALSE(TmpfsMounts::isMountPoint(mountPath_));
  // Neither the folder nor the saved copy lost anything.
  EXPECT_EQ(treeOf(mountPath_), (Tree{{"folder.txt", "the folder's own"}}));
  // The import ran before the failing restore and had already added folder.txt to the snapshot, so
  // the expected tree is the saved files plus that one.
  Tree expected = saved;
  expected["folder.txt"] = "the folder's own";
  EXPECT_EQ(treeOf(snapshot_), expected);
}

TEST_F(WorkflowsReal, ARemoteSaveRecordsTheRemoteAndTheNextMountReadsFromIt) {
  writeTree(mountPath_, {{"a.txt", "folder"}});
  const auto v = volume(remoteOptions());
  remountWorkflow().execute(v, mountAction(), unmountAction());
  // The volume is mounted at this point, so this file exists only in the tmpfs until the save
  // uploads it.
  writeFile(mountPath_ / "b.txt", "written in memory");
  // A leftover snapshot from an earlier fallback goes once the remote has the content.
  writeTree(snapshot_, {{"stale.txt", "old fallback"}});

  saveWorkflow().execute(v, unmountAction());
  const Tree expected{{"a.txt", "folder"}, {"b.txt", "written in memory"}};
  EXPECT_EQ(treeOf(remote_()), expected);
  EXPECT_EQ(treeOf(mountPath_), expected);
  EXPECT_FALSE(fs::exists(snapshot_));
  const auto state = JSONFileStore<LatestContentState>().read(container_ / "state.json");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->lastSyncLocation(), LatestContentState::SyncLocation::remote);
  // This recorded target is what the next mount compares with its own remote.
  EXPECT_EQ(state->lastSyncRemote(), (RemoteTarget{"elsewhere", remote_().string()}));
  (void)verbs();

  remountWorkflow().execute(v, mountAction(), unmountAction());
  // The recorded remote matches and no restore is pending, so the import is a full sync; a
  // different remote would have made it a copy.
  EXPECT_EQ(verbs(), (std::vector<std::string>{"sync", "sync"}));
  EXPECT_EQ(treeOf(mountPath_), expected);
}

}  // namespace
}  // namespace tolvane
