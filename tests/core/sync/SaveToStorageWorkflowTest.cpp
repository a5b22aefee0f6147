// The save workflow's decisions against a script standing in for rclone: the one retry of the copy
// back, the partial save, and the snapshot fallback of an unreachable remote. (Running as root, a
// real rclone never meets "operation not permitted"; the recorded output of one that did is used.)
#include "core/sync/SaveToStorageWorkflow.h"

#include "core/errors/SyncError.h"
#include "core/persistence/SyncContainerLayout.h"
#include "support/WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::recordedOutput;
using test::TempDir;
using test::writeFile;
using test::writeScript;

class SaveToStorageWorkflowTest : public ::testing::Test {
 protected:
  // The script counts its runs in a file, since each run is a new process. For a local volume, run
  // 1 saves into the snapshot, run 2 copies back to the folder and run 3 is the retry of that
  // copy. It moves no files, so the tests judge by arguments, markers and state.
  void SetUp() override {
    const fs::path d = dir_.path();
    // Run n prints stderr-n and exits with exit-n when those files exist, and succeeds otherwise.
    // The record a remote save puts beside its content is not one of the runs.
    script_ = writeScript(d / "rclone", "[ \"$1\" = copyto ] && exit 0\n"
                                        "n=$(($(cat '" + (d / "count").string() + "' 2>/dev/null || echo 0) + 1))\n"
                                        "echo $n > '" + (d / "count").string() + "'\n"
                                        "printf '%s\\n' \"$*\" >> '" + (d / "calls").string() + "'\n"
                                        "if [ -f '" + d.string() + "/stderr-'$n ]; then cat '" + d.string() +
                                        "/stderr-'$n >&2; exit 1; fi\nexit 0");
    writeFile(mountPath_ / "a.txt", "in memory");
    writeFile(container_ / "snapshot" / "a.txt", "saved before");
  }

  // Makes the given run print this output to stderr and exit with 1. Runs count from 1, and the
  // file must be in place before the workflow starts.
  void failRun(int run, const std::string& output) const { writeFile(dir_ / ("stderr-" + std::to_string(run)), output); }
  // One line per counted run, its arguments joined by spaces. Without any run there is no file,
  // and the result is empty.
  [[nodiscard]] std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream file(dir_ / "calls");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  [[nodiscard]] SaveToStorageWorkflow workflow() {
    MountPathReplacement replacement;
    // Records the path instead of touching flags, so an empty stripped_ means that no recovery was
    // attempted.
    replacement.stripImmutableFlags = [this](const std::string& path) { stripped_.push_back(path); };
    const RCloneRunner runner(script_, RCloneRunner::defaultIsPathPresent, {}, RCloneCapabilities::forVersion({1, 60, 1}));
    // The resolver and the workflow are given the same container, so the targets, markers and
    // state all lie where the tests look for them.
    const StorageTargetResolver resolver([](const std::string&) { return std::map<std::string, std::string>{}; },
                                         dir_ / "rclone.conf", [this](const Volume&) { return container_; });
    return SaveToStorageWorkflow(runner, {}, replacement, {}, resolver, [this](const Volume&) { return container_; });
  }

  // Each call makes a new random id, so a test that needs the same volume twice has to keep the
  // returned one.
  [[nodiscard]] Volume volume(bool remote = false) const {
    VolumeOptions options;
    if (remote) {
      options.useRemoteStorage = true;
      options.remoteStorage = RemoteVolumeConfiguration{"s3", "cloud", {{"bucket", "b"}}};
    }
    return Volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, mountPath_.string(), std::nullopt, options);
  }

  // Empty when there is no marker, which is how the tests recognise a finished copy back.
  [[nodiscard]] std::optional<PendingSyncMarker> restoreMarker() const {
    return JSONFileStore<PendingSyncMarker>().read(container_ / SyncContainerLayout::kRestorePendingFile);
  }

  // Saves and returns the case of the SyncError thrown, or "success".
  std::string save(const Volume& v, std::optional<std::string>* stderrData = nullptr) {
    // Only SyncError becomes a case name; another exception passes through and fails the test.
    // stderrData is left untouched on success.
    try {
      workflow().execute(v, [](const Volume&) {});
      return "success";
    } catch (const SyncError& error) {
      if (stderrData != nullptr) *stderrData = error.stderrData();
      return std::string(error.caseName());
    }
  }

  TempDir dir_;
  fs::path script_;
  // The space in the name makes every run handle a path that would split if it were passed
  // unquoted.
  fs::path mountPath_ = dir_ / "home" / "My Work";
  fs::path container_ = dir_ / "sync" / "My Work.noindex";
  std::vector<std::string> stripped_;
};

