// How the window says that an unmount the app started ended short of a whole save, on virtual time:
// every road of the main window and the tray through the real unmount use case (a scripted save
// that reports files changed while they were saved), the real unmount controller with a fake lsof
// for the eject that finds holders, and the words of each outcome as data. Then what the volume's
// detail says of that save, until the next save or mount.
#include "app/state/AppUseCases.h"
#include "app/state/MainWindowController.h"
#include "app/state/MenuBarPanelController.h"
#include "app/state/MountedVolumesWatcher.h"
#include "app/state/UnmountOutcomeAlerts.h"
#include "app/state/UnmountVolumeController.h"
#include "app/state/VolumeApplyServices.h"
#include "app/state/VolumeDetailHeaderModel.h"
#include "app/support/AppDoubles.h"
#include "app/support/ListedHolders.h"
#include "core/errors/SyncError.h"
#include "frontend/FrontEndWiring.h"
#include "frontend/Persistence.h"
#include "support/FlowFixture.h"
#include "support/doubles/VirtualTime.h"
#include "usecases/RuntimeTransitions.h"
#include "usecases/VolumeRuntimeStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::app {
namespace {

using test::editorHolders;
using test::ListedHolders;
using test::UnsignalledHolders;

using namespace std::chrono_literals;
using OutcomeCase = UnmountVolumeOutcome::Case;
using OutcomeAlert = UnmountOutcomeAlerts::Alert;

const Uuid kLogs = *Uuid::parse("66666666-7777-4888-9999-AAAAAAAAAAAA");

Volume logsVolume() { return Volume(kLogs, VolumeSize{64, SizeUnit::MB}, "/srv/logs", std::string("Logs")); }

// ---- The words ----

// Each outcome of an unmount, and what the window says of it: a partial save with the tool's
// result line and sentence; nothing for every other ending.
TEST(UnmountOutcomeAlertWords, APartialSaveIsSaidWithTheToolsWordsAndNoOtherEndingIsSaid) {
  const Volume volume = logsVolume();
  const std::string root =
      "Your latest changes were saved to the volume's snapshot in /root/.local/share/Tolvane/sync/Logs.noindex/"
      "snapshot, but not copied back into \"/srv/logs\": \"/srv\" belongs to another user.";
  struct Row {
    const char* name;
    UnmountVolumeOutcome outcome;
    std::optional<OutcomeAlert> expected;
  };
  const std::vector<Row> rows = {
      {"a log that only grew while it was saved",
       {OutcomeCase::partialSave, std::nullopt, ChangingFiles{{}, {}, {"logs/app.log"}}, false},
       OutcomeAlert{
           kLogs, "Unmounted \"Logs\" (partial save: 1 file grew while it was saved: logs/app.log)",
           "The save is partial: 1 file grew while it was saved: logs/app.log. The saved copy has it as it was "
           "read, which holds all of its earlier version and what was appended to it by then; everything else "
           "was saved."}},
      {"a file that kept its earlier version",
       {OutcomeCase::partialSave, std::nullopt, ChangingFiles{{"db.sqlite"}, {}}, false},
       OutcomeAlert{kLogs, "Unmounted \"Logs\" (partial save: 1 file kept its earlier version: db.sqlite)",
                    "The save is partial: 1 file kept its earlier version: db.sqlite. It kept changing while it was "
                    "saved, so the saved copy has the version an earlier save left; everything else was saved."}},
      {"a file saved as it was read, and the folder left behind",
       {OutcomeCase::partialSave, std::nullopt, ChangingFiles{{}, {"big.bin"}}, true},
       OutcomeAlert{
           kLogs, "Unmounted \"Logs\" (partial save: 1 file saved while it changed, may be incomplete: big.bin)",
           "Your latest changes were saved to Tolvane's internal snapshot, but your folder could not be updated "
           "and still has its previous contents. Your data is safe \u2014 it will be restored automatically the "
           "next time you mount this disk. The save is partial: 1 file saved while it changed, may be "
           "incomplete: big.bin. No earlier version of it is kept, so the saved copy has it as it was read "
           "while it changed, which may be incomplete; everything else was saved."}},
      {"the copy back into the folder failed",
       {OutcomeCase::partialSave, std::nullopt},
       OutcomeAlert{
           kLogs, "Unmounted \"Logs\" (partial save)",
           "Your latest changes were saved to Tolvane's internal snapshot, but your folder could not be updated "
           "and still has its previous contents. Your data is safe \u2014 it will be restored automatically the "
           "next time you mount this disk."}},
      {"root's content left in the volume's storage",
       {OutcomeCase::partialSave, std::nullopt, ChangingFiles{}, true, root},
       OutcomeAlert{kLogs, "Unmounted \"Logs\" (partial save)", root}},
      {"saved", {OutcomeCase::saved, std::nullopt}, std::nullopt},
      {"unmounted without a save", {OutcomeCase::plain, std::nullopt}, std::nullopt},
      {"a fill that was cut off", {OutcomeCase::plainFillIncomplete, std::nullopt}, std::nullopt},
      {"nothing mounted", {OutcomeCase::notMounted, std::nullopt}, std::nullopt},
      {"claimed by the tool", {OutcomeCase::claimedByOther, ClaimHolder(ClaimRole::cli, 4242)}, std::nullopt},
      {"cancelled", {OutcomeCase::cancelled, std::nullopt}, std::nullopt},
      {"still mounted", {OutcomeCase::stillMounted, std::nullopt}, std::nullopt},
      {"failed (the error reporter says it)", {OutcomeCase::failed, std::nullopt}, std::nullopt},
      {"gone from the store", {OutcomeCase::notFound, std::nullopt}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(UnmountOutcomeAlerts::alertFor(volume, row.outcome), row.expected);
  }
}

// ---- Every road ----

// The app as it is wired: the windows' and the tray's controllers over the app's use-case bundle,
// whose unmount is the real use case with the unmount controller as its busy-volume port.
class AppWorld {
 public:
  AppWorld() {
    store = std::make_shared<VolumeStore>(std::vector<Volume>{}, frontend::inMemoryRepository());
    VolumeHolderResolver resolver{.inspector = inspector.listing(),
                                  .terminator = std::make_shared<UnsignalledHolders>(),
                                  .resolver = editorHolders()};
    controller = std::make_shared<UnmountVolumeController>(flow.executor, std::move(resolver), runtime, nullptr);
    surfaces.onRaiseMainWindowForSheet = [this] { ++raised; };
    alerts = std::make_shared<UnmountOutcomeAlerts>(controller, &surfaces);

    ContentWorkflows::Save save = [this](const Volume& volume, const ContentWorkflows::VolumeAction& unmount,
                                         const std::function<void()>& onPass, std::stop_token stop,
                                         const RCloneProgressSink& sink) {
      if (duringSave) {
        // On the executor's thread, while this worker waits: the user acts while the save runs.
        std::promise<void> ran;
        flow.executor.post([&] {
          duringSave();
          ran.set_value();
        });
        ran.get_future().wait();
      }
      flow.workflows.functions().save(volume, unmount, onPass, std::move(stop), sink);
    };
    const UseCaseEnvironment env{.store = store,
                                 .volumeBackend = flow.backend,
                                 .errorReporter = flow.reporter,
                                 .runtimeStore = runtime,
                                 .scheduler = flow.scheduler};
    const auto unmount = std::make_shared<UnmountVolumeUseCase>(
        UnmountVolumeUseCase::Dependencies{.env = env,
                                           .save = save,
                                           .restoreFolder = flow.workflows.functions().restoreFolderIfBehind,
                                           .ejecting = UnmountOrForceEject{},
                                           .busyResolver = controller,
                                           .claimStore = flow.claims,
                                           .isMountPoint = flow.mountPointTest()});
    useCases = AppUseCases::from(
        frontend::operationsOver(
            {.create = nullptr, .mount = nullptr, .unmount = unmount, .delete_ = nullptr, .lifecycle = nullptr}),
        nullptr, alerts);

    auto context = std::make_shared<AppContext>(flow.executor);
    context->store = store;
    context->selection = std::make_shared<VolumeSelectionState>();
    context->operations = std::make_shared<VolumeOngoingOperations>();
    context->runtimeStore = runtime;
    context->scheduler = flow.scheduler;
    context->errorReporting = flow.reporter;
    context->useCases = useCases;
    context->volumeActions = std::make_shared<UseCaseVolumeActions>(useCases);
    context->unmountController = controller;
    window = MainWindowController::make(context);
    tray = MenuBarPanelController::make(context, {});
  }
  AppWorld(const AppWorld&) = delete;
  AppWorld& operator=(const AppWorld&) = delete;
  ~AppWorld() {
    controller->reset(false);
    flow.executor.advance(1h);
  }

  // A mounted volume with saving on, in the app's store and the fake backend's mount table.
  Volume mounted(Volume volume) {
    volume.options.syncEnabled = true;
    store->add(volume);
    flow.table->add(volume.mountPath());
    runtime->update(volume.id(), [](VolumeRuntime& r) { r.mountState = MountState::mounted(); });
    return volume;
  }

  test::Flow flow;
  std::shared_ptr<VolumeStore> store;
  std::shared_ptr<VolumeRuntimeStore> runtime = std::make_shared<VolumeRuntimeStore>();
  ListedHolders inspector;
  std::shared_ptr<UnmountVolumeController> controller;
  test::FakeSurfaces surfaces;
  int raised = 0;
  std::shared_ptr<UnmountOutcomeAlerts> alerts;
  AppUseCases useCases;
  std::shared_ptr<MainWindowController> window;
  std::shared_ptr<MenuBarPanelController> tray;
  // Run once on the executor while the save runs.
  std::function<void()> duringSave;
};

// A log another program appended to while it was saved: the save names it as one that grew. Every
// road of the main window and the tray says so in the window, once, with the tool's words; the
// eject that found holders says it in the unmount sheet, which follows that save, and not again.
TEST(UnmountOutcomeAlertRoads, EveryEjectRoadOfTheWindowsAndTheTraySaysAPartialSaveOnce) {
  enum class Said { alert, sheet };
  struct Road {
    const char* name;
    // Holders keep the volume busy at first (the unmount sheet opens), and let go.
    bool held;
    std::function<void(AppWorld&, const Volume&)> eject;
    Said said;
  };
  const std::vector<Road> roads = {
      // Ctrl+E, the File menu's item, the sidebar's eject button and its menu's item all ask this.
      {"main window: Ctrl+E, File menu, sidebar button and menu", false,
       [](AppWorld& w, const Volume& v) { w.window->guardedUnmount(v); }, Said::alert},
      {"main window: after the unsaved-changes question", false,
       [](AppWorld& w, const Volume& v) {
         w.window->detailIsDirty.set(true);
         w.window->guardedUnmount(v);
         ASSERT_TRUE(w.window->navigationGuard.showingUnsavedSheet.get());
         w.window->discardAndContinue();
       },
       Said::alert},
      {"tray: a click on the mounted row", false, [](AppWorld& w, const Volume& v) { w.tray->clickRow(v); },
       Said::alert},
      {"tray: the Unmount pill", false, [](AppWorld& w, const Volume& v) { w.tray->requestUnmount(v); }, Said::alert},
      {"tray: the row menu's Unmount", false,
       [](AppWorld& w, const Volume& v) { w.tray->perform(v, MenuBarRowMenuItem::unmount); }, Said::alert},
      {"detail: the unmount before a resize", false,
       [](AppWorld& w, const Volume& v) {
         const VolumeApplyServices services =
             VolumeApplyServices::from(w.flow.executor, w.useCases, nullptr, *w.runtime,
                                       [store = w.store](const Uuid& id) { return store->volume(id); });
         async::spawn(w.flow.executor, [services, v] { return services.unmount(v); });
       },
       Said::alert},
      {"the eject that found holders: the sheet follows the save", true,
       [](AppWorld& w, const Volume& v) { w.window->guardedUnmount(v); }, Said::sheet},
  };
  const ChangingFiles grown{{}, {}, {"logs/app.log"}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    AppWorld world;
    world.flow.workflows.copyBackFailure = std::make_exception_ptr(SyncError::changingFiles(grown));
    const Volume volume = world.mounted(logsVolume());
    if (road.held) world.inspector.hold(volume.mountPath());
    road.eject(world, volume);
    world.flow.executor.runUntilIdle();
    if (road.held) {
      ASSERT_TRUE(world.controller->isPresented.get());
      world.inspector.letGo(volume.mountPath());
    }
    world.flow.executor.advance(5s);

    EXPECT_TRUE(world.runtime->runtime(volume.id()).mountState.isUnmounted());
    EXPECT_EQ(world.runtime->runtime(volume.id()).lastUnmountOutcome, UnmountOutcome::partialSave);
    EXPECT_TRUE(world.alerts->waiting().empty());
    if (road.said == Said::alert) {
      EXPECT_EQ(world.alerts->current(),
                UnmountOutcomeAlerts::alertFor(volume, {OutcomeCase::partialSave, std::nullopt, grown, false}));
      EXPECT_EQ(world.raised, 1) << "the main window comes forward with the alert";
      EXPECT_FALSE(world.controller->isPresented.get());
    } else {
      EXPECT_EQ(world.alerts->current(), std::nullopt) << "said in the sheet, not twice";
      EXPECT_EQ(world.raised, 0);
      ASSERT_TRUE(world.controller->isPresented.get());
      EXPECT_EQ(world.controller->phase.get(), UnmountVolumePhase::finished(true));
      ASSERT_EQ(world.controller->rows.get().size(), 1U);
      EXPECT_EQ(
          world.controller->rows.get()[0]->phase.get(),
          UnmountVolumeRowPhase::failedToSave("Partial save: 1 file grew while it was saved: logs/app.log.", false));
    }
    EXPECT_TRUE(world.flow.reporter->reports.empty()) << "a partial save is no failure";
  }
}

// The unmount sheet closed while the save it followed still ran (its Cancel after the user let the
// save go on): nothing on screen follows that save any more, so the window says how it ended.
TEST(UnmountOutcomeAlertRoads, AnEjectWhoseSheetWasClosedDuringTheSaveSaysThePartialSaveInTheWindow) {
  AppWorld world;
  const ChangingFiles kept{{"db.sqlite"}, {}};
  world.flow.workflows.copyBackFailure = std::make_exception_ptr(SyncError::changingFiles(kept));
  const Volume volume = world.mounted(logsVolume());
  world.inspector.hold(volume.mountPath());
  world.window->guardedUnmount(volume);
  world.flow.executor.runUntilIdle();
  ASSERT_TRUE(world.controller->isPresented.get());
  world.duringSave = [&] {
    EXPECT_EQ(world.controller->mode.get(), UnmountVolumeMode::userInitiatedUnmount);
    world.controller->cancel();
  };
  world.inspector.letGo(volume.mountPath());
  world.flow.executor.advance(5s);

  EXPECT_FALSE(world.controller->isPresented.get());
  EXPECT_EQ(world.controller->phase.get(), UnmountVolumePhase::idle());
  EXPECT_EQ(world.alerts->current(),
            UnmountOutcomeAlerts::alertFor(volume, {OutcomeCase::partialSave, std::nullopt, kept, false}));
  EXPECT_EQ(world.raised, 1);
}

// Two volumes ejected from the tray one after the other, both partly saved: each gets its alert, in
// the order the unmounts ended, one at a time; a whole save says nothing.
TEST(UnmountOutcomeAlertRoads, AlertsWaitInTheOrderTheUnmountsEndedAndAWholeSaveAddsNone) {
  AppWorld world;
  const ChangingFiles grown{{}, {}, {"app.log"}};
  world.flow.workflows.copyBackFailure = std::make_exception_ptr(SyncError::changingFiles(grown));
  const Volume logs = world.mounted(logsVolume());
  const Volume cache =
      world.mounted(Volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, "/srv/cache", std::string("Cache")));
  world.tray->requestUnmount(logs);
  world.flow.executor.advance(2s);
  world.tray->requestUnmount(cache);
  world.flow.executor.advance(2s);
  ASSERT_TRUE(world.alerts->current());
  EXPECT_EQ(world.alerts->current()->volumeID, logs.id());
  ASSERT_EQ(world.alerts->waiting().size(), 1U);
  EXPECT_EQ(world.alerts->waiting().front().title,
            "Unmounted \"Cache\" (partial save: 1 file grew while it was saved: app.log)");
  EXPECT_EQ(world.raised, 2);

  world.flow.workflows.copyBackFailure = nullptr;
  const Volume work =
      world.mounted(Volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, "/srv/work", std::string("Work")));
  world.tray->requestUnmount(work);
  world.flow.executor.advance(2s);
  EXPECT_EQ(world.runtime->runtime(work.id()).lastUnmountOutcome, UnmountOutcome::clean);
  EXPECT_EQ(world.alerts->waiting().size(), 1U);

