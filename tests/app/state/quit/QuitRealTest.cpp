// One real quit as root: two tmpfs volumes mounted over folders with content, files written into
// them, then the quit workflow saves and unmounts both through the real use cases and answers the
// quit once.
#include "app/state/PeriodicSyncScheduler.h"
#include "app/state/QuitWorkflow.h"
#include "app/state/SaveAndUnmountFlows.h"
#include "app/state/UnmountControllerSheetActions.h"
#include "app/state/UnmountVolumeController.h"
#include "core/mounting/SudoTmpfsVolumeBackend.h"
#include "core/mounting/SystemProcessRunner.h"
#include "frontend/FrontEndWiring.h"
#include "platform/MountPointProbe.h"
#include "support/FileText.h"
#include "support/FlowFixture.h"
#include "support/RealUseCaseParts.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Finishes at once and copies nothing, so no periodic save can bring files into the folders. What
// the test finds there afterwards got there through the quit.
async::Task<void> noPeriodicSave(std::shared_ptr<VolumeRuntimeStoring>, Volume) { co_return; }

class QuitRealTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp, but GoogleTest calls TearDown even then, so each early exit has
  // to leave `flow` null.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for tmpfs mounts";
    flow = std::make_unique<test::Flow>();
    collaborators = test::localSnapshotCollaborators(flow->dataDir);
    if (!collaborators) {
      // A set `flow` would make TearDown go through a fixture that is only half built.
      flow.reset();
      GTEST_SKIP() << "needs rclone";
    }
    backend = test::directRootBackend();
    scheduler = PeriodicSyncScheduler::create(flow->executor, flow->runtime, &noPeriodicSave, nullptr);
    // This one controller is the busy resolver of the use cases, the context's unmount controller
    // and the sheet's target. It has to be the same object in all three places, or the phase and
    // rows the test reads would not be those of the quit's run.
    controller =
        std::make_shared<UnmountVolumeController>(flow->executor, VolumeHolderResolver{}, flow->runtime, nullptr);
    const UseCaseEnvironment environment{.store = flow->store,
                                         .volumeBackend = backend,
                                         .errorReporter = flow->reporter,
                                         .runtimeStore = flow->runtime,
                                         .scheduler = scheduler};
    const UseCaseFactory::Options options{
        .telemetry = flow->telemetry,
        .revealer = flow->revealer,
        .busyResolver = controller,
        .claimStore = std::make_shared<VolumeUnmountClaimStore>(flow->dataDir.string(), ClaimRole::app),
        .lifecycle = flow->lifecycle};
    bundle = UseCaseFactory::build(environment, *collaborators, options, flow->executor);
    // The quit saves through the real unmount use case, the context's.
    auto context = std::make_shared<AppContext>(flow->executor);
    context->unmountController = controller;
    context->useCases = AppUseCases::from(frontend::operationsOver(bundle));
    // `answers` and `mountCheck` are members of the fixture, so they are still there when TearDown
    // drops the workflow.
    workflow = QuitWorkflow::create(std::move(context), scheduler, nullptr, answers, mountCheck);
    sheet = std::make_shared<UnmountControllerSheetActions>(controller, workflow);
  }

  // The quit request's two answers.
  struct RecordedAnswers final : QuitAnswering {
    // Counts into the fixture instead of setting a flag, so a second answer would show as 2.
    explicit RecordedAnswers(QuitRealTest& test) : test_(test) {}
    void acceptQuit() override { ++test_.terminated; }
    void refuseQuit() override { ++test_.refused; }
    QuitRealTest& test_;
  };

  // Owners go before what they hold: the sheet has both the workflow and the controller, so it is
  // dropped first. The executor lives in `flow`, which therefore stays until the last queued work
  // has run.
  void TearDown() override {
    if (!flow) return;
    sheet.reset();
    workflow.reset();
    // The unmount use case holds the controller too.
    bundle = {};
    controller.reset();
    // Lets timers that are still pending fire while the scheduler exists. The limit of 400 ends
    // the loop even if a timer keeps setting itself again.
    for (int i = 0; i < 400 && flow->executor.advanceToNextTimer(); ++i) {}
    scheduler.reset();
    flow->executor.runUntilIdle();
    // Every mount this test made goes, whatever happened.
    test::unmountEverything(mountedPaths);
    // The mounted folders lie under flow->root, so `flow` goes only after the unmounting above.
    flow.reset();
  }

  // Puts a file into a plain folder, runs the create use case on that folder until the executor is
  // idle, and returns the volume as the store then holds it.
  Volume createMounted(const std::string& name, const std::string& content) {
    const fs::path folder = flow->root / name;
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // anything is mounted over it.
    std::ofstream(folder / "from-folder.txt") << content;
    // Noted before the create runs, so TearDown also unmounts a volume whose creation failed
    // halfway.
    mountedPaths.push_back(folder.string());
    const Volume volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, folder.string());
    auto creating = test::startOn(flow->executor, [&] { return bundle.create->create(volume); });
    flow->executor.runUntilIdle();
    EXPECT_TRUE(creating.isReady());
    return *flow->stored(volume.id());
  }

  std::unique_ptr<test::Flow> flow;
  std::shared_ptr<VolumeBackend> backend;
  std::unique_ptr<UseCaseFactory::Collaborators> collaborators;
  std::shared_ptr<PeriodicSyncScheduler> scheduler;
  std::shared_ptr<UnmountVolumeController> controller;
  UseCaseFactory::Bundle bundle;
  RecordedAnswers answers{*this};
  // A save is checked against the machine's mount table, as in the app.
  struct MachineCheck final : QuitMountCheck {
    bool isMountPoint(const std::string& path) const override { return MountPointProbe::isMountPoint(path); }
  } mountCheck;
  std::shared_ptr<QuitWorkflow> workflow;
  std::shared_ptr<UnmountControllerSheetActions> sheet;
  std::vector<std::string> mountedPaths;
  int terminated = 0;
  int refused = 0;
};

