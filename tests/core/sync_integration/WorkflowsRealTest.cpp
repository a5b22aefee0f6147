// The save and mount workflows with the installed rclone on temp trees, and a real tmpfs mounted by
// the test as the mount and unmount actions.
#include "WorkflowsRealFixture.h"
#include "core/persistence/RemoteSaveRecord.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::TmpfsMounts;
using test::treeOf;
using test::writeFile;
using test::writeScript;
using test::writeTree;
using test::Tree;
using test::WorkflowsReal;

TEST_F(WorkflowsReal, MountFillsTheVolumeFromTheFolderAndSaveBringsTheChangesBack) {
  const Tree folder{{"a.txt", "folder a"}, {"sub/", ""}, {"sub/b.txt", "folder b"}, {"empty/", ""}};
  writeTree(mountPath_, folder);

  int restorePasses = 0;
  remountWorkflow().execute(volume(), mountAction(), unmountAction(), [&] { ++restorePasses; });
  EXPECT_TRUE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_EQ(treeOf(mountPath_), folder);
  EXPECT_EQ(treeOf(snapshot_), folder);
  EXPECT_EQ(verbs(), (std::vector<std::string>{"sync", "copy"}));
  EXPECT_EQ(restorePasses, 1);
  EXPECT_EQ(markers(), "save=absent restore=absent");

  writeFile(mountPath_ / "a.txt", "volume a");
  fs::remove(mountPath_ / "sub" / "b.txt");
  writeFile(mountPath_ / "c.txt", "new in the volume");
  const Tree saved = treeOf(mountPath_);

  // The save is committed before the volume goes; the files it replaced are removed meanwhile.
  const fs::path journal = SnapshotJournal(snapshot_).journalDir();
  const fs::path discardedJournal = journal.string() + ".discard";
  bool committedBeforeTheUnmount = false;
  const auto unmount = [&, action = unmountAction()](const Volume& v) {
    committedBeforeTheUnmount = !fs::exists(journal) && treeOf(snapshot_) == saved;
    action(v);
  };
  int mirrorPasses = 0;
  saveWorkflow().execute(volume(), unmount, [&] { ++mirrorPasses; });
  EXPECT_TRUE(committedBeforeTheUnmount);
  EXPECT_FALSE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_EQ(treeOf(mountPath_), saved);
  EXPECT_EQ(treeOf(snapshot_), saved);
  EXPECT_EQ(mirrorPasses, 1);
  EXPECT_EQ(markers(), "save=absent restore=absent");
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_FALSE(fs::exists(discardedJournal));
  const auto state = JSONFileStore<LatestContentState>().read(container_ / "state.json");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->lastSyncSource(), LatestContentState::Source::unmountSave);
  EXPECT_FALSE(state->lastSyncLocation());
  EXPECT_FALSE(state->lastSyncRemote());
}

// What each outcome of a save leaves behind.
TEST_F(WorkflowsReal, SaveMarkersWhenTheContainerCannotBeCreated) {
  writeFile(dir_ / "plain-file", "");
  container_ = dir_ / "plain-file" / "container";
  EXPECT_THROW(saveWorkflow().execute(volume(), unmountAction()), fs::filesystem_error);
  EXPECT_EQ(markers(), "save=absent restore=absent");
  EXPECT_TRUE(verbs().empty());
}

TEST_F(WorkflowsReal, SaveMarkersWhenTheUploadFails) {
  // Nothing at the mount path: rclone cannot read the volume.
  bool unmounted = false;
  EXPECT_THROW(saveWorkflow().execute(volume(), [&](const Volume&) { unmounted = true; }), SyncError);
  EXPECT_FALSE(unmounted);
  EXPECT_EQ(markers(), "save=failed restore=present");
  EXPECT_FALSE(fs::exists(container_ / "state.json"));
}

