// What a user (or a program started at login) writes into a volume while it fills from its saved
// copy stays: the fill deletes nothing and replaces nothing that appeared after the mount.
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

}  // namespace
}  // namespace tolvane
