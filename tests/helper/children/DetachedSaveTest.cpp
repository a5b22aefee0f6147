// A refused outside unmount whose volume cannot be put back on its path: the decision's held save
// job is started so that it saves from the detached mount, which the daemon lets go of only once
// that job has succeeded.
#include "helper/ExternalUnmountApproval.h"
#include "helper/SaveJobSpawner.h"
#include "ChildrenTestSupport.h"

#include "support/RecordingLogger.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

namespace tolvane::helper {
namespace {

namespace fs = std::filesystem;

const ConsoleUser kSaveUser{"someone", 501, 20, "/home/someone"};
const std::string kPath = "/home/someone/Work";

// Records both ways of starting a job.
class RecordingSpawner final : public SaveJobSpawning {
 public:
  struct Started {
    std::optional<int> source;
    ExternalUnmountSaveRequest request;
    OnExit onExit;
  };
  std::vector<Started> started;
  void spawn(const ExternalUnmountSaveRequest& request, OnExit onExit) override {
    started.push_back({std::nullopt, request, std::move(onExit)});
  }
  void spawnFrom(int source, const ExternalUnmountSaveRequest& request, OnExit onExit) override {
    started.push_back({source, request, std::move(onExit)});
  }
};

class FixedReader final : public VolumeRepositoryReading {
 public:
  std::vector<Volume> volumes;
  std::optional<std::vector<Volume>> readVolumes(const ConsoleUser&) override { return volumes; }
};

// The decision of the daemon with the deferring spawner in front of a recording one, as the
// approval wires them.
struct DetachedFixture {
  std::shared_ptr<RecordingSpawner> target = std::make_shared<RecordingSpawner>();
  std::shared_ptr<DeferredSaveJobSpawner> deferred = std::make_shared<DeferredSaveJobSpawner>(target);
  std::shared_ptr<FixedReader> reader = std::make_shared<FixedReader>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<ExternalUnmountDecision> decision;
  Volume volume{Uuid::random(), VolumeSize{16, SizeUnit::MB}, kPath};

  DetachedFixture() {
    volume.options.syncEnabled = true;
    reader->volumes = {volume};
    decision = std::make_shared<ExternalUnmountDecision>(ExternalUnmountDecision::Collaborators{
        .consoleUserProvider = [](const std::string&) { return std::optional<ConsoleUser>(kSaveUser); },
        .rootUserProvider = [] { return OwnerLookup(); },
        .volumeReader = reader,
        .claimStateProvider = [](const ConsoleUser&, const Uuid&) { return ClaimState::free(); },
        .rclonePathProvider = [] { return std::optional<std::string>("/usr/bin/rclone"); },
        .isMountPoint = [](const std::string&) { return true; },
        .isTmpfs = [](const std::string&) { return true; },
        .spawner = deferred});
  }

