// What a user (or a program started at login) writes into a volume while it fills from its saved
// copy stays: the fill deletes nothing and replaces nothing that appeared after the mount, and a
// fill that fails keeps it in the folder.
#include "WorkflowsRealFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::writeFile;

constexpr int kSavedFiles = 20000;
constexpr int kWrites = 50;

std::string savedName(int i) {
  return "d" + std::to_string(i % 40) + "/e" + std::to_string((i / 40) % 10) + "/f" + std::to_string(i) + ".txt";
}
std::string savedContent(int i) { return "saved " + std::to_string(i) + std::string(64, '.'); }

// The user's writes: new files at the top and in the saved folders, and every tenth under the
// name of a saved file, with newer content.
std::string writtenName(int k) {
  if (k % 10 == 0) return savedName(k);
  return k % 2 == 0 ? "user-" + std::to_string(k) + ".txt"
                    : "d" + std::to_string(k % 40) + "/e1/user-" + std::to_string(k) + ".txt";
}
std::string writtenContent(int k) { return "written during the fill " + std::to_string(k); }

class FillWrites : public test::WorkflowsReal {};

// A tree with every long content cut to its size, so that a failure does not print megabytes.
test::Tree summary(test::Tree tree) {
  for (auto& [path, content] : tree) {
    if (content.size() > 64) content = std::to_string(content.size()) + " bytes";
  }
  return tree;
}

TEST_F(FillWrites, WritesIntoAVolumeOf20000FilesWhileItFillsAllSurvive) {
  // The support folder on a RAM disk of its own: writing and removing 20,000 files on the disk
  // would take a minute on a busy machine.
  mounts_.mountAs(dir_ / "sync", "tolvane-scratch", "", 256);
  for (int i = 0; i < kSavedFiles; ++i) writeFile(snapshot_ / savedName(i), savedContent(i));

  std::atomic<bool> filled = false;
  std::atomic<int> writtenDuringFill = 0;
  std::thread writer;
  const auto mountThenWrite = [&](const Volume& v) {
    mounts_.mount(v.mountPath(), 256);
    writer = std::thread([&, path = mountPath_] {
      for (int k = 0; k < kWrites; ++k) {
        writeFile(path / writtenName(k), writtenContent(k));
        if (!filled) ++writtenDuringFill;
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
      }
    });
  };
  remountWorkflow().execute(volume(), mountThenWrite, unmountAction());
  filled = true;
  writer.join();

  // The writes went in while rclone filled the volume, or the test proved nothing.
  EXPECT_GE(writtenDuringFill.load(), kWrites / 2);
  int lost = 0;
  for (int k = 0; k < kWrites; ++k) {
    if (test::readFile(mountPath_ / writtenName(k)) != writtenContent(k)) ++lost;
  }
  EXPECT_EQ(lost, 0) << "of " << kWrites << " files written during the fill";
  int missing = 0;
  for (int i = 0; i < kSavedFiles; ++i) {
    if (i < kWrites && i % 10 == 0) continue;  // the user wrote a newer one
    if (test::readFile(mountPath_ / savedName(i)) != savedContent(i)) ++missing;
  }
  EXPECT_EQ(missing, 0) << "saved files not restored";
  EXPECT_FALSE(fs::exists(mountPath_ / ".tolvane-fill"));
  EXPECT_FALSE(PendingSyncs(volume(), {}, container_).fillPending());
}

