// The detail screen's apply flow over a real volume: a resize unmounts (saving into the snapshot),
// stores and remounts at the new size with the content back; the same with the holders sheet
// cancelled leaves the volume mounted at its old size, and that size stays stored.
#include "app/state/AppUseCases.h"
#include "app/state/UnmountVolumeController.h"
#include "app/state/VolumeApplyServices.h"
#include "app/state/VolumeDetailScreenModel.h"
#include "app/state/VolumeHolderResolver.h"
#include "app/state/VolumeOptionsViewModel.h"
#include "app/support/FakeRemoteProvisioning.h"
#include "core/mounting/SudoTmpfsVolumeBackend.h"
#include "core/mounting/SystemProcessRunner.h"
#include "frontend/FrontEndWiring.h"
#include "usecases/VolumeRuntimeStore.h"
#include "platform/MountPointProbe.h"
#include "platform/MountTable.h"
#include "support/FileText.h"
#include "support/FlowFixture.h"
#include "support/Holder.h"
#include "support/RealUseCaseParts.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The size the kernel reports for the tmpfs mounted at `path` ("32768k"); none when nothing is.
std::optional<std::string> mountedSize(const std::string& path) {
  // The loop runs on past a match, so when several entries share the path, the last one listed
  // decides the size.
  std::optional<std::string> size;
  for (const MountEntry& entry : MountTable::current()) {
    if (entry.mountPoint == path) size = entry.superOption("size");
  }
  return size;
}

// SetUp wires real use cases to a backend that mounts directly as root; createAndShow and then
// resizeTo drive them through the screen's model. Work runs only when a test moves the flow's
// executor, so a test can look at the state between two steps. The controller is both the use
// cases' busy resolver and the holders sheet the tests answer.
class VolumeResizeRealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves out the test body, but TearDown still runs, with flow null.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for tmpfs mounts";
    flow = std::make_unique<test::Flow>();
    collaborators = test::localSnapshotCollaborators(flow->dataDir);
    if (!collaborators) {
      // Dropping the flow makes TearDown return at its first check, as it does after the root
      // skip.
      flow.reset();
      GTEST_SKIP() << "needs rclone";
    }
    backend = test::directRootBackend();
    controller = std::make_shared<UnmountVolumeController>(flow->executor, VolumeHolderResolver{},
                                                           std::make_shared<VolumeRuntimeStore>(), nullptr);
    const UseCaseEnvironment environment{.store = flow->store,
                                         .volumeBackend = backend,
                                         .errorReporter = flow->reporter,
                                         .runtimeStore = flow->runtime,
                                         .scheduler = flow->scheduler};
    const UseCaseFactory::Options options{.telemetry = flow->telemetry,
                                          .revealer = flow->revealer,
                                          .busyResolver = controller,
                                          .claimStore = flow->claims,
                                          .lifecycle = flow->lifecycle};
    bundle = UseCaseFactory::build(environment, *collaborators, options, flow->executor);
  }

  void TearDown() override {
    if (!flow) return;
    // The holder goes before the unmount below, because a process working inside the volume would
    // keep it busy.
    holder.reset();
    model.reset();
    controller.reset();
    // Every sleeping task ends on waking; none may outlive the executor.
    for (int i = 0; i < 200 && flow->executor.advanceToNextTimer(); ++i) {}
    // Runs what the last wake-up made ready while the executor still exists.
    flow->executor.runUntilIdle();
    // Every mount this test made goes, whatever happened.
    if (!folder.empty()) test::unmountEverything({folder.string()});
    // Last, because the steps above use its executor and the folder lies under its root.
    flow.reset();
  }

  // Creates a 16 MB volume with saving into the local snapshot, writes a file into it and opens
  // the detail screen's model on it; the main window stores what the screen applies.
  void createAndShow() {
    folder = flow->root / "Work";
    fs::create_directories(folder);
    volume.emplace(Uuid::random(), VolumeSize{16, SizeUnit::MB}, folder.string());
    // A tmpfs loses its content when it is unmounted, so only a saved snapshot can bring the file
    // back after a resize.
    volume->options.syncEnabled = true;
    auto creating = test::startOn(flow->executor, [&] { return bundle.create->create(*volume); });
    flow->executor.runUntilIdle();
    // Creation must finish without virtual time moving on, since only ready work has been run.
    ASSERT_TRUE(creating.isReady());
    ASSERT_TRUE(flow->reporter->reports.empty()) << reports();
    ASSERT_TRUE(MountPointProbe::isMountPoint(folder.string()));
    // 16 MB is 16 * 1024 = 16384 KiB, and the kernel reports the size in that unit.
    ASSERT_EQ(mountedSize(folder.string()), "16384k");
    // The temporary stream closes at the end of this statement, so the text is written out and the
    // test itself holds no file open in the volume.
    std::ofstream(folder / "notes.txt") << "written in memory";

    // The editor and the model start from the volume as the store has it after creation, not from
    // the local copy.
    auto editor = std::make_shared<VolumeOptionsViewModel>(
        VolumeOptionsViewModel::Dependencies{
            .executor = &flow->executor, .provisioning = provisioning, .providers = {}, .remoteNameInUse = {}},
        *flow->stored(volume->id()));
    const AppUseCases useCases = AppUseCases::from(frontend::operationsOver(bundle));
    model = std::make_shared<VolumeDetailScreenModel>(
        editor,
        VolumeApplyServices::from(flow->executor, useCases, provisioning, *flow->runtime,
                                  [this](const Uuid& id) { return flow->stored(id); }),
        *flow->stored(volume->id()), flow->runtime->runtime(volume->id()));
    // Only the size, name and options are copied, so the other fields of the stored volume stay as
    // they are. The model then gets the volume read back from the store, against which its draft
    // counts as changed or not. Capturing `this` rather than the shared pointer keeps the model
    // from owning itself through its own callback.
    model->setOnUpdate([this](const Volume& applied) {
      flow->store->update(applied.id(), [&](Volume& stored) {
        stored.size = applied.size;
        stored.customName = applied.customName;
        stored.options = applied.options;
      });
      model->setStoredVolume(*flow->stored(applied.id()));
      return true;
    });
    model->start();
  }

  // Asks for the new size and answers "Resize".
  void resizeTo(VolumeSize size) {
    // The draft is copied, changed and set as a whole. Requesting the apply only raises the
    // remount alert; the answer starts the work. The executor isn't run here, so the caller can
    // check the state straight after the answer.
    Volume draft = model->editor().draft.get();
    draft.size = size;
    model->editor().draft.set(draft);
    model->requestApply();
    ASSERT_TRUE(model->alert.get());
    ASSERT_EQ(model->alert.get()->kind, DetailAlertKind::remount);
    model->answerAlert(true);
  }

  // What the use cases reported, for a failure message.
  [[nodiscard]] std::string reports() const {
    std::string text;
    for (const auto& report : flow->reporter->reports) {
      // The error is held as an exception pointer, so its text can be read only by throwing it
      // again.
      try {
        std::rethrow_exception(report.error);
      } catch (const std::exception& error) {
        text += std::string(error.what()) + "\n";
      }
    }
    return text;
  }

  std::unique_ptr<test::Flow> flow;
  std::shared_ptr<VolumeBackend> backend;
  std::unique_ptr<UseCaseFactory::Collaborators> collaborators;
  UseCaseFactory::Bundle bundle;
  std::shared_ptr<UnmountVolumeController> controller;
  std::shared_ptr<test::FakeRemoteProvisioning> provisioning = std::make_shared<test::FakeRemoteProvisioning>();
  std::shared_ptr<VolumeDetailScreenModel> model;
  // Keeps the 16 MB it was created with; the tests use its id to look up the current stored
  // volume.
  std::optional<Volume> volume;
  // Empty until createAndShow runs, which tells TearDown whether there can be a mount to remove.
  fs::path folder;
  std::unique_ptr<test::Holder> holder;
};

