#include "usecases/VolumeLifecycleManagerAdapter.h"

#include "async/ManualExecutor.h"
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/LatestContentState.h"
#include "core/persistence/SyncContainerLayout.h"
#include "support/RecordingLogger.h"
#include "support/RecordingProcessRunner.h"
#include "support/doubles/FakeFileSystem.h"
#include "support/doubles/RecordingTelemetry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace tolvane {
namespace {

// The lifecycle steps over real temp trees: a data directory with "sync" and "recovered", and a
// folder standing in for the mounted volume (the mount test is a fake, so no root is needed).
class VolumeLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lifecycle-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "data" / "sync");
    fs::create_directories(root / "Vol");
    std::ofstream(root / "icon.icns") << "ICON";
  }
  void TearDown() override {
    executor.runUntilIdle();
    fs::remove_all(root);
  }

  VolumeLifecycleManagerAdapter adapter() {
    VolumeLifecycleManagerAdapter::Dependencies dependencies{
        .isMounted = [this](const std::string&) { return mounted; },
        .dataDirectory = [this] { return root / "data"; },
        .makeIconApplier =
            [this] {
              return VolumeIconApplier(
                  logger,
                  [this]() -> std::optional<fs::path> {
                    if (!iconPresent) return std::nullopt;
                    return root / "icon.icns";
                  },
                  runner, gioPath, (root / "resources").string());
            },
        .files = files};
    return VolumeLifecycleManagerAdapter(telemetry, executor, dependencies);
  }
  Volume volume(bool fsEvents = true, bool sync = true, bool remote = false) {
    Volume v(id, VolumeSize{64, SizeUnit::MB}, (root / "Vol").string());
    v.options.fsEventsEnabled = fsEvents;
    v.options.syncEnabled = sync;
    v.options.useRemoteStorage = remote;
    return v;
  }
  fs::path container() { return root / "data" / "sync" / SyncContainerLayout::containerName(id, "Vol"); }
  void makeContainer(bool withSnapshotFile, bool withRestoreMarker) {
    fs::create_directories(container() / "snapshot");
    if (withSnapshotFile) std::ofstream(container() / "snapshot" / "a.txt") << "saved";
    if (withRestoreMarker) std::ofstream(container() / "restore-pending.json") << "{}";
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& line : recorded->lines()) out.push_back(line.message);
    return out;
  }
  template <typename Body>
  void withLog(Body&& body) {
    Log::withSwappedSharedLog(recorded, std::forward<Body>(body));
  }

  async::ManualExecutor executor;
  fs::path root;
  Uuid id = Uuid::random();
  bool mounted = true;
  bool iconPresent = true;
  std::string gioPath = "/nonexistent/gio";
  std::shared_ptr<RecordingLogger> recorded = std::make_shared<RecordingLogger>();
  LoggerPtr logger = recorded;
  std::shared_ptr<RecordingProcessRunner> runner = std::make_shared<RecordingProcessRunner>();
  std::shared_ptr<test::RecordingTelemetry> telemetry = std::make_shared<test::RecordingTelemetry>();
  // The real file system; a fake where a test needs a fault root would not see.
  std::shared_ptr<FileSystem> files = std::make_shared<FileSystemReal>();
};

TEST_F(VolumeLifecycleTest, CreatedWithoutAMountPointDoesNothingAtAll) {
  mounted = false;
  withLog([&] {
    adapter().volumeCreated(volume());
    executor.runUntilIdle();
  });
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(fs::is_empty(root / "Vol"));
}