TEST_F(WorkflowsReal, SaveMarkersWhenTheUnmountFails) {
  mounts_.mount(mountPath_);
  writeFile(mountPath_ / "a.txt", "in memory");
  const auto busy = [](const Volume&) { throw std::runtime_error("target is busy"); };
  EXPECT_THROW(saveWorkflow().execute(volume(), busy), std::runtime_error);
  EXPECT_EQ(markers(), "save=absent restore=present");
  EXPECT_EQ(readFile(snapshot_ / "a.txt"), "in memory");
  EXPECT_TRUE(fs::exists(container_ / "state.json"));
  // The finished journal went even so.
  EXPECT_FALSE(fs::exists(SnapshotJournal(snapshot_).journalDir().string() + ".discard"));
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
    // A tmpfs, into which rclone reserves no file's size: the copy fails once it is full.
    EXPECT_NE(error.stderrData()->find("no space left on device"), std::string::npos) << *error.stderrData();
  }
  EXPECT_FALSE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_EQ(markers(), "save=absent restore=failed");
  EXPECT_EQ(treeOf(snapshot_), content);
  // A local error is retried once.
  EXPECT_EQ(verbs(), (std::vector<std::string>{"sync", "sync", "sync"}));

  // The folder is behind the saved copy; the restore marker keeps it from replacing what was saved.
  remountWorkflow().execute(volume(), mountAction(), unmountAction());
  EXPECT_EQ(verbs(), (std::vector<std::string>{"copy", "copy"}));
  EXPECT_EQ(treeOf(mountPath_), content);
}