TEST_F(VolumeResizeRealTest, AResizeRemountsAtTheNewSizeWithTheContentKept) {
  createAndShow();
  resizeTo({32, SizeUnit::MB});
  // The model shows the change as applied right after the answer, before the executor has run the
  // remount.
  EXPECT_TRUE(model->isApplied.get());
  flow->executor.runUntilIdle();

  EXPECT_TRUE(flow->reporter->reports.empty()) << reports();
  EXPECT_TRUE(MountPointProbe::isMountPoint(folder.string()));
  // 32 MB is 32 * 1024 = 32768 KiB, so this is a new mount size and not the old 16384k.
  EXPECT_EQ(mountedSize(folder.string()), "32768k");
  EXPECT_EQ(test::readFile(folder / "notes.txt"), "written in memory");
  EXPECT_EQ(flow->stored(volume->id())->size, (VolumeSize{32, SizeUnit::MB}));
  EXPECT_TRUE(flow->runtime->runtime(volume->id()).mountState.isMounted());
  EXPECT_TRUE(model->isApplied.get());
  // The applied mark is passing: it still stands when the remount is done and is gone 1.5 s of
  // virtual time later.
  flow->executor.advance(1500ms);
  EXPECT_FALSE(model->isApplied.get());
  EXPECT_FALSE(model->isDirty.get());
}

TEST_F(VolumeResizeRealTest, CancellingTheHoldersSheetKeepsTheMountedSizeStored) {
  createAndShow();
  // Started after the volume is mounted and before the resize, so that the unmount finds it busy.
  holder = std::make_unique<test::Holder>(folder, false);
  resizeTo({32, SizeUnit::MB});
  flow->executor.runUntilIdle();
  ASSERT_TRUE(controller->isPresented.get()) << "the holders sheet asks about the sleep in the volume";
  ASSERT_EQ(controller->busyRows.get().size(), 1u);

  // The resize is waiting on the sheet; cancelling lets it end without unmounting, which the next
  // run of the executor carries out.
  controller->cancel();
  flow->executor.runUntilIdle();

  EXPECT_TRUE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(mountedSize(folder.string()), "16384k");
  EXPECT_EQ(test::readFile(folder / "notes.txt"), "written in memory");
  EXPECT_EQ(flow->stored(volume->id())->size, (VolumeSize{16, SizeUnit::MB})) << "stored matches mounted";
  EXPECT_EQ(model->editor().draft.get().size, (VolumeSize{32, SizeUnit::MB})) << "the new size stays edited";
  // The same 1.5 s as after a successful resize. The draft says 32 MB and the store 16 MB, so the
  // model stays dirty and the footer enabled.
  flow->executor.advance(1500ms);
  EXPECT_FALSE(model->isApplied.get());
  EXPECT_TRUE(model->isDirty.get());
  EXPECT_TRUE(model->screen.get().footerEnabled);
}

}  // namespace
}  // namespace tolvane::app
