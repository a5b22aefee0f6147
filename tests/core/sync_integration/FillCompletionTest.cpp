// A fill of a fresh volume from the saved copy that was cut off (the mount killed half-way): the
// volume is never taken for a whole one. A save completes the fill before it mirrors anything, a
// direct completion makes the volume whole without deleting what was written there, and with the
// volume gone the next mount restores from the untouched snapshot.
#include "WorkflowsRealFixture.h"
#include "core/mounting/RecordedMount.h"
#include "core/sync/ContentTransfers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::TmpfsMounts;
using test::Tree;
using test::treeOf;
using test::writeFile;
using test::writeTree;

const Tree& savedTree() {
  static const Tree tree{{"a.txt", std::string(5000, 'a')},
                         {"b.txt", std::string(7000, 'b')},
                         {"c.txt", "cherry"},
                         {"sub/", ""},
                         {"sub/d.txt", std::string(3000, 'd')},
                         {"sub/e.txt", "elder"}};
  return tree;
}

class FillCompletion : public test::WorkflowsReal {
 protected:
  [[nodiscard]] PendingSyncs pending() const { return PendingSyncs(volume(), {}, container_); }

  // The folder and the snapshot hold `savedTree`; nothing is mounted.
  void saved() {
    writeTree(mountPath_, savedTree());
    remountWorkflow().execute(volume(), mountAction(), unmountAction());
    saveWorkflow().execute(volume(), unmountAction());
    ASSERT_EQ(treeOf(snapshot_), savedTree());
    ASSERT_EQ(treeOf(mountPath_), savedTree());
    (void)verbs();
  }

  // What a mount killed while it filled leaves: the fill marker, and a volume with one file whole,
  // one cut off, one with the right size but not yet its time, the rest missing; plus a file the
  // user wrote into it afterwards.
  // The mount of a fill that is then killed: made and, by root, recorded before the fill begins.
  void mountAsAMountDoes() {
    mounts_.mount(mountPath_);
    if (RecordedMount::applies()) RecordedMount::record(volume(), container_);
  }

  void halfFilled() {
    pending().beginFill();
    mountAsAMountDoes();
    writeFile(mountPath_ / "a.txt", savedTree().at("a.txt"));
    writeFile(mountPath_ / "b.txt", savedTree().at("b.txt").substr(0, 1000));
    fs::create_directories(mountPath_ / "sub");
    writeFile(mountPath_ / "sub" / "d.txt", std::string(3000, 'x'));
    writeFile(mountPath_ / "mine.txt", "written meanwhile");
  }

  static Tree withMine() {
    Tree tree = savedTree();
    tree["mine.txt"] = "written meanwhile";
    return tree;
  }

  // What a mount killed while it filled leaves since fills go through the fill folder: the marker,
  // a volume whose fill folder holds one file whole, one cut off, one the saved copy does not have,
  // the rest missing; plus files the user wrote into the volume itself meanwhile, one of them under
  // a name the saved copy has too.
  void halfFilledThroughFolder() {
    pending().beginFill();
    mountAsAMountDoes();
    const fs::path filled = mountPath_ / ".tolvane-fill";
    writeFile(filled / "a.txt", savedTree().at("a.txt"));
    writeFile(filled / "b.txt", savedTree().at("b.txt").substr(0, 1000));
    writeFile(filled / "sub" / "gone.txt", "not in the saved copy");
    writeFile(mountPath_ / "mine.txt", "written meanwhile");
    writeFile(mountPath_ / "c.txt", "the user's newer c");
  }
};