// Work gains a file beside its old one, while Notes has a file overwritten and a nested folder
// added. Together they show that the save adds, keeps, replaces and goes into subfolders.
TEST_F(QuitRealTest, QuitSavesBothVolumesIntoTheirFoldersUnmountsThemAndAnswersOnce) {
  const Volume work = createMounted("Work", "work before");
  const Volume notes = createMounted("Notes", "notes before");
  ASSERT_TRUE(flow->reporter->reports.empty());
  ASSERT_TRUE(MountPointProbe::isMountPoint(work.mountPath()));
  ASSERT_TRUE(MountPointProbe::isMountPoint(notes.mountPath()));
  // Written into RAM only: the folders underneath do not have these yet.
  std::ofstream(fs::path(work.mountPath()) / "written.txt") << "work in memory";
  std::ofstream(fs::path(notes.mountPath()) / "from-folder.txt") << "notes changed in memory";
  fs::create_directories(fs::path(notes.mountPath()) / "sub");
  std::ofstream(fs::path(notes.mountPath()) / "sub" / "deep.txt") << "deep";

  const auto needing = QuitWorkflow::volumesNeedingSave(flow->store->volumes(), *flow->runtime);
  ASSERT_EQ(needing.size(), 2u);
  auto quitting = test::startOn(flow->executor, [&] { return workflow->runForTermination(needing); });
  // Moves the executor's time on in steps of 250 ms, at most 400 of them, which makes 100 s. A run
  // that never finishes fails at the next assertion instead of hanging the test.
  for (int i = 0; i < 400 && controller->phase.get().kind() != UnmountVolumePhase::Kind::finished; ++i) {
    flow->executor.advance(250ms);
  }
  ASSERT_TRUE(quitting.isReady());
  EXPECT_TRUE(quitting.result());
  ASSERT_EQ(controller->phase.get(), UnmountVolumePhase::finished(false));
  for (const auto& row : controller->rows.get()) {
    EXPECT_EQ(row->phase.get().kind(), UnmountVolumeRowPhase::Kind::savedToStorage) << row->volumeName;
  }
  // What the quit sheet does 1 s after a run without failures.
  sheet->quit();
  // The repeated call must not answer again: `terminated` stays at 1.
  sheet->quit();
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(refused, 0);

  // These two checks give the reads below their meaning: with the tmpfs gone, the same paths lead
  // to the folders underneath and no longer to RAM.
  EXPECT_FALSE(MountPointProbe::isMountPoint(work.mountPath()));
  EXPECT_FALSE(MountPointProbe::isMountPoint(notes.mountPath()));
  EXPECT_EQ(test::readFile(fs::path(work.mountPath()) / "written.txt"), "work in memory");
  EXPECT_EQ(test::readFile(fs::path(work.mountPath()) / "from-folder.txt"), "work before");
  EXPECT_EQ(test::readFile(fs::path(notes.mountPath()) / "from-folder.txt"), "notes changed in memory");
  EXPECT_EQ(test::readFile(fs::path(notes.mountPath()) / "sub" / "deep.txt"), "deep");
  for (const Volume& volume : {work, notes}) {
    const VolumeRuntime runtime = flow->runtime->runtime(volume.id());
    EXPECT_TRUE(runtime.mountState.isUnmounted());
    EXPECT_EQ(runtime.lastUnmountOutcome, UnmountOutcome::clean);
  }
  EXPECT_TRUE(flow->reporter->reports.empty());
}

}  // namespace
}  // namespace tolvane::app
