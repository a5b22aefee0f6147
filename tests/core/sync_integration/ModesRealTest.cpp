// File and folder modes through the mount and save workflows, with the installed rclone and a real
// tmpfs: the import into the snapshot, the restore into the volume, the save into the snapshot and
// the copy back into the folder.
#include "WorkflowsRealFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::TmpfsMounts;
using test::WorkflowsReal;
using test::writeFile;
using test::writeScript;
using Modes = std::map<std::string, mode_t>;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

Modes modesIn(const fs::path& root, const Modes& names) {
  Modes found;
  for (const auto& [name, mode] : names) found[name] = modeOf(root / name);
  return found;
}

void makeTree(const fs::path& root, const Modes& modes) {
  for (const auto& [name, mode] : modes) {
    if (name.ends_with("/")) {
      fs::create_directories(root / name);
    } else {
      writeFile(root / name, "content of " + name);
    }
  }
  // Folders last and deepest first, so a folder without write permission is already filled.
  for (auto it = modes.rbegin(); it != modes.rend(); ++it) ::chmod((root / it->first).c_str(), it->second);
}

const Modes& savedModes() {
  static const Modes tree = {
      {"private/", 0700},        {"private/key", 0600},     {"private/group/", 0750},
      {"private/group/log", 0640}, {"run.sh", 0755},       {"tool", 0700},
      {"plain.txt", 0644},       {"shared/", 0755},         {"shared/readonly", 0444},
  };
  return tree;
}

TEST_F(WorkflowsReal, FileAndFolderModesSurviveEveryStep) {
  const Modes& tree = savedModes();
  makeTree(mountPath_, tree);
  // Something outside that a link in the volume names: no step may change its mode.
  writeFile(dir_ / "outside", "not ours");
  ::chmod((dir_ / "outside").c_str(), 0600);
  fs::create_symlink(dir_ / "outside", mountPath_ / "link");

  remountWorkflow().execute(volume(), mountAction(), unmountAction(), {});
  ASSERT_TRUE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_EQ(modesIn(snapshot_, tree), tree) << "the import into the snapshot";
  EXPECT_EQ(modesIn(mountPath_, tree), tree) << "the restore into the volume";

  // In the volume: a chmod of unchanged content, a folder made private, a new private file.
  Modes changed = tree;
  changed["plain.txt"] = 0600;
  changed["shared/"] = 0750;
  changed["new-secret"] = 0600;
  writeFile(mountPath_ / "new-secret", "made in the volume");
  for (const auto& name : {"plain.txt", "shared/", "new-secret"}) {
    ::chmod((mountPath_ / name).c_str(), changed[name]);
  }

  saveWorkflow().execute(volume(), unmountAction(), {});
  ASSERT_FALSE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_EQ(modesIn(snapshot_, changed), changed) << "the save into the snapshot";
  EXPECT_EQ(modesIn(mountPath_, changed), changed) << "the copy back into the folder";

  remountWorkflow().execute(volume(), mountAction(), unmountAction(), {});
  ASSERT_TRUE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_EQ(modesIn(mountPath_, changed), changed) << "the restore at the next mount";

  // A save with nothing changed but a mode still carries it.
  ::chmod((mountPath_ / "run.sh").c_str(), 0700);
  changed["run.sh"] = 0700;
  saveWorkflow().execute(volume(), unmountAction(), {});
  EXPECT_EQ(modesIn(snapshot_, changed), changed) << "a chmod alone, saved";
  EXPECT_EQ(modesIn(mountPath_, changed), changed) << "a chmod alone, copied back";

  EXPECT_EQ(modeOf(dir_ / "outside"), 0600u);
}