TEST_F(SaveToStorageWorkflowTest, ACopyBackRefusedByTheFileSystemIsRetriedOnceThenAPartialSave) {
  // Run 1 has no failure file and succeeds, so the snapshot is saved before the copy back is
  // refused twice. The added text tells the retry's output from that of the first attempt.
  failRun(2, recordedOutput("operation-not-permitted"));
  failRun(3, recordedOutput("operation-not-permitted") + "second attempt\n");
  std::optional<std::string> bytes;
  EXPECT_EQ(save(volume(), &bytes), "partialSave");
  // The save, the copy back and one retry: a second refusal must not lead to a fourth run.
  EXPECT_EQ(calls().size(), 3u);
  EXPECT_EQ(stripped_, std::vector<std::string>{mountPath_.string()});
  // The second attempt's outcome replaced the first one's.
  ASSERT_TRUE(bytes);
  EXPECT_NE(bytes->find("second attempt"), std::string::npos);
  const auto marker = restoreMarker();
  ASSERT_TRUE(marker && marker->failure && marker->failure->stderrExcerpt);
  EXPECT_NE(marker->failure->stderrExcerpt->find("operation not permitted"), std::string::npos);
  // The save into the snapshot did succeed, so its marker is gone and the state is written. Only
  // the restore marker remains, to say that the folder is still behind.
  EXPECT_FALSE(fs::exists(container_ / SyncContainerLayout::kSavePendingFile));
  EXPECT_TRUE(fs::exists(container_ / "state.json"));
}

TEST_F(SaveToStorageWorkflowTest, ARetryThatWorksIsASuccess) {
  failRun(2, recordedOutput("operation-not-permitted"));
  EXPECT_EQ(save(volume()), "success");
  EXPECT_EQ(calls().size(), 3u);
  // The save sets a restore marker before it starts, so its absence shows that the successful
  // retry cleared it.
  EXPECT_FALSE(restoreMarker());
}

TEST_F(SaveToStorageWorkflowTest, ANetworkFailureOfTheCopyBackIsNotRetried) {
  failRun(2, recordedOutput("network-refused"));
  std::optional<std::string> bytes;
  EXPECT_EQ(save(volume(), &bytes), "partialSave");
  // Just the save and the copy back. A refused connection is no local file system error, so
  // nothing is stripped or run again.
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_TRUE(stripped_.empty());
  EXPECT_EQ(bytes, recordedOutput("network-refused"));
}

TEST_F(SaveToStorageWorkflowTest, FromARemoteTheSameRefusalIsAnInterruptionAndNotRetried) {
  // The same output earns a retry when the copy back reads from the local snapshot. With a remote
  // as its source it must not, so the count stays at two.
  failRun(2, recordedOutput("operation-not-permitted"));
  EXPECT_EQ(save(volume(true)), "partialSave");
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_TRUE(stripped_.empty());
}

TEST_F(SaveToStorageWorkflowTest, AnUnreachableRemoteSavesIntoTheSnapshotAndTheCopyBackReadsFromThere) {
  // Only the upload fails. Run 2 then saves into the snapshot instead, and run 3 copies back from
  // there.
  failRun(1, recordedOutput("network-refused"));
  const auto v = volume(true);
  EXPECT_EQ(save(v), "success");
  const auto runs = calls();
  ASSERT_EQ(runs.size(), 3u);
  const std::string snapshot = (container_ / "snapshot").string() + "/";
  // "cloud" is the remote's name and "b" its bucket, so this run was the attempt to reach the
  // remote.
  EXPECT_NE(runs[0].find("cloud:b/"), std::string::npos);
  EXPECT_NE(runs[1].find(" " + snapshot + " "), std::string::npos);
  EXPECT_NE(runs[1].find("--backup-dir"), std::string::npos);
  // The source must be the snapshot, not the remote, which was just found unreachable and does not
  // hold this save.
  EXPECT_TRUE(runs[2].starts_with("sync " + snapshot + " " + mountPath_.string() + "/ "));
  const auto state = JSONFileStore<LatestContentState>().read(container_ / "state.json");
  ASSERT_TRUE(state);
  // The state must name the local snapshot as the latest content even though the volume is set up
  // for a remote; otherwise a later reader would look in the wrong place.
  EXPECT_EQ(state->lastSyncLocation(), LatestContentState::SyncLocation::local);
  EXPECT_FALSE(state->lastSyncRemote());
  EXPECT_TRUE(fs::exists(container_ / "snapshot" / "a.txt"));
}

TEST_F(SaveToStorageWorkflowTest, AnUploadThatFailsOtherwiseIsThrownWithTheVolumeStillThere) {
  // A full disk is not an unreachable remote, so there is no fallback, and the copy back never
  // starts.
  failRun(1, recordedOutput("disk-full"));
  bool unmounted = false;
  EXPECT_THROW(workflow().execute(volume(), [&](const Volume&) { unmounted = true; }), SyncError);
  // The files in memory are the only copy of the unsaved changes, so the unmount callback must not
  // be called after a failed save.
  EXPECT_FALSE(unmounted);
  EXPECT_EQ(calls().size(), 1u);
  // The snapshot was rolled back and nothing of the journal is left.
  EXPECT_EQ(readFile(container_ / "snapshot" / "a.txt"), "saved before");
  EXPECT_FALSE(fs::exists(container_ / "snapshot-journal"));
}

}  // namespace
}  // namespace tolvane