// A fill that fails (here the volume is too small for the saved copy) takes the volume down, but
// not what was written into it meanwhile: that goes into the folder below first, newer than what
// the folder had, and the next mount brings it in. The saved copy stays whole.
TEST_F(FillWrites, WritesIntoAVolumeWhoseFillFailsAreKeptInTheFolder) {
  const std::string big(6 << 20, 'b');
  const test::Tree folder{{"notes.txt", "the folder's own"}, {"plain.txt", "a file in the folder"},
                          {"shared/a.txt", "folder a"},      {"big1.bin", big},
                          {"big2.bin", big},                 {"big3.bin", big}};
  test::writeTree(mountPath_, folder);
  const auto mountThenWrite = [&](const Volume& v) {
    mounts_.mount(v.mountPath(), 16);
    writeFile(mountPath_ / "notes.txt", "written during the fill");
    writeFile(mountPath_ / "shared" / "b.txt", "new in a folder the folder has");
    writeFile(mountPath_ / "made" / "deep" / "c.txt", "in a new folder");
    fs::create_symlink("notes.txt", mountPath_ / "link");
    // A folder where the folder below has a file: it goes in beside it.
    writeFile(mountPath_ / "plain.txt" / "inner.txt", "a folder where a file was");
  };
  EXPECT_THROW(remountWorkflow().execute(volume(), mountThenWrite, unmountAction()), SyncError);
  EXPECT_FALSE(test::TmpfsMounts::isMountPoint(mountPath_));

  test::Tree expected = folder;
  expected["notes.txt"] = "written during the fill";
  expected["shared/b.txt"] = "new in a folder the folder has";
  expected["made/"] = "";
  expected["made/deep/"] = "";
  expected["made/deep/c.txt"] = "in a new folder";
  expected["link"] = "-> notes.txt";
  expected["plain.txt (written during the restore)/"] = "";
  expected["plain.txt (written during the restore)/inner.txt"] = "a folder where a file was";
  expected["shared/"] = "";
  EXPECT_EQ(summary(test::treeOf(mountPath_)), summary(expected));
  // The saved copy is the folder as it was before the mount.
  test::Tree saved = folder;
  saved["shared/"] = "";
  EXPECT_EQ(summary(test::treeOf(snapshot_)), summary(saved));
  EXPECT_FALSE(PendingSyncs(volume(), {}, container_).fillPending());

  // The next mount (room enough now) takes the writes.
  remountWorkflow().execute(volume(), mountAction(64), unmountAction());
  EXPECT_EQ(summary(test::treeOf(mountPath_)), summary(expected));
}

// The same where the folder does not hold the saved copy (it was empty, or older than the saved
// copy under a restore marker): the folder takes the writes, but must not be mirrored over the saved
// copy at the next mount, so a restore marker stands, and the saved copy takes the writes too,
// so a file written during the fill still wins over the saved copy's older one.
TEST_F(FillWrites, WritesKeptWhereTheFolderIsBehindNeverCostTheSavedCopyAFile) {
  const std::string big(6 << 20, 'b');
  const test::Tree savedCopy{{"notes.txt", "saved"}, {"big1.bin", big}, {"big2.bin", big}, {"big3.bin", big}};
  struct Case {
    std::string name;
    test::Tree folder;
    bool restorePending;
  };
  const std::vector<Case> cases = {
      {"an empty folder", {}, false},
      {"an older folder under a restore marker", {{"notes.txt", "older"}, {"only-here.txt", "folder"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "sync");
    fs::remove_all(mountPath_);
    fs::create_directories(mountPath_);
    test::writeTree(snapshot_, savedCopy);
    test::writeTree(mountPath_, c.folder);
    if (c.restorePending) writeMarker(SyncContainerLayout::kRestorePendingFile, PendingSyncMarker::Sync::restore);
    const auto mountThenWrite = [&](const Volume& v) {
      mounts_.mount(v.mountPath(), 16);
      writeFile(mountPath_ / "notes.txt", "written during the fill");
      writeFile(mountPath_ / "user.txt", "new");
    };
    EXPECT_THROW(remountWorkflow().execute(volume(), mountThenWrite, unmountAction()), SyncError);
    ASSERT_FALSE(test::TmpfsMounts::isMountPoint(mountPath_));

    test::Tree folder = c.folder;
    folder["notes.txt"] = "written during the fill";
    folder["user.txt"] = "new";
    EXPECT_EQ(summary(test::treeOf(mountPath_)), summary(folder));
    test::Tree saved = savedCopy;
    if (c.restorePending) saved["only-here.txt"] = "folder";
    saved["notes.txt"] = "written during the fill";
    saved["user.txt"] = "new";
    EXPECT_EQ(summary(test::treeOf(snapshot_)), summary(saved));
    EXPECT_EQ(markers(), "save=absent restore=present");

    // The next mount with room enough: nothing saved is lost, and the writes are there.
    remountWorkflow().execute(volume(), mountAction(64), unmountAction());
    EXPECT_EQ(summary(test::treeOf(mountPath_)), summary(saved));
    mounts_.unmount(mountPath_.string());
  }
}

}  // namespace
}  // namespace tolvane