// The import of the folder adds only what is missing when the folder may be older than the saved
// copy: a restore is pending, or a remote holds content with no record of any save.
TEST_F(WorkflowsReal, TheImportVerbPerCase) {
  struct Case {
    std::string name;
    bool remote;
    bool restorePending;
    std::optional<std::optional<RemoteTarget>> lastSave;  // none: no "state.json"
    std::string verb;
  };
  const RemoteTarget same{"elsewhere", remote_().string()};
  const std::vector<Case> cases{
      {.name = "local, nothing pending",
       .remote = false,
       .restorePending = false,
       .lastSave = std::nullopt,
       .verb = "sync"},
      {.name = "local, restore pending",
       .remote = false,
       .restorePending = true,
       .lastSave = std::nullopt,
       .verb = "copy"},
      {.name = "remote, no record", .remote = true, .restorePending = false, .lastSave = std::nullopt, .verb = "copy"},
      // The remote was set up or changed after the last save: the folder that save left is the truth.
      {.name = "remote, record without remote",
       .remote = true,
       .restorePending = false,
       .lastSave = std::optional<RemoteTarget>{},
       .verb = "sync"},
      {.name = "remote, another path",
       .remote = true,
       .restorePending = false,
       .lastSave = RemoteTarget{"elsewhere", "/somewhere/else"},
       .verb = "sync"},
      {.name = "remote, another path, restore pending",
       .remote = true,
       .restorePending = true,
       .lastSave = RemoteTarget{"elsewhere", "/somewhere/else"},
       .verb = "copy"},
      {.name = "remote, the same remote", .remote = true, .restorePending = false, .lastSave = same, .verb = "sync"},
      {.name = "remote, the same remote, restore pending",
       .remote = true,
       .restorePending = true,
       .lastSave = same,
       .verb = "copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(container_);
    fs::remove_all(remote_());
    fs::remove_all(mountPath_);
    const fs::path saved = c.remote ? remote_() : snapshot_;
    writeTree(saved, {{"a.txt", "saved a"}, {"only-saved.txt", "saved"}});
    // Sizes differ: both trees are written within one tick of the file system's clock, and rclone
    // takes a file of the same size and time for the same file.
    writeTree(mountPath_, {{"a.txt", "the older a"}, {"only-folder.txt", "folder"}});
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
    EXPECT_EQ(verbs(), (std::vector<std::string>{c.verb, "copy"}));
    const Tree expected = c.verb == "sync" ? Tree{{"a.txt", "the older a"}, {"only-folder.txt", "folder"}}
                                           : Tree{{"a.txt", "saved a"}, {"only-folder.txt", "folder"},
                                                  {"only-saved.txt", "saved"}};
    EXPECT_EQ(treeOf(mountPath_), expected);
    EXPECT_EQ(treeOf(saved), expected);
    EXPECT_EQ(marker(SyncContainerLayout::kSavePendingFile), "absent");
    mounts_.unmount(mountPath_);
  }
}

// A folder that is missing or holds nothing a transfer carries never replaces a saved copy that
// holds something: the volume gets the saved copy, which stays as it was. (Deleting some files
// while unmounted does carry over: TheImportVerbPerCase.)
TEST_F(WorkflowsReal, AFolderThatIsMissingOrEmptyNeverReplacesTheSavedCopy) {
  struct Case {
    std::string name;
    std::optional<Tree> folder;  // none: missing
    bool remote;
  };
  const Tree saved{{"old.txt", "saved"}, {"dir/", ""}, {"dir/x", "x"}};
  const std::vector<Case> cases{
      {"missing, snapshot", std::nullopt, false},
      {"empty, snapshot", Tree{}, false},
      {"only ignored entries, snapshot", Tree{{".fseventsd/", ""}, {".fseventsd/no_log", ""}}, false},
      {"missing, remote of the last save", std::nullopt, true},
      {"empty, remote of the last save", Tree{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(container_);
    fs::remove_all(remote_());
    fs::remove_all(mountPath_);
    const fs::path savedAt = c.remote ? remote_() : snapshot_;
    writeTree(savedAt, saved);
    if (c.folder) {
      fs::create_directories(mountPath_);
      writeTree(mountPath_, *c.folder);
    }
    if (c.remote) {
      JSONFileStore<LatestContentState>().write(
          LatestContentState(1, volume(), {}, LatestContentState::Source::unmountSave,
                             LatestContentState::SyncLocation::remote, RemoteTarget{"elsewhere", remote_().string()}),
          container_ / "state.json");
    }
    (void)verbs();
    int restorePasses = 0;
    remountWorkflow().execute(volume(c.remote ? remoteOptions() : VolumeOptions{}), mountAction(), unmountAction(),
                              [&] { ++restorePasses; });
    EXPECT_TRUE(TmpfsMounts::isMountPoint(mountPath_));
    EXPECT_EQ(treeOf(mountPath_), saved);
    EXPECT_EQ(treeOf(savedAt), saved);
    EXPECT_EQ(restorePasses, 1);
    EXPECT_EQ(verbs(), std::vector<std::string>{"copy"});  // the fill alone
    EXPECT_EQ(markers(), "save=absent restore=absent");
    mounts_.unmount(mountPath_);
  }
}

// With nothing saved, a missing folder gives an empty volume and no restore pass. The marker of a
// save that was cut off stays for the warning after an unclean end.
TEST_F(WorkflowsReal, AFolderThatIsMissingWithNothingSavedGivesAnEmptyVolume) {
  writeMarker(SyncContainerLayout::kSavePendingFile, PendingSyncMarker::Sync::save);
  int restorePasses = 0;
  remountWorkflow().execute(volume(), mountAction(), unmountAction(), [&] { ++restorePasses; });
  EXPECT_TRUE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_TRUE(treeOf(mountPath_).empty());
  EXPECT_EQ(restorePasses, 0);
  EXPECT_TRUE(verbs().empty());
  EXPECT_EQ(markers(), "save=present restore=absent");
}

// A remote set up after a save into the snapshot: the snapshot is newer than the remote's older
// objects, which never come back into the volume (nor what the user deleted since).
TEST_F(WorkflowsReal, ARemoteSetUpAfterASnapshotSaveTakesTheSnapshotAsTheTruth) {
  for (const bool restorePending : {false, true}) {
    SCOPED_TRACE(restorePending ? "restore pending" : "nothing pending");
    fs::remove_all(container_);
    fs::remove_all(remote_());
    fs::remove_all(mountPath_);
    writeTree(remote_(), {{"a.txt", "older a"}, {"deleted.txt", "deleted since"}});
    // "a.txt" differs in size from the remote's: written within one tick, same size would look the same.
    const Tree latest{{"a.txt", "the newer a"}, {"new.txt", "new"}};
    writeTree(snapshot_, latest);
    // The folder as the copy back left it, or (restore pending) one that copy never reached.
    writeTree(mountPath_, restorePending ? Tree{{"a.txt", "older a"}, {"only-folder.txt", "folder"}} : latest);
    if (restorePending) writeMarker(SyncContainerLayout::kRestorePendingFile, PendingSyncMarker::Sync::restore);
    JSONFileStore<LatestContentState>().write(
        LatestContentState(1, volume(), {}, LatestContentState::Source::unmountSave, std::nullopt, std::nullopt),
        container_ / "state.json");
    const auto v = volume(remoteOptions());
    remountWorkflow().execute(v, mountAction(), unmountAction());
    Tree expected = latest;
    // A file only the folder holds is added, as with every pending restore.
    if (restorePending) expected["only-folder.txt"] = "folder";
    EXPECT_EQ(treeOf(mountPath_), expected);
    saveWorkflow().execute(v, unmountAction());
    EXPECT_EQ(remoteContent(), expected);
    EXPECT_EQ(treeOf(mountPath_), expected);
  }
}

TEST_F(WorkflowsReal, AFolderThatIsMissingWithARestorePendingGetsTheSavedCopy) {
  const Tree saved{{"kept.txt", "saved before the crash"}, {"dir/", ""}, {"dir/x", "x"}};
  writeTree(snapshot_, saved);
  writeMarker(SyncContainerLayout::kRestorePendingFile, PendingSyncMarker::Sync::restore);
  remountWorkflow().execute(volume(), mountAction(), unmountAction());
  EXPECT_EQ(treeOf(mountPath_), saved);
  EXPECT_EQ(treeOf(snapshot_), saved);
  EXPECT_EQ(verbs(), std::vector<std::string>{"copy"});
  EXPECT_EQ(markers(), "save=absent restore=present");
}

TEST_F(WorkflowsReal, ARestoreThatFailsPartWayUnmountsTheVolumeAgain) {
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
  Tree expected = saved;
  expected["folder.txt"] = "the folder's own";
  EXPECT_EQ(treeOf(snapshot_), expected);
}

// A mount that had to create the folder and then failed leaves no empty folder behind: the next
// mount would take it for a folder the user emptied.
TEST_F(WorkflowsReal, AFailedMountRemovesTheFolderItCreated) {
  struct Case {
    std::string name;
    bool fillFails;
  };
  for (const Case& c : {Case{"the mount action fails", false}, Case{"the fill fails", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(mountPath_.parent_path());
    const auto options = c.fillFails ? remoteOptions() : VolumeOptions{};
    // A remote location that does not exist: reading it fails after the mount.
    fs::remove_all(remote_());
    const auto mountThenFail = [&](const Volume& v) {
      fs::create_directories(v.mountPath());
      throw std::runtime_error("mount refused");
    };
    const auto action = c.fillFails ? mountAction() : SaveToStorageWorkflow::VolumeAction(mountThenFail);
    EXPECT_ANY_THROW(remountWorkflow().execute(volume(options), action, unmountAction()));
    EXPECT_FALSE(TmpfsMounts::isMountPoint(mountPath_));
    EXPECT_FALSE(fs::exists(mountPath_));
    EXPECT_FALSE(fs::exists(mountPath_.parent_path()));
  }
  // A folder that was there before stays, even empty.
  fs::create_directories(mountPath_);
  const auto refused = [](const Volume&) { throw std::runtime_error("mount refused"); };
  EXPECT_ANY_THROW(remountWorkflow().execute(volume(), refused, unmountAction()));
  EXPECT_TRUE(fs::is_directory(mountPath_));
}

TEST_F(WorkflowsReal, AMountActionThatThrowsStopsBeforeAnythingIsCopiedIntoTheVolume) {
  writeTree(mountPath_, {{"a.txt", "folder"}});
  int restorePasses = 0;
  const auto refused = [](const Volume&) { throw std::runtime_error("mount refused"); };
  EXPECT_THROW(remountWorkflow().execute(volume(), refused, unmountAction(), [&] { ++restorePasses; }),
               std::runtime_error);
  EXPECT_EQ(restorePasses, 0);
  EXPECT_EQ(verbs(), std::vector<std::string>{"sync"});
  EXPECT_EQ(treeOf(snapshot_), (Tree{{"a.txt", "folder"}}));
  EXPECT_EQ(markers(), "save=absent restore=absent");
}

TEST_F(WorkflowsReal, ARemoteSaveRecordsTheRemoteAndTheNextMountReadsFromIt) {
  writeTree(mountPath_, {{"a.txt", "folder"}});
  const auto v = volume(remoteOptions());
  remountWorkflow().execute(v, mountAction(), unmountAction());
  writeFile(mountPath_ / "b.txt", "written in memory");
  // A leftover snapshot from an earlier fallback goes once the remote has the content.
  writeTree(snapshot_, {{"stale.txt", "old fallback"}});

  saveWorkflow().execute(v, unmountAction());
  const Tree expected{{"a.txt", "folder"}, {"b.txt", "written in memory"}};
  EXPECT_EQ(remoteContent(), expected);
  EXPECT_EQ(treeOf(mountPath_), expected);
  EXPECT_FALSE(fs::exists(snapshot_));
  // Beside the content, the record of the save says which volume saved it.
  const auto record = RemoteSaveRecord::parse(test::readFile(remote_() / ".tolvane-save.json"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->volumeID(), test::kVolumeID);
  EXPECT_FALSE(fs::exists(container_ / "remote-save.json"));
  const auto state = JSONFileStore<LatestContentState>().read(container_ / "state.json");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->lastSyncLocation(), LatestContentState::SyncLocation::remote);
  EXPECT_EQ(state->lastSyncRemote(), (RemoteTarget{"elsewhere", remote_().string()}));
  (void)verbs();

  remountWorkflow().execute(v, mountAction(), unmountAction());
  EXPECT_EQ(verbs(), (std::vector<std::string>{"sync", "copy"}));
  EXPECT_EQ(treeOf(mountPath_), expected);
}

}  // namespace
}  // namespace tolvane
