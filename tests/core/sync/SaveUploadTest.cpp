// The save's upload half on its own, as a periodic save uses it, against a script standing in for
// rclone: what it records and which markers it leaves, and a record that cannot be written.
#include "core/sync/SaveToStorageWorkflow.h"

#include "core/persistence/SyncContainerLayout.h"
#include "observability/Log.h"
#include "support/RecordingLogger.h"
#include "support/WorkflowTestSupport.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;
using test::writeScript;

class SaveUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Succeeds without copying anything; the snapshot's content is the test's.
    script_ = writeScript(dir_ / "rclone", "exit 0");
    writeFile(mountPath_ / "a.txt", "in memory");
    writeFile(container_ / "snapshot" / "a.txt", "saved before");
  }

  [[nodiscard]] SaveToStorageWorkflow workflow() const {
    const RCloneRunner runner(script_, RCloneRunner::defaultIsPathPresent, {}, RCloneCapabilities::forVersion({1, 60, 1}));
    const StorageTargetResolver resolver([](const std::string&) { return std::map<std::string, std::string>{}; },
                                         dir_ / "rclone.conf", [this](const Volume&) { return container_; });
    return SaveToStorageWorkflow(runner, {}, MountPathReplacement{}, {}, resolver,
                                 [this](const Volume&) { return container_; });
  }

  [[nodiscard]] Volume volume(bool remote) const {
    VolumeOptions options;
    if (remote) {
      options.useRemoteStorage = true;
      options.remoteStorage = RemoteVolumeConfiguration{"s3", "cloud", {{"bucket", "b"}}};
    }
    return Volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, mountPath_.string(), std::string("Work"), options);
  }

  [[nodiscard]] std::optional<PendingSyncMarker> restoreMarker() const {
    return JSONFileStore<PendingSyncMarker>().read(container_ / SyncContainerLayout::kRestorePendingFile);
  }

  TempDir dir_;
  fs::path script_;
  fs::path mountPath_ = dir_ / "home" / "Work";
  fs::path container_ = dir_ / "sync" / "Work.noindex";
};

TEST_F(SaveUploadTest, APeriodicUploadRecordsItsSourceAndLeavesTheRestoreMarkerForTheFolderBehindTheVolume) {
  struct Case {
    PendingSyncMarker::Trigger trigger;
    LatestContentState::Source source;
  };
  for (const Case c : {Case{PendingSyncMarker::Trigger::periodic, LatestContentState::Source::periodic},
                       Case{PendingSyncMarker::Trigger::unmount, LatestContentState::Source::unmountSave}}) {
    SCOPED_TRACE(std::string(rawValue(c.source)));
    fs::remove(container_ / SyncContainerLayout::kRestorePendingFile);
    const Volume v = volume(false);
    const auto upload = workflow().upload(v, c.trigger);
    EXPECT_FALSE(upload.target.isRemote());
    const auto state = JSONFileStore<LatestContentState>().read(container_ / SyncContainerLayout::kStateFile);
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, upload.state);
    EXPECT_EQ(state->volumeID(), v.id());
    EXPECT_EQ(state->volumeName(), "Work");
    EXPECT_EQ(state->lastSyncSource(), c.source);
    EXPECT_FALSE(state->lastSyncLocation());
    EXPECT_FALSE(state->lastSyncRemote());
    EXPECT_FALSE(fs::exists(container_ / SyncContainerLayout::kSavePendingFile));
    // The folder behind the mounted volume is older than the saved copy until a copy back.
    const auto marker = restoreMarker();
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->sync(), PendingSyncMarker::Sync::restore);
    EXPECT_EQ(marker->trigger(), c.trigger);
    EXPECT_FALSE(marker->failure);
  }
}

TEST_F(SaveUploadTest, ARemoteUploadWhoseRecordCannotBeWrittenSucceedsAndKeepsTheSnapshot) {
  // A folder where "state.json" should go: the record cannot be written.
  fs::create_directories(container_ / SyncContainerLayout::kStateFile / "in-the-way");
  auto logger = std::make_shared<RecordingLogger>();
  const auto upload = Log::withSwappedSharedLog(
      logger, [&] { return workflow().upload(volume(true), PendingSyncMarker::Trigger::periodic); });
  EXPECT_TRUE(upload.target.isRemote());
  EXPECT_EQ(upload.state.lastSyncLocation(), LatestContentState::SyncLocation::remote);
  // Without the record, "state.json" cannot say the remote has the content: the snapshot stays.
  EXPECT_EQ(test::readFile(container_ / "snapshot" / "a.txt"), "saved before");
  bool warned = false;
  for (const auto& line : logger->lines()) warned = warned || line.message == "could not write state.json";
  EXPECT_TRUE(warned);

  // Once the record is written, the leftover snapshot goes.
  fs::remove_all(container_ / SyncContainerLayout::kStateFile);
  (void)workflow().upload(volume(true), PendingSyncMarker::Trigger::periodic);
  EXPECT_FALSE(fs::exists(container_ / "snapshot"));
}

}  // namespace
}  // namespace tolvane