TEST_F(FillCompletion, TheFillIsMarkedBeforeTheMountAndClearedOnlyOnceTheVolumeIsFull) {
  writeTree(mountPath_, savedTree());
  std::optional<bool> markedAtMount;
  remountWorkflow().execute(volume(), [&](const Volume& v) {
    markedAtMount = pending().fillPending();
    mounts_.mount(v.mountPath());
  }, unmountAction());
  EXPECT_EQ(markedAtMount, true);
  EXPECT_FALSE(pending().fillPending());
  EXPECT_EQ(treeOf(mountPath_), savedTree());
  mounts_.unmount(mountPath_);

  // A fill that fails (the volume is too small) and is taken down again leaves nothing
  // half-filled: the marker goes, and the folder is left as it was.
  writeFile(mountPath_ / "big.bin", std::string(3 << 20, 'z'));
  EXPECT_THROW(remountWorkflow().execute(volume(), mountAction(1), unmountAction()), SyncError);
  EXPECT_FALSE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_FALSE(pending().fillPending());
  EXPECT_EQ(treeOf(mountPath_).size(), savedTree().size() + 1);

  // The user trims the folder to fit: the next mount mirrors it as usual and fills the volume.
  fs::remove(mountPath_ / "big.bin");
  remountWorkflow().execute(volume(), mountAction(1), unmountAction());
  EXPECT_FALSE(pending().fillPending());
  EXPECT_EQ(treeOf(mountPath_), savedTree());
  EXPECT_EQ(treeOf(snapshot_), savedTree());
  mounts_.unmount(mountPath_);

  // When taking the half-filled volume down fails too, the marker stays with it.
  writeFile(mountPath_ / "big.bin", std::string(3 << 20, 'z'));
  EXPECT_THROW(remountWorkflow().execute(volume(), mountAction(1),
                                         [](const Volume&) { throw std::runtime_error("target is busy"); }),
               SyncError);
  EXPECT_TRUE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_TRUE(pending().fillPending());
}

TEST_F(FillCompletion, CompletingAFillCopiesWhatIsMissingOrCutOffAndDeletesNothing) {
  saved();
  halfFilled();
  remountWorkflow().completeFill(volume());
  EXPECT_EQ(treeOf(mountPath_), withMine());
  EXPECT_EQ(treeOf(snapshot_), savedTree());
  EXPECT_FALSE(pending().fillPending());
  EXPECT_EQ(verbs(), std::vector<std::string>{"copy"});
}

// The save an unmount (or the helper's save job) runs must not mirror the half-filled volume over
// the snapshot: it completes the fill, then saves, and the folder ends whole with the user's file.
TEST_F(FillCompletion, ASaveCompletesTheFillBeforeItMirrorsAnything) {
  saved();
  halfFilled();
  saveWorkflow().execute(volume(), unmountAction());
  EXPECT_FALSE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_EQ(treeOf(snapshot_), withMine());
  EXPECT_EQ(treeOf(mountPath_), withMine());
  EXPECT_FALSE(pending().fillPending());
  EXPECT_EQ(markers(), "save=absent restore=absent");
  EXPECT_EQ(verbs(), (std::vector<std::string>{"copy", "sync", "sync"}));
}

// When the completion itself fails, nothing is saved: the snapshot stays as it was, the volume
// stays mounted, and the marker keeps it from counting as whole.
TEST_F(FillCompletion, ASaveWhoseCompletionFailsLeavesTheSnapshotAlone) {
  saved();
  halfFilled();
  // An rclone that fails every copy.
  test::writeScript(wrapper_, "printf '%s\\n' \"$1\" >> '" + calls_.string() +
                                     "'\n[ \"$1\" = copy ] && { echo 'copy failed' >&2; exit 1; }\nexec '" +
                                     rclone_->string() + "' \"$@\"");
  bool unmounted = false;
  EXPECT_THROW(saveWorkflow().execute(volume(), [&](const Volume&) { unmounted = true; }), SyncError);
  EXPECT_FALSE(unmounted);
  EXPECT_TRUE(pending().fillPending());
  EXPECT_TRUE(treeOf(snapshot_) == savedTree());
  EXPECT_TRUE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_TRUE(fs::exists(mountPath_ / "mine.txt"));
  EXPECT_EQ(markers(), "save=absent restore=absent");
  EXPECT_EQ(verbs(), std::vector<std::string>{"copy"});
}

// The volume is gone (RAM lost, or unmounted without a save) while the marker stands: the folder
// below never takes anything away from the snapshot, and the next mount restores all of it.
TEST_F(FillCompletion, WithTheVolumeGoneTheNextMountRestoresFromTheUntouchedSnapshot) {
  saved();
  halfFilled();
  mounts_.unmount(mountPath_);
  // The folder lost a file meanwhile: with a mirror import the snapshot would lose it too.
  fs::remove(mountPath_ / "c.txt");
  remountWorkflow().execute(volume(), mountAction(), unmountAction());
  EXPECT_EQ(treeOf(mountPath_), savedTree());
  EXPECT_EQ(treeOf(snapshot_), savedTree());
  EXPECT_EQ(verbs(), (std::vector<std::string>{"copy", "copy"}));
  EXPECT_FALSE(pending().fillPending());
  mounts_.unmount(mountPath_);

  // With the folder itself gone, the snapshot is not emptied either.
  halfFilled();
  mounts_.unmount(mountPath_);
  fs::remove_all(mountPath_);
  remountWorkflow().execute(volume(), mountAction(), unmountAction());
  EXPECT_EQ(treeOf(mountPath_), savedTree());
  EXPECT_EQ(treeOf(snapshot_), savedTree());
}