// Where gio cannot set the folder's icon (missing, or refusing without a desktop session) the
// volume gets none: nothing is placed in the folder, no warning, and the note that says so is at
// debug level, once per process (an earlier test in the same process may have had it).
TEST_F(VolumeLifecycleTest, WithoutGioMetadataNothingIsPlacedInTheFolder) {
  struct Case {
    const char* what;
    std::string gio;
  };
  const Case cases[] = {{"gio missing", "/nonexistent/gio"}, {"gio refuses", "/bin/false"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gioPath = c.gio;
    ProcessResult refused;
    refused.exitCode = 1;
    runner->enqueue(refused);
    runner->enqueue(refused);
    withLog([&] {
      adapter().volumeCreated(volume());
      executor.runUntilIdle();
      adapter().volumeMounted(volume());
      executor.runUntilIdle();
    });
    EXPECT_TRUE(fs::is_empty(root / "Vol"));
  }
  const std::string note =
      "gio cannot set folder metadata here; volumes get no custom icon (first at " + (root / "Vol").string() + ")";
  std::size_t notes = 0;
  for (const auto& line : recorded->lines()) {
    EXPECT_EQ(line.severity, LogSeverity::debug) << line.message;
    if (line.message == note) ++notes;
  }
  EXPECT_LE(notes, 1u);
}

// A create reports the volume as created and as mounted: one icon task does the work.
TEST_F(VolumeLifecycleTest, CreatedAndMountedPutTheIconOnce) {
  gioPath = "/bin/true";
  withLog([&] {
    adapter().volumeCreated(volume());
    adapter().volumeMounted(volume());
    executor.runUntilIdle();
  });
  for (const auto& line : recorded->lines()) EXPECT_NE(line.severity, LogSeverity::warning) << line.message;
  EXPECT_FALSE(runner->calls().empty());
  EXPECT_TRUE(fs::is_empty(root / "Vol"));
}

TEST_F(VolumeLifecycleTest, TheIconGoesThroughGioAsAnArgumentVectorWhenGioExists) {
  gioPath = "/bin/true";
  withLog([&] {
    adapter().volumeCreated(volume());
    executor.runUntilIdle();
  });
  ASSERT_EQ(runner->calls().size(), 1u);
  EXPECT_EQ(runner->calls()[0].executable, "/bin/true");
  EXPECT_EQ(runner->calls()[0].arguments,
            (std::vector<std::string>{"set", "-t", "string", (root / "Vol").string(), "metadata::custom-icon",
                                      "file://" + (root / "icon.icns").string()}));
  EXPECT_FALSE(fs::exists(root / "Vol" / ".VolumeIcon.icns"));
  EXPECT_EQ(messages(), std::vector<std::string>{"Set volume icon at " + (root / "Vol").string()});
}

// A mount starts the icon as soon as its mount point is ready (while the volume fills); the
// report that the mount completed then does not put it again, nor does it for a volume whose
// mount point was never reported ready.
TEST_F(VolumeLifecycleTest, TheIconBeginsWhenTheMountPointIsReadyAndIsPutOnce) {
  gioPath = "/bin/true";
  auto lifecycle = adapter();
  withLog([&] {
    lifecycle.volumeMountPointReady(volume());
    executor.runUntilIdle();
  });
  ASSERT_EQ(runner->calls().size(), 1u);
  EXPECT_EQ(messages(), std::vector<std::string>{"Set volume icon at " + (root / "Vol").string()});
  makeContainer(true, false);
  withLog([&] {
    lifecycle.volumeMounted(volume(true, false));
    executor.runUntilIdle();
  });
  EXPECT_EQ(runner->calls().size(), 1u);
  EXPECT_FALSE(fs::exists(container())) << "the rest of a mount's steps still run";
  // The next mount of the same volume puts it again, once.
  withLog([&] {
    lifecycle.volumeMounted(volume(true, false));
    executor.runUntilIdle();
  });
  EXPECT_EQ(runner->calls().size(), 2u);
}

TEST_F(VolumeLifecycleTest, AnIconBegunAtTheMountPointStillSaysWhatWentWrong) {
  // Not mounted: nothing begins.
  mounted = false;
  withLog([&] {
    adapter().volumeMountPointReady(volume());
    executor.runUntilIdle();
  });
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(fs::is_empty(root / "Vol"));

  // No icon to put: said as before.
  mounted = true;
  iconPresent = false;
  withLog([&] {
    adapter().volumeMountPointReady(volume());
    executor.runUntilIdle();
  });
  EXPECT_EQ(messages(), std::vector<std::string>{"No volume icon: volume-icon.icns was looked for in " +
                                                 (root / "resources").string()});
  EXPECT_EQ(recorded->lines().back().severity, LogSeverity::debug);

  // A folder icon file of the user's own stays as it is when gio refuses: it is theirs.
  iconPresent = true;
  gioPath = "/bin/false";
  ProcessResult refused;
  refused.exitCode = 1;
  runner->enqueue(refused);
  std::ofstream(root / "Vol" / ".VolumeIcon.icns") << "MINE";
  withLog([&] {
    adapter().volumeMountPointReady(volume());
    executor.runUntilIdle();
  });
  std::ifstream in(root / "Vol" / ".VolumeIcon.icns");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "MINE");
  for (const auto& line : recorded->lines()) EXPECT_NE(line.severity, LogSeverity::warning) << line.message;
}