// The saved copy holds what the folder holds, and its top folder is no wider than the folder: it
// takes the folder's mode at the first import and the volume root's at each save (also one that
// carries nothing but that mode), and a save rolled back or a mount with nothing to import keeps it.
TEST_F(WorkflowsReal, TheSavedCopysTopFolderHasTheFoldersMode) {
  makeTree(mountPath_, savedModes());
  ::chmod(mountPath_.c_str(), 0750);
  remountWorkflow().execute(volume(), mountAction(), unmountAction(), {});
  ASSERT_TRUE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_EQ(modeOf(snapshot_), 0750u) << "the first import";

  ::chmod(mountPath_.c_str(), 0710);
  saveWorkflow().execute(volume(), unmountAction(), {});
  EXPECT_EQ(modeOf(snapshot_), 0710u) << "a save with nothing to transfer";
  EXPECT_EQ(modeOf(mountPath_), 0710u);

  // A save whose transfer fails is rolled back: the saved copy stays as it was, mode included.
  remountWorkflow().execute(volume(), mountAction(), unmountAction(), {});
  ::chmod(mountPath_.c_str(), 0700);
  writeFile(mountPath_ / "late.txt", "never saved");
  const auto failing = writeScript(dir_ / "failing-rclone", "echo 'ERROR : the disk went away' >&2\nexit 1");
  const SaveToStorageWorkflow failingSave(
      RCloneRunner(failing, RCloneRunner::defaultIsPathPresent,
                   RCloneRunner::defaultLogDirectoryResolver(dir_ / "sync"), capabilities_),
      {}, MountPathReplacement{}, {}, resolver(), [this](const Volume&) { return container_; });
  EXPECT_THROW(failingSave.execute(volume(), unmountAction(), {}), SyncError);
  EXPECT_FALSE(fs::exists(snapshot_ / "late.txt"));
  EXPECT_FALSE(SnapshotJournal(snapshot_).isOpen());
  EXPECT_EQ(modeOf(snapshot_), 0700u) << "a rolled-back save";

  // A folder left empty restores the saved copy as it is: nothing is imported, nothing changes it.
  fs::remove(mountPath_ / "late.txt");
  saveWorkflow().execute(volume(), unmountAction(), {});
  ASSERT_EQ(modeOf(snapshot_), 0700u);
  for (const auto& entry : fs::directory_iterator(mountPath_)) fs::remove_all(entry.path());
  ::chmod(mountPath_.c_str(), 0755);
  remountWorkflow().execute(volume(), mountAction(), unmountAction(), {});
  EXPECT_EQ(modeOf(snapshot_), 0700u) << "a mount that imports nothing";
  EXPECT_EQ(modesIn(mountPath_, savedModes()), savedModes());
}

// A first mount over an empty folder imports nothing: the saved copy's folder it makes is no wider
// than the folder either.
TEST_F(WorkflowsReal, AnEmptySavedCopyMadeAtTheFirstMountHasTheFoldersMode) {
  fs::create_directories(mountPath_);
  ::chmod(mountPath_.c_str(), 0700);
  remountWorkflow().execute(volume(), mountAction(), unmountAction(), {});
  ASSERT_TRUE(TmpfsMounts::isMountPoint(mountPath_));
  ASSERT_TRUE(fs::is_directory(snapshot_));
  EXPECT_EQ(modeOf(snapshot_), 0700u);
}

// The import that only adds what the saved copy lacks (a restore is pending: the folder may be older
// than the snapshot): what it adds takes the folder's modes, what the snapshot had keeps its own.
TEST_F(WorkflowsReal, AnImportThatOnlyAddsCarriesTheModesOfWhatItAdds) {
  const Modes& tree = savedModes();
  makeTree(mountPath_, tree);
  remountWorkflow().execute(volume(), mountAction(), unmountAction(), {});
  saveWorkflow().execute(volume(), unmountAction(), {});
  ASSERT_EQ(modesIn(snapshot_, tree), tree);
  writeMarker(SyncContainerLayout::kRestorePendingFile, PendingSyncMarker::Sync::restore);
  (void)verbs();

  // The folder, older than the saved copy: a mode changed there, and files and folders it alone has.
  ::chmod((mountPath_ / "plain.txt").c_str(), 0600);
  const Modes added = {{"added/", 0750}, {"added/key", 0600}, {"added/run", 0755}, {"private/late.log", 0640},
                       {"private/group/bin", 0700}};
  makeTree(mountPath_, added);
  Modes expected = tree;
  expected.insert(added.begin(), added.end());

  remountWorkflow().execute(volume(), mountAction(), unmountAction(), {});
  ASSERT_TRUE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_EQ(verbs(), (std::vector<std::string>{"copy", "copy"}));
  EXPECT_EQ(modesIn(snapshot_, expected), expected) << "the import into the snapshot";
  EXPECT_EQ(modesIn(mountPath_, expected), expected) << "the restore into the volume";
}

// A fill cut off half-way (a killed mount) and completed later: the volume ends with the saved
// modes, and what the user wrote there meanwhile keeps its own.
TEST_F(WorkflowsReal, ACompletedFillCarriesTheSavedModes) {
  const Modes& tree = savedModes();
  makeTree(mountPath_, tree);
  remountWorkflow().execute(volume(), mountAction(), unmountAction(), {});
  saveWorkflow().execute(volume(), unmountAction(), {});
  ASSERT_EQ(modesIn(snapshot_, tree), tree);

  // What the killed fill left: some files with rclone's default modes, the rest missing.
  PendingSyncs(volume(), {}, container_).beginFill();
  mounts_.mount(mountPath_);
  fs::create_directories(mountPath_ / "private");
  writeFile(mountPath_ / "private" / "key", "content of private/key");
  writeFile(mountPath_ / "run.sh", "content of run.sh");
  writeFile(mountPath_ / "mine", "written meanwhile");
  ::chmod((mountPath_ / "mine").c_str(), 0600);
  (void)verbs();

  remountWorkflow().completeFill(volume());
  EXPECT_EQ(verbs(), std::vector<std::string>{"copy"});
  Modes expected = tree;
  expected["mine"] = 0600;
  EXPECT_EQ(modesIn(mountPath_, expected), expected);
}

}  // namespace
}  // namespace tolvane