// A cut-off fill of the current kind: completing it makes the fill folder the exact saved copy
// (what the cut-off fill left that the saved copy lacks goes) and moves it into place, never over
// what the user wrote into the volume meanwhile.
TEST_F(FillCompletion, CompletingAFillThroughItsFolderEndsWithTheSavedCopyAndTheUsersFiles) {
  saved();
  halfFilledThroughFolder();
  remountWorkflow().completeFill(volume());
  Tree expected = savedTree();
  expected["mine.txt"] = "written meanwhile";
  expected["c.txt"] = "the user's newer c";
  EXPECT_EQ(treeOf(mountPath_), expected);
  EXPECT_EQ(treeOf(snapshot_), savedTree());
  EXPECT_FALSE(pending().fillPending());
  EXPECT_EQ(verbs(), std::vector<std::string>{"sync"});

  // With nothing written meanwhile the volume is exactly the saved copy.
  mounts_.unmount(mountPath_);
  fs::remove_all(mountPath_);
  fs::create_directories(mountPath_);
  pending().beginFill();
  mounts_.mount(mountPath_);
  writeFile(mountPath_ / ".tolvane-fill" / "sub" / "d.txt", "cut");
  writeFile(mountPath_ / ".tolvane-fill" / "stale.txt", "left by the cut-off fill");
  remountWorkflow().completeFill(volume());
  EXPECT_EQ(treeOf(mountPath_), savedTree());
}

// Only the RAM disk a mount of ours made for this user takes a completion: something else mounted
// at the path (another file system, a tmpfs of another user) is left as it is, and so is the marker.
TEST_F(FillCompletion, ACompletionGoesOnlyIntoTheVolumesOwnRamDisk) {
  saved();
  const std::vector<std::pair<std::string, std::string>> strangers = {{"elsewhere", ""}, {"tolvane", "uid=65534"}};
  for (const auto& [source, options] : strangers) {
    SCOPED_TRACE(source + " " + options);
    pending().beginFill();
    mounts_.mountAs(mountPath_, source, options);
    writeFile(mountPath_ / "theirs.txt", "not the volume's");
    try {
      remountWorkflow().completeFill(volume());
      ADD_FAILURE() << "the fill was completed";
    } catch (const SyncError& error) {
      EXPECT_EQ(error, SyncError::syncFailed(ContentTransfers::notOwnVolumeReason(mountPath_.string())));
    }
    EXPECT_EQ(treeOf(mountPath_), (Tree{{"theirs.txt", "not the volume's"}}));
    EXPECT_TRUE(pending().fillPending());
    EXPECT_TRUE(verbs().empty());
    mounts_.unmount(mountPath_);
  }
}

// A fill cut off by a kill may leave its rclone running, started as the program the runner names,
// whatever that program is called. The completion stops it before it touches the volume.
TEST_F(FillCompletion, AStrayFillOfARCloneWithAnotherNameIsStoppedFirst) {
  saved();
  const fs::path program = dir_ / "bin" / "transfer-tool";
  fs::create_directories(program.parent_path());
  fs::create_symlink(*rclone_, program);
  pending().beginFill();
  mounts_.mount(mountPath_);
  fs::create_directories(mountPath_ / ".tolvane-fill");
  const pid_t stray = ::fork();
  if (stray == 0) {
    ::setsid();
    ::execl(program.c_str(), program.c_str(), "copy", (snapshot_.string() + "/").c_str(),
            (mountPath_.string() + "/.tolvane-fill/").c_str(), "--bwlimit", "1k", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(stray, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const RCloneRunner named(program, RCloneRunner::defaultIsPathPresent,
                           RCloneRunner::defaultLogDirectoryResolver(dir_ / "sync"), capabilities_);
  const RemountWithRestoreWorkflow workflow(named, {}, resolver(), {}, [this](const Volume&) { return container_; });
  workflow.completeFill(volume());
  int status = 0;
  const pid_t reaped = ::waitpid(stray, &status, WNOHANG);
  if (reaped == 0) {
    ::kill(stray, SIGKILL);
    ::waitpid(stray, nullptr, 0);
  }
  EXPECT_EQ(reaped, stray) << "the stray transfer was still running";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(treeOf(mountPath_), savedTree());
}

}  // namespace
}  // namespace tolvane