// Without the icon resource, which file was looked for where is said once, at debug level (a run
// from a tree without resources is no fault of the volume's), and nothing is put on the volume.
TEST_F(VolumeLifecycleTest, AMissingIconResourceIsSaidOnceAtDebugLevelAndTouchesNothing) {
  iconPresent = false;
  withLog([&] {
    adapter().volumeCreated(volume());
    executor.runUntilIdle();
    adapter().volumeCreated(volume());
    executor.runUntilIdle();
  });
  EXPECT_EQ(messages(), std::vector<std::string>{"No volume icon: volume-icon.icns was looked for in " +
                                                 (root / "resources").string()});
  EXPECT_EQ(recorded->lines()[0].severity, LogSeverity::debug);
  EXPECT_EQ(recorded->lines()[0].privacy, LogPrivacy::private_);
  EXPECT_TRUE(fs::is_empty(root / "Vol"));
}

// The FSEvents option means nothing on Linux: whichever way it is set, nothing is placed on the
// volume for it and nothing is said about it.
TEST_F(VolumeLifecycleTest, NothingIsPlacedOnTheVolumeForTheFSEventsOption) {
  iconPresent = false;
  withLog([&] {
    for (const bool fsEvents : {false, true}) adapter().volumeMounted(volume(fsEvents));
    executor.runUntilIdle();
  });
  EXPECT_FALSE(fs::exists(root / "Vol" / ".fseventsd"));
  for (const auto& message : messages()) EXPECT_EQ(message.find("fseventsd"), std::string::npos) << message;
}

TEST_F(VolumeLifecycleTest, MountedKeepsALocalSyncContainerAndRemovesOthersMountedOrNot) {
  iconPresent = false;
  makeContainer(true, false);
  adapter().volumeMounted(volume());
  EXPECT_TRUE(fs::exists(container()));
  mounted = false;
  adapter().volumeMounted(volume(true, false));
  EXPECT_FALSE(fs::exists(container()));
}

TEST_F(VolumeLifecycleTest, ARemoteVolumeKeepsItsContainerWhileItHoldsTheNewestContent) {
  iconPresent = false;
  makeContainer(true, false);
  const LatestContentState local(
      1, id, "Vol", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()),
      LatestContentState::Source::unmountSave, LatestContentState::SyncLocation::local, std::nullopt);
  JSONFileStore<LatestContentState>().write(local, container() / "state.json");
  adapter().volumeMounted(volume(true, true, true));
  EXPECT_TRUE(fs::exists(container() / "snapshot" / "a.txt"));

  const LatestContentState remote(1, id, "Vol", local.lastSyncDate(), LatestContentState::Source::unmountSave,
                                  LatestContentState::SyncLocation::remote, std::nullopt);
  JSONFileStore<LatestContentState>().write(remote, container() / "state.json");
  std::ofstream(container() / "restore-pending.json") << "{}";
  adapter().volumeMounted(volume(true, true, true));
  EXPECT_TRUE(fs::exists(container()));

  fs::remove(container() / "restore-pending.json");
  adapter().volumeMounted(volume(true, true, true));
  EXPECT_FALSE(fs::exists(container()));
}