  world.alerts->dismiss();
  ASSERT_TRUE(world.alerts->current());
  EXPECT_EQ(world.alerts->current()->volumeID, cache.id());
  EXPECT_TRUE(world.alerts->waiting().empty());
  world.alerts->dismiss();
  EXPECT_EQ(world.alerts->current(), std::nullopt);
}

// ---- The volume's detail ----

std::optional<std::string> detailNote(const test::Flow& flow, const Uuid& id) {
  return VolumeDetailHeaderModel::partialSaveNote(flow.runtime->runtime(id));
}

// Through the real use cases: an eject that ended in a partial save leaves the detail saying what
// that save kept, whatever happens to the volume meanwhile, until the next save or mount: a mount
// of the app (also one whose restore fails), a mount from outside the app, the next eject's save.
TEST(UnmountOutcomeDetail, TheDetailSaysTheLastSaveWasPartialUntilTheNextSaveOrMount) {
  const ChangingFiles grown{{}, {}, {"app.log"}};
  const std::string said =
      "The save is partial: 1 file grew while it was saved: app.log. The saved copy has it as "
      "it was read, which holds all of its earlier version and what was appended to it by "
      "then; everything else was saved.";
  struct Row {
    const char* name;
    // What happens after the partial eject; the note expected after it.
    std::function<void(test::Flow&, const Volume&)> then;
    bool stillSaid;
  };
  const auto mount = [](test::Flow& flow, const Volume& volume) {
    auto mounting = test::startOn(flow.executor, [&] { return flow.mountUseCase().mount(volume, false); });
    flow.executor.advance(1s);
    ASSERT_TRUE(mounting.isReady());
  };
  const auto eject = [](test::Flow& flow, const Volume& volume, bool skipSave) {
    auto unmounting = test::startOn(flow.executor, [&] { return flow.unmountUseCase().unmount(volume, skipSave); });
    flow.executor.advance(1s);
    ASSERT_TRUE(unmounting.isReady());
  };
  const std::vector<Row> rows = {
      {"nothing else", [](test::Flow&, const Volume&) {}, true},
      {"a mount of the app", [&](test::Flow& flow, const Volume& v) { mount(flow, v); }, false},
      {"a mount whose restore failed",
       [&](test::Flow& flow, const Volume& v) {
         flow.workflows.importFailure = std::make_exception_ptr(SyncError::syncFailed("no space"));
         mount(flow, v);
         EXPECT_TRUE(flow.runtime->runtime(v.id()).mountState.isUnmounted());
       },
       false},
      {"a mount and an unmount without a save",
       [&](test::Flow& flow, const Volume& v) {
         mount(flow, v);
         eject(flow, v, true);
         EXPECT_TRUE(flow.runtime->runtime(v.id()).mountState.isUnmounted());
       },
       false},
      {"a mount and a whole save",
       [&](test::Flow& flow, const Volume& v) {
         flow.workflows.copyBackFailure = nullptr;
         mount(flow, v);
         eject(flow, v, false);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::Flow flow;
    const Volume volume = flow.registered("Logs", true);
    flow.workflows.copyBackFailure = std::make_exception_ptr(SyncError::changingFiles(grown));
    eject(flow, volume, false);
    ASSERT_EQ(detailNote(flow, volume.id()), said);
    row.then(flow, volume);
    EXPECT_EQ(detailNote(flow, volume.id()), row.stillSaid ? std::optional<std::string>(said) : std::nullopt);
  }
}

// A volume the tool mounts (the app only sees its tmpfs appear) is no longer the one whose last save
// was partial; nor while it is mounted, whoever mounted it.
TEST(UnmountOutcomeDetail, AMountFromOutsideTheAppEndsWhatTheDetailSaysOfTheLastSave) {
  const Volume volume = logsVolume();
  auto repository = frontend::inMemoryRepository({volume});
  auto store = std::make_shared<VolumeStore>(repository->load(), repository);
  auto runtime = std::make_shared<VolumeRuntimeStore>();
  RuntimeTransitions::saveStarted(*runtime, volume.id());
  RuntimeTransitions::partiallySaved(*runtime, volume.id(), {}, true);
  ASSERT_TRUE(VolumeDetailHeaderModel::partialSaveNote(runtime->runtime(volume.id())));

  bool mountedOutside = true;
  async::ManualExecutor executor;
  const auto watcher =
      MountedVolumesWatcher::make(executor, store, runtime, 3s, [&](const std::string&) { return mountedOutside; });
  watcher->check();
  EXPECT_TRUE(runtime->runtime(volume.id()).mountState.isMounted());
  EXPECT_EQ(VolumeDetailHeaderModel::partialSaveNote(runtime->runtime(volume.id())), std::nullopt);
  // The tool unmounts it again, without a save the app saw.
  runtime->update(volume.id(), [](VolumeRuntime& r) { r.mountState = MountState::unmounted(); });
  EXPECT_EQ(VolumeDetailHeaderModel::partialSaveNote(runtime->runtime(volume.id())), std::nullopt);
}

}  // namespace
}  // namespace tolvane::app