  // The watch thread's order: hold, decide, then release one way or the other.
  bool decideHeld() {
    deferred->hold();
    return Log::withSwappedSharedLog(logger, [&] { return decision->shouldDissent({kPath, kSaveUser.uid}); });
  }
  void exitJob(std::size_t index, int status) {
    Log::withSwappedSharedLog(logger, [&] { target->started.at(index).onExit(status); });
  }
  [[nodiscard]] std::string lastLine() const {
    const auto lines = logger->lines();
    return lines.empty() ? "" : lines.back().message;
  }
};

TEST(DetachedSave, AVolumePutBackIsSavedFromItsPath) {
  DetachedFixture f;
  ASSERT_TRUE(f.decideHeld());
  EXPECT_TRUE(f.target->started.empty());  // held until the volume is back
  f.deferred->release();
  ASSERT_EQ(f.target->started.size(), 1u);
  EXPECT_EQ(f.target->started[0].source, std::nullopt);
  EXPECT_EQ(f.target->started[0].request, (ExternalUnmountSaveRequest{kSaveUser, f.volume.id(), "/usr/bin/rclone"}));
}

TEST(DetachedSave, AVolumeNotPutBackIsSavedFromTheDetachedMountAndLetGoOnlyAfterSuccess) {
  struct Case {
    int status;
    std::vector<bool> afterJob;
  };
  for (const auto& c : {Case{0, {true}}, Case{1, {false}}, Case{-1, {false}}, Case{78, {false}}}) {
    SCOPED_TRACE(c.status);
    DetachedFixture f;
    ASSERT_TRUE(f.decideHeld());
    std::vector<bool> afterJob;
    bool inFlightThen = false;
    const auto started = f.deferred->releaseFrom(42, [&](bool saved) {
      // The decision's own bookkeeping ran first: a new outside unmount would start a new job.
      inFlightThen = f.decision->isInFlight(f.volume.id());
      afterJob.push_back(saved);
    });
    EXPECT_EQ(started, 1u);
    ASSERT_EQ(f.target->started.size(), 1u);
    EXPECT_EQ(f.target->started[0].source, 42);
    auto expected = ExternalUnmountSaveRequest{kSaveUser, f.volume.id(), "/usr/bin/rclone"};
    expected.sourceDescriptor = kSaveSourceDescriptor;
    EXPECT_EQ(f.target->started[0].request, expected);
    EXPECT_TRUE(afterJob.empty());  // the mount is kept while the job runs
    EXPECT_TRUE(f.decision->isInFlight(f.volume.id()));

    f.exitJob(0, c.status);
    EXPECT_EQ(afterJob, c.afterJob);
    EXPECT_FALSE(inFlightThen);
    EXPECT_EQ(f.lastLine(), "external-unmount-save: job exited " + std::to_string(c.status) + " for " + kPath);
  }
}

TEST(DetachedSave, NothingHeldStartsNothingAndHoldingEnds) {
  DetachedFixture f;
  f.deferred->hold();
  bool called = false;
  EXPECT_EQ(f.deferred->releaseFrom(42, [&](bool) { called = true; }), 0u);
  EXPECT_TRUE(f.target->started.empty());
  EXPECT_FALSE(called);
  // No longer holding: the next job starts at once, from its path.
  EXPECT_TRUE(Log::withSwappedSharedLog(f.logger, [&] { return f.decision->shouldDissent({kPath, kSaveUser.uid}); }));
  ASSERT_EQ(f.target->started.size(), 1u);
  EXPECT_EQ(f.target->started[0].source, std::nullopt);
}

// The real spawner with a script in place of the helper: the job gets the source at its known
// number, the request's variables, and no other descriptor of the daemon.
TEST(DetachedSave, TheJobInheritsTheSourceAtItsNumberAndNothingElse) {
  TempDir dir("tolvane-detached");
  const std::string source = dir.path() + "/volume";
  fs::create_directory(source);
  const int sourceFd = ::open(source.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int leaked = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);  // not close-on-exec on purpose
  ASSERT_GE(sourceFd, 0);
  ASSERT_GE(leaked, 0);
  const std::string out = dir.path() + "/seen";
  const std::string job = dir.path() + "/job";
  std::ofstream(job) << "#!/bin/sh\n"
                     << "{ echo \"$TOLVANE_HELPER_MODE $TOLVANE_HELPER_SOURCE_FD\"; readlink /proc/$$/fd/3; "
                     << "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done; } > '" << out << "'\nexit 5\n";
  ::chmod(job.c_str(), 0755);

  std::promise<int> exited;
  {
    SaveJobSpawner spawner(job);
    ExternalUnmountSaveRequest request{kSaveUser, Uuid::random(), "/usr/bin/rclone"};
    request.sourceDescriptor = kSaveSourceDescriptor;
    spawner.spawnFrom(sourceFd, request, [&](std::int32_t status) { exited.set_value(status); });
    EXPECT_TRUE(spawner.waitForAll(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  }
  EXPECT_EQ(exited.get_future().get(), 5);
  ::close(leaked);

  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "external-unmount-save 3");
  std::getline(in, line);
  EXPECT_EQ(line, source);
  std::vector<std::string> targets;
  for (std::string target; std::getline(in, target);) targets.push_back(target);
  EXPECT_EQ(std::count(targets.begin(), targets.end(), source), 1) << ::testing::PrintToString(targets);
  EXPECT_EQ(std::count(targets.begin(), targets.end(), dir.path()), 0) << ::testing::PrintToString(targets);
  // The daemon keeps its own descriptor.
  EXPECT_EQ(::fcntl(sourceFd, F_GETFD), FD_CLOEXEC);
  ::close(sourceFd);
}

TEST(DetachedSave, AJobForADetachedMountMustNameItsSource) {
  std::optional<std::int32_t> status;
  SaveJobSpawner spawner(std::string("/bin/true"));
  spawner.spawnFrom(0, {kSaveUser, Uuid::random(), "/usr/bin/rclone"}, [&](std::int32_t s) { status = s; });
  EXPECT_EQ(status, -1);
  SaveJobSpawner none(std::nullopt);
  ExternalUnmountSaveRequest request{kSaveUser, Uuid::random(), "/usr/bin/rclone"};
  request.sourceDescriptor = kSaveSourceDescriptor;
  status.reset();
  none.spawnFrom(0, request, [&](std::int32_t s) { status = s; });
  EXPECT_EQ(status, -1);
}

}  // namespace
}  // namespace tolvane::helper