// A restore marker that may be there but cannot be examined (a plain user's EACCES, an EIO) is no
// proof that the container's content is old: the container stays, and the warning says why.
TEST_F(VolumeLifecycleTest, AContainerWhoseMarkerCannotBeExaminedIsKept) {
  mounted = false;  // the clean-up alone
  makeContainer(true, false);
  const std::string marker = (container() / "restore-pending.json").string();
  auto tree = std::make_shared<test::FakeFileSystem>();
  tree->failExamining(marker, EACCES);
  files = tree;
  withLog([&] { adapter().volumeMounted(volume(true, true, true)); });
  EXPECT_TRUE(fs::exists(container() / "snapshot" / "a.txt"));
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "Cannot tell whether " + marker + " exists (Permission denied); the support container stays",
                            "Support container kept until the next remote save for volume " + id.string()}));
  ASSERT_FALSE(recorded->lines().empty());
  EXPECT_EQ(recorded->lines().front().severity, LogSeverity::warning);
}

TEST_F(VolumeLifecycleTest, DeletedRemovesQuarantinesOrFindsNothing) {
  EXPECT_EQ(adapter().volumeDeleted(volume()).kind(), SupportContainerCleanup::Outcome::Case::nothingToClean);
  makeContainer(true, false);
  EXPECT_EQ(adapter().volumeDeleted(volume()).kind(), SupportContainerCleanup::Outcome::Case::removed);
  EXPECT_FALSE(fs::exists(container()));

  makeContainer(true, true);
  SupportContainerCleanup::Outcome outcome = SupportContainerCleanup::Outcome::nothingToClean();
  withLog([&] { outcome = adapter().volumeDeleted(volume()); });
  ASSERT_EQ(outcome.kind(), SupportContainerCleanup::Outcome::Case::quarantined);
  EXPECT_EQ(outcome.quarantinedAt().parent_path(), root / "data" / "recovered");
  EXPECT_TRUE(fs::exists(outcome.quarantinedAt() / "snapshot" / "a.txt"));
  EXPECT_EQ(messages(),
            std::vector<std::string>{"Support container quarantined (data preserved) for volume " + id.string()});
}

TEST_F(VolumeLifecycleTest, AFailedCleanUpGoesToTelemetryOnlyAndGivesNothingToClean) {
  makeContainer(true, true);
  // A file where the "recovered" folder must be created makes the quarantine fail.
  std::ofstream(root / "data" / "recovered") << "in the way";
  SupportContainerCleanup::Outcome outcome = SupportContainerCleanup::Outcome::removed();
  withLog([&] { outcome = adapter().volumeDeleted(volume()); });
  EXPECT_EQ(outcome.kind(), SupportContainerCleanup::Outcome::Case::nothingToClean);
  EXPECT_TRUE(fs::exists(container()));
  EXPECT_TRUE(telemetry->errors.empty());  // reported from a task on the executor, after the call
  executor.runUntilIdle();
  ASSERT_EQ(telemetry->errors.size(), 1u);
  EXPECT_EQ(telemetry->errors[0].properties,
            (TelemetryProperties{{"cleanup_kind", std::string("support_container")}, {"volume_id", id.string()}}));
  EXPECT_EQ(telemetry->errors[0].contexts,
            (std::vector<ErrorContext>{ErrorContext::useCase("Removing support container")}));
  EXPECT_TRUE(messages().empty());
}

}  // namespace
}  // namespace tolvane
