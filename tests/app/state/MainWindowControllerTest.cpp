/*
 * Drives the main window's controller and its navigation guard through user actions, then checks
 * which volume was acted on and what was stored, reported, logged or scheduled. The fixture builds
 * a world of three volumes over a counting repository and recording doubles, hands it to the
 * controller in one context, and keeps its own pointers for the checks. Volume actions end up in a
 * coroutine that lasts one second of virtual time, so a test can look at the state both while an
 * action runs and after it ends. Time moves only when a test turns the manual executor. With a
 * dirty form, actions first wait in the guard until the test answers for the user, and many checks
 * compare the world before and after that answer.
 */
#include "app/state/MainWindowController.h"
#include "app/state/MainWindowDialogTexts.h"
#include "app/state/NavigationGuardController.h"
#include "app/state/SystemMemoryMonitor.h"
#include "app/support/AppDoubles.h"
#include "app/support/FakeRemoteProvisioning.h"
#include "async/ManualExecutor.h"
#include "async/Sleep.h"
#include "frontend/FrontEndWiring.h"
#include "usecases/VolumeRuntimeStore.h"
#include "core/persistence/InMemoryVolumeRepository.h"
#include "observability/Log.h"
#include "support/RecordingLogger.h"
#include "support/doubles/FakeSyncScheduler.h"
#include "support/doubles/RecordingErrorReporter.h"
#include "support/doubles/RecordingLifecycleReporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
using Volumes = std::vector<Volume>;

// The in-memory repository, counting the store's writes.
class CountingRepository final : public frontend::VolumeRepository {
 public:
  explicit CountingRepository(Volumes volumes) : inner_(std::move(volumes)) {}
  Volumes load() override { return inner_.load(); }
  std::optional<Timestamp> lastModifiedTimestamp() override { return inner_.lastModifiedTimestamp(); }
  // The count goes up once per call, before the inner update and whatever the transform does. A
  // write that leaves the volumes as they were therefore still counts, which the test with the
  // vanished draft relies on.
  Volumes updateVolumes(const Transform& transform) override {
    ++writes;
    return inner_.updateVolumes(transform);
  }
  // Reads from the repository rather than the store, so it shows what was really written. The
  // result is empty for an unknown ID; tests dereference it directly only for volumes they know
  // are stored.
  [[nodiscard]] std::optional<Volume> stored(const Uuid& id) {
    for (const Volume& volume : inner_.load()) {
      if (volume.id() == id) return volume;
    }
    return std::nullopt;
  }
  int writes = 0;

 private:
  InMemoryVolumeRepository inner_;
};

// Two results differ in nothing but the name, so an equality check on them is a check of the name.
RemoteVolumeConfiguration remote(std::string name) { return {"aws", std::move(name), {{"bucket", "b"}}}; }

// The three volumes are members built once per test, so their random IDs survive a repeated SetUp,
// and so do changes a test makes to them. The objects around them are built anew each time.
class MainWindowControllerTest : public ::testing::Test {
 protected:
  // Also called again by table tests, for a fresh world per case.
  void SetUp() override {
    // Has to come first: tasks left from the previous case still write to the vectors cleared
    // below, and would otherwise add their entries to the new case.
    finishRunningTasks();
    selection = std::make_shared<VolumeSelectionState>();
    operations = std::make_shared<VolumeOngoingOperations>();
    runtimeStore = std::make_shared<VolumeRuntimeStore>();
    scheduler = std::make_shared<test::FakeSyncScheduler>();
    errors = std::make_shared<test::RecordingErrorReporter>();
    lifecycle = std::make_shared<test::RecordingLifecycleReporter>();
    provisioning = std::make_shared<test::FakeRemoteProvisioning>();
    actions.clear();
    finished.clear();
    snapshots = 0;
    alpha.customName = "Alpha";
    // With sync off, unmounting alpha asks for confirmation, while beta keeps its default options
    // and is unmounted without a question.
    alpha.options.syncEnabled = false;
    // The umlaut makes the name checks depend on case folding beyond ASCII: "ÄRGER" and "ärger"
    // both have to clash with it.
    beta.customName = "Ärger";
    // Copies the volumes as they are now. A test that needs other options in the stored volumes
    // must change the members before it calls SetUp again.
    repository = std::make_shared<CountingRepository>(Volumes{alpha, beta, gamma});
    // The store starts from the same volumes the repository holds. This load is not a write, so
    // the count is still zero when a test begins.
    store = std::make_shared<VolumeStore>(repository->load(), repository);
    // Each snapshot the monitor takes runs the first callback, so the counter tells how often the
    // memory figures were refreshed.
    monitor = SystemMemoryMonitor::make(
        executor, runtimeStore,
        [this](std::uint64_t bytes) {
          ++snapshots;
          MemorySnapshot snapshot;
          snapshot.ramDiskBytes = bytes;
          return snapshot;
        },
        [](const std::string&) { return false; });
    // The context is filled completely and then moved into the controller. The fixture shares the
    // same objects, so it sees the controller's effects and can change the world behind its back.
    auto context = std::make_shared<AppContext>(executor);
    context->store = store;
    context->selection = selection;
    context->operations = operations;
    context->runtimeStore = runtimeStore;
    context->memoryMonitor = monitor;
    context->scheduler = scheduler;
    context->errorReporting = errors;
    context->lifecycle = frontend::mountedReportingOver(lifecycle);
    context->remoteProvisioning = provisioning;
    // Sends every volume action to record() with its verb and its volume, so an entry such as
    // "mount Ärger" proves both what ran and on which volume.
    context->volumeActions = std::make_shared<test::ScriptedVolumeActions>(
        [this](std::string what, Volume volume) { return record(std::move(what), std::move(volume)); });
    // Derives the bookmark from the path, so a test can tell which path was captured.
    context->captureBookmark = [](const std::string& path) { return std::optional<std::string>("bookmark:" + path); };
    controller = MainWindowController::make(std::move(context));
  }

  void TearDown() override { finishRunningTasks(); }

  // Lets the actions a case started run to their end, so no task outlives its world.
  void finishRunningTasks() { executor.advance(std::chrono::hours(1)); }

  // An action that takes a second of virtual time and records the volume it was given.
  async::Task<void> record(std::string what, Volume volume) {
    // Noted before the first suspension: actions lists what has started, finished what has run to
    // its end. Several tests read actions straight after the call, without turning the executor.
    actions.push_back(what + " " + volume.name());
    // Keeps the action in flight until a test advances the clock by a second, which leaves room to
    // check the state in between.
    co_await async::sleepFor(1s);
    finished.push_back(what + " " + volume.name());
  }

  // Puts the form into the dirty state with `draft` as its edited copy, as the detail screen does.
  void edit(const Volume& draft) {
    controller->currentDraft.set(draft);
    controller->detailIsDirty.set(true);
  }

  Volume alpha{Uuid::random(), {64, SizeUnit::MB}, "/srv/alpha"};
  Volume beta{Uuid::random(), {128, SizeUnit::MB}, "/srv/beta"};
  Volume gamma{Uuid::random(), {256, SizeUnit::MB}, "/srv/gamma"};
  // Declared before the shared objects below, so it is destroyed after them. The monitor and the
  // context are both built on it.
  async::ManualExecutor executor;
  std::shared_ptr<CountingRepository> repository;
  std::shared_ptr<VolumeStore> store;
  std::shared_ptr<VolumeSelectionState> selection;
  std::shared_ptr<VolumeOngoingOperations> operations;
  std::shared_ptr<VolumeRuntimeStore> runtimeStore;
  std::shared_ptr<SystemMemoryMonitor> monitor;
  std::shared_ptr<test::FakeSyncScheduler> scheduler;
  std::shared_ptr<test::RecordingErrorReporter> errors;
  std::shared_ptr<test::RecordingLifecycleReporter> lifecycle;
  std::shared_ptr<test::FakeRemoteProvisioning> provisioning;
  std::shared_ptr<MainWindowController> controller;
  std::vector<std::string> actions;
  std::vector<std::string> finished;
  int snapshots = 0;
};

// The guard holds back a request only if the form is dirty and the request names a volume other
// than the current one. Clearing the selection or choosing the same volume again passes even when
// dirty.
TEST(NavigationGuardControllerTest, InterceptHoldsBackOnlyARealChangeWhileDirty) {
  const Uuid a = Uuid::random();
  const Uuid b = Uuid::random();
  struct Case {
    const char* name;
    std::optional<Uuid> current;
    std::optional<Uuid> requested;
    bool dirty;
    bool deferred;
  };
  const Case cases[] = {
      {"clean, another volume", a, b, false, false},
      {"clean, nothing selected before", std::nullopt, b, false, false},
      {"dirty, another volume", a, b, true, true},
      {"dirty, nothing selected before", std::nullopt, b, true, true},
      {"dirty, clearing the selection", a, std::nullopt, true, false},
      {"dirty, the same volume again", a, a, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NavigationGuardController guard;
    int notified = 0;
    auto count = [&notified](const auto&) { ++notified; };
    const auto sheetConnection = guard.showingUnsavedSheet.observe(count);
    const auto actionConnection = guard.pendingAction.observe(count);
    // True means the request was deferred and the caller must not change the selection itself.
    EXPECT_EQ(guard.intercept(c.current, c.requested, c.dirty), c.deferred);
    EXPECT_EQ(guard.showingUnsavedSheet.get(), c.deferred);
    if (c.deferred) {
      // Dereferencing is sound here because each deferred case in the table requests a volume.
      EXPECT_EQ(guard.pendingAction.get(), GuardedActionKind::navigation(*c.requested));
      // One notification comes from the sheet flag and one from the pending action, since both
      // observers share the counter. A request that passes must touch neither.
      EXPECT_EQ(notified, 2);
    } else {
      EXPECT_EQ(guard.pendingAction.get(), std::nullopt);
      EXPECT_EQ(notified, 0);
    }
  }
}

TEST(NavigationGuardControllerTest, TakingAndCancellingReturnToIdleAndAnEqualValueNotifiesNobody) {
  NavigationGuardController guard;
  int notified = 0;
  auto count = [&notified](const auto&) { ++notified; };
  const auto sheetConnection = guard.showingUnsavedSheet.observe(count);
  const auto actionConnection = guard.pendingAction.observe(count);

  EXPECT_EQ(guard.takePendingAction(), std::nullopt);
  // The flag is already false, so this sets an equal value and must stay silent, just like taking
  // an action when none is pending.
  guard.showingUnsavedSheet.set(false);
  EXPECT_EQ(notified, 0);

  const Uuid b = Uuid::random();
  guard.defer(GuardedActionKind::mount(b));
  // A second deferral while asking replaces the action; the sheet stays.
  guard.defer(GuardedActionKind::create());
  EXPECT_TRUE(guard.showingUnsavedSheet.get());
  // Taking hands over the latest action and closes the sheet in one step. The earlier mount is
  // lost, not queued behind it.
  EXPECT_EQ(guard.takePendingAction(), GuardedActionKind::create());
  EXPECT_FALSE(guard.showingUnsavedSheet.get());
  EXPECT_EQ(guard.pendingAction.get(), std::nullopt);

  guard.defer(GuardedActionKind::unmount(b));
  // Cancelling closes the sheet and also forgets the action, so a later take cannot run something
  // the user backed out of.
  guard.cancel();
  EXPECT_FALSE(guard.showingUnsavedSheet.get());
  EXPECT_EQ(guard.takePendingAction(), std::nullopt);
}

TEST_F(MainWindowControllerTest, TheGuardedSelectionStaysWhileDirtyAndClearingGoesThrough) {
  selection->select(alpha.id());
  EXPECT_TRUE(controller->requestSelection(beta.id()));
  EXPECT_EQ(selection->selectedID.get(), beta.id());

  edit(beta);
  // False tells the caller that the selection did not move. The wanted volume is kept in the guard
  // while beta stays selected, so the form still matches its draft.
  EXPECT_FALSE(controller->requestSelection(gamma.id()));
  EXPECT_EQ(selection->selectedID.get(), beta.id());
  EXPECT_TRUE(controller->navigationGuard.showingUnsavedSheet.get());
  EXPECT_EQ(controller->navigationGuard.pendingAction.get(), GuardedActionKind::navigation(gamma.id()));

  controller->cancelUnsavedChanges();
  // An empty request names no volume to move to, so it is not held back and no new sheet appears.
  EXPECT_TRUE(controller->requestSelection(std::nullopt));
  EXPECT_EQ(selection->selectedID.get(), std::nullopt);
  EXPECT_FALSE(controller->navigationGuard.showingUnsavedSheet.get());
}

TEST_F(MainWindowControllerTest, ANameAnotherVolumeHasInOtherCaseIsRefusedAndReported) {
  Volume draft = alpha;
  // Differs from beta's name only in case, and only the umlaut makes that more than an ASCII
  // comparison.
  draft.customName = "ÄRGER";
  // A second, valid change in the same draft shows that the refusal is all or nothing: the size
  // must not be saved without the name.
  draft.size = {512, SizeUnit::MB};
  const int writesBefore = repository->writes;

  EXPECT_FALSE(controller->applyDraft(draft));

  ASSERT_EQ(errors->reports.size(), 1u);
  EXPECT_EQ(errors->message(0), "A Tolvane already exists with that name.");
  EXPECT_EQ(errors->reports[0].context, ErrorContext::useCase("Renaming Tolvane"));
  // The report carries the edited copy with the refused name, not the stored volume.
  EXPECT_EQ(errors->reports[0].volume, draft);
  EXPECT_FALSE(errors->reports[0].silent);
  EXPECT_EQ(repository->writes, writesBefore);
  EXPECT_EQ(repository->stored(alpha.id())->size, alpha.size);
  EXPECT_TRUE(lifecycle->calls.empty());
  EXPECT_TRUE(scheduler->calls.empty());
}

TEST_F(MainWindowControllerTest, TheOwnNameIsAcceptedAndTheAppliedOptionsTakeEffect) {
  Volume draft = alpha;
  draft.customName = "ALPHA";  // its own name in other case: no clash with itself
  draft.size = {512, SizeUnit::MB};
  // The trailing slash is there to be dropped. "/srv/alpha-moved/" is stored as
  // "/srv/alpha-moved", and the bookmark is captured from that shortened path.
  draft.setMountPath("/srv/alpha-moved/");

  EXPECT_TRUE(controller->applyDraft(draft));

  const auto stored = repository->stored(alpha.id());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size, (VolumeSize{512, SizeUnit::MB}));
  EXPECT_EQ(stored->mountPath(), "/srv/alpha-moved");
  EXPECT_EQ(stored->mountPathBookmark, "bookmark:/srv/alpha-moved");
  EXPECT_TRUE(errors->reports.empty());
  // A successful apply reports the volume to the lifecycle once and reschedules it once. The
  // scheduler is called even though alpha has sync off.
  EXPECT_EQ(lifecycle->calls, std::vector<std::string>{"mounted " + alpha.id().string()});
  EXPECT_EQ(scheduler->calls, std::vector<std::string>{"schedule " + alpha.id().string()});
  // The scheduler must get the very store the controller works on, not a copy.
  EXPECT_EQ(scheduler->lastStore, store);
}

TEST_F(MainWindowControllerTest, AVanishedDraftIsSavedWithoutLifecycleOrSchedule) {
  // This volume was never put into the store, which is how a volume deleted while its form was
  // open looks to the controller.
  const Volume gone{Uuid::random(), {64, SizeUnit::MB}, "/srv/gone", "Gone"};
  const int writesBefore = repository->writes;

  EXPECT_FALSE(controller->applyDraft(gone));

  // The update still runs and is counted, but it finds no volume with this ID and does not add
  // one. The false result keeps the lifecycle and the scheduler out of it.
  EXPECT_EQ(repository->writes, writesBefore + 1);
  EXPECT_FALSE(repository->stored(gone.id()));
  EXPECT_TRUE(lifecycle->calls.empty());
  EXPECT_TRUE(scheduler->calls.empty());
}

// Each guarded action on a volume, with a clean form and with a dirty one answered by Discard:
// the action acts on the volume whose button was pressed, never on the selected one.
TEST_F(MainWindowControllerTest, GuardedActionsRunAtOnceWhenCleanAndOnThePressedVolumeAfterTheAnswer) {
  struct Case {
    const char* name;
    // Receives the controller as an argument because SetUp builds a new one for each case, after
    // this table was made.
    std::function<void(MainWindowController&)> press;
    // The guard keeps only the kind and the volume's ID. The table can be built once, as the IDs
    // do not change when SetUp runs again.
    GuardedActionKind deferred;
    std::vector<std::string> actions;
    bool confirmsUnmount;
    bool opensNewVolumeSheet;
  };
  const Case cases[] = {
      {"mount",
       [this](MainWindowController& c) { c.guardedMount(beta); },
       GuardedActionKind::mount(beta.id()),
       {"mount Ärger"},
       false,
       false},
      {"unmount of a volume that saves",
       [this](MainWindowController& c) { c.guardedUnmount(beta); },
       GuardedActionKind::unmount(beta.id()),
       {"unmount Ärger"},
       false,
       false},
      {"unmount of a volume that does not save",
       [this](MainWindowController& c) { c.guardedUnmount(alpha); },
       GuardedActionKind::unmount(alpha.id()),
       {},
       true,
       false},
      {"create", [](MainWindowController& c) { c.guardedCreate(); }, GuardedActionKind::create(), {}, false, true},
  };
  // Both passes share one table: a dirty form answered by Discard has to end in the same state as
  // a clean form that acted at once.
  for (const bool dirty : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dirty ? ", dirty" : ", clean"));
      SetUp();
      // The form edits gamma, which does not save either: acting on it would be the fault.
      selection->select(gamma.id());
      if (dirty) edit(gamma);

      c.press(*controller);
      executor.runUntilIdle();
      if (dirty) {
        // Until the user answers, the press has no effect beyond the sheet: no action has started,
        // no confirmation is up and no creation is requested.
        EXPECT_TRUE(actions.empty());
        EXPECT_FALSE(controller->showingUnmountConfirm.get());
        EXPECT_EQ(operations->pendingNewDiskRequest.get(), std::nullopt);
        EXPECT_TRUE(controller->navigationGuard.showingUnsavedSheet.get());
        EXPECT_EQ(controller->navigationGuard.pendingAction.get(), c.deferred);
        controller->discardAndContinue();
        executor.runUntilIdle();
        EXPECT_FALSE(controller->navigationGuard.showingUnsavedSheet.get());
        EXPECT_FALSE(controller->detailIsDirty.get());
      }
      EXPECT_EQ(actions, c.actions);
      EXPECT_EQ(controller->showingUnmountConfirm.get(), c.confirmsUnmount);
      if (c.confirmsUnmount) {
        // The confirmation holds the pressed volume, alpha, although gamma is selected.
        EXPECT_EQ(controller->volumeToUnmount.get(), alpha);
      }
      // An assertion rather than an expectation, because the lines below dereference the optional.
      ASSERT_EQ(operations->pendingNewDiskRequest.get().has_value(), c.opensNewVolumeSheet);
      if (c.opensNewVolumeSheet) {
        EXPECT_EQ(operations->pendingNewDiskRequest.get()->source, PendingNewDiskRequest::Source::toolbarButton);
        EXPECT_EQ(operations->pendingNewDiskRequest.get()->prefilledMountPath, std::nullopt);
      }
      EXPECT_EQ(selection->selectedID.get(), gamma.id());
    }
  }
}

TEST_F(MainWindowControllerTest, ADeferredActionOnAVolumeGoneMeanwhileDoesNothing) {
  selection->select(gamma.id());
  edit(gamma);
  controller->guardedUnmount(beta);
  // The volume disappears between the press and the answer. The pending action has only its ID, so
  // it must be looked up again when the action finally runs.
  store->remove(beta.id());

  controller->applyAndContinue();
  executor.runUntilIdle();

  EXPECT_TRUE(actions.empty());
  EXPECT_FALSE(controller->showingUnmountConfirm.get());
  // The sheet closes even though nothing is left to do, so the user is not stuck in a question
  // about a missing volume.
  EXPECT_FALSE(controller->navigationGuard.showingUnsavedSheet.get());
}

TEST_F(MainWindowControllerTest, ADeferredSelectionIsSavedByApplyOrDroppedByDiscard) {
  for (const bool apply : {true, false}) {
    SCOPED_TRACE(apply ? "apply" : "discard");
    SetUp();
    selection->select(alpha.id());
    Volume draft = alpha;
    draft.size = {1, SizeUnit::GB};
    edit(draft);
    // Stays at zero unless the observer hears a new token. Discard is expected to raise the token
    // to 1, apply to leave it alone.
    int discardToken = 0;
    const auto tokenConnection = controller->guardDiscardToken.observe(
        [&discardToken](const std::int64_t& token) { discardToken = static_cast<int>(token); });
    EXPECT_FALSE(controller->requestSelection(beta.id()));

    if (apply) {
      controller->applyAndContinue();
    } else {
      controller->discardAndContinue();
    }
    executor.runUntilIdle();

    EXPECT_EQ(selection->selectedID.get(), beta.id());
    EXPECT_FALSE(controller->detailIsDirty.get());
    // Apply stores the 1 GB of the draft; discard leaves the 64 MB alpha had before.
    EXPECT_EQ(repository->stored(alpha.id())->size, apply ? draft.size : alpha.size);
    EXPECT_EQ(discardToken, apply ? 0 : 1);
    // Options applied through the sheet take effect as from the form's own Apply.
    const std::vector<std::string> expected =
        apply ? std::vector<std::string>{"schedule " + alpha.id().string()} : std::vector<std::string>{};
    EXPECT_EQ(scheduler->calls, expected);
    EXPECT_EQ(lifecycle->calls.size(), apply ? 1u : 0u);
  }
}

TEST_F(MainWindowControllerTest, ApplyWithAClashingNameKeepsTheSheetAndThePendingAction) {
  selection->select(alpha.id());
  Volume draft = alpha;
  draft.customName = "ärger";
  edit(draft);
  controller->guardedMount(gamma);

  controller->applyAndContinue();
  executor.runUntilIdle();

  EXPECT_EQ(errors->reports.size(), 1u);
  EXPECT_TRUE(controller->navigationGuard.showingUnsavedSheet.get());
  // The refused name stops the sequence before the action is taken from the guard. The user can
  // correct the name and answer again without pressing mount a second time.
  EXPECT_EQ(controller->navigationGuard.pendingAction.get(), GuardedActionKind::mount(gamma.id()));
  EXPECT_TRUE(controller->detailIsDirty.get());
  EXPECT_TRUE(actions.empty());
  EXPECT_EQ(repository->stored(alpha.id())->customName, "Alpha");
}

TEST_F(MainWindowControllerTest, ApplyWithNoDraftOnlyFinishes) {
  // Dirty without a draft: there is nothing to save, yet apply must still clear the flag and carry
  // out the waiting creation.
  controller->detailIsDirty.set(true);
  controller->guardedCreate();
  controller->applyAndContinue();
  EXPECT_FALSE(controller->detailIsDirty.get());
  EXPECT_TRUE(operations->pendingNewDiskRequest.get().has_value());
  // Zero is exact because each world gets a new repository whose count starts there.
  EXPECT_EQ(repository->writes, 0);
}

// A remote is removed only when the answer leaves it without a user. With "r-old" saved and
// "r-new" pending, apply removes "r-old" and discard removes "r-new". Nothing is removed when both
// names are equal, or when another volume saves to the discarded one.
TEST_F(MainWindowControllerTest, TheRemoteTheAnswerLeavesUnusedIsRemoved) {
  struct Case {
    const char* name;
    std::optional<std::string> savedRemote;
    std::optional<std::string> pendingRemote;
    bool apply;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {"apply replaces the remote", "r-old", "r-new", true, {"r-old"}},
      {"apply keeps the same remote name", "r-old", "r-old", true, {}},
      {"apply without a remote before", std::nullopt, "r-new", true, {}},
      {"discard of a new remote", "r-old", "r-new", false, {"r-new"}},
      {"discard of the saved remote", "r-old", "r-old", false, {}},
      {"discard of a remote another volume saves to", std::nullopt, "r-gamma", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set on the members before SetUp, because SetUp copies them into the repository.
    if (c.savedRemote) alpha.options.remoteStorage = remote(*c.savedRemote);
    gamma.options.remoteStorage = remote("r-gamma");
    SetUp();
    selection->select(alpha.id());
    Volume draft = alpha;
    draft.size = {96, SizeUnit::MB};
    edit(draft);
    // The pending remote is kept beside the draft, which still carries the saved one.
    if (c.pendingRemote) controller->pendingRemoteConfig.set(remote(*c.pendingRemote));
    controller->guardedCreate();

    if (c.apply) {
      controller->applyAndContinue();
    } else {
      controller->discardAndContinue();
    }
    executor.runUntilIdle();

    EXPECT_EQ(provisioning->removed, c.removed);
    if (c.apply) {
      // Apply has to merge the pending remote into the saved volume, as the draft alone would have
      // stored the old one.
      EXPECT_EQ(repository->stored(alpha.id())->options.remoteStorage, remote(*c.pendingRemote));
    }
    // Discard clears the pending remote, while apply leaves it set.
    EXPECT_EQ(controller->pendingRemoteConfig.get().has_value(), c.apply && c.pendingRemote.has_value());
    EXPECT_TRUE(operations->pendingNewDiskRequest.get().has_value());
    // The member outlives SetUp, so a remote left here would reach the cases that expect none to
    // be saved.
    alpha.options.remoteStorage.reset();
  }
}

TEST_F(MainWindowControllerTest, AFailedRemoteRemovalIsIgnored) {
  provisioning->removalFailure = std::make_exception_ptr(std::runtime_error("rclone failed"));
  selection->select(alpha.id());
  edit(alpha);
  controller->pendingRemoteConfig.set(remote("r-new"));
  EXPECT_FALSE(controller->requestSelection(beta.id()));
  controller->discardAndContinue();
  executor.runUntilIdle();
  // The double notes the attempt even though it then fails, which shows that the removal was tried
  // and its error did not stop the selection.
  EXPECT_EQ(provisioning->removed, std::vector<std::string>{"r-new"});
  EXPECT_EQ(selection->selectedID.get(), beta.id());
}

TEST_F(MainWindowControllerTest, CreateLogsTheSizeInMegabytesAndShowsAPlaceholderUntilTheUseCaseReturns) {
  struct Case {
    VolumeSize size;
    const char* line;
  };
  // Gigabytes are converted for the log, 2 times 1024 giving 2048MB, while a size already in
  // megabytes is printed as it is.
  const Case cases[] = {{{2, SizeUnit::GB}, "performCreate called: path=/srv/new size=2048MB"},
                        {{512, SizeUnit::MB}, "performCreate called: path=/srv/new size=512MB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    auto logger = std::make_shared<RecordingLogger>();
    const Volume created{Uuid::random(), c.size, "/srv/new"};
    operations->pendingNewDiskRequest.set(PendingNewDiskRequest{});
    // The clock is advanced inside the callback too, since the second line is logged only after
    // the action returns and would miss the recorder otherwise.
    Log::withSwappedSharedLog(logger, [&] {
      controller->performCreate(created);
      executor.runUntilIdle();
      EXPECT_EQ(runtimeStore->runtime(created.id()).mountState, MountState::mountingFromDisk(-1));
      // The placeholder is named after the last part of the mount path, "new" for "/srv/new", as
      // the volume has no custom name.
      EXPECT_EQ(operations->inFlightCreations.get(), (std::vector<InFlightCreation>{{created.id(), "new"}}));
      EXPECT_EQ(operations->pendingNewDiskRequest.get(), std::nullopt);
      // Taken while the creation is in flight, so the difference below counts only the snapshot
      // made when it ends.
      const int snapshotsBefore = snapshots;
      executor.advance(1s);
      EXPECT_TRUE(operations->inFlightCreations.get().empty());
      EXPECT_EQ(snapshots, snapshotsBefore + 1);
    });
    const auto lines = logger->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, c.line);
    EXPECT_EQ(lines[0].tag, "ContentView.create");
    // The first line contains the user's path and is logged as private; the second carries only a
    // yes or no and is public.
    EXPECT_EQ(lines[0].privacy, LogPrivacy::private_);
    // The recording action stores nothing: a failed create.
    EXPECT_EQ(lines[1].message, "createUseCase.create returned, volume in store: false");
    EXPECT_EQ(lines[1].privacy, LogPrivacy::public_);
  }
}

TEST_F(MainWindowControllerTest, EveryVolumeActionEndsWithAFreshSnapshot) {
  const std::function<void()> starts[] = {[this] { controller->mount(beta); }, [this] { controller->unmount(beta); },
                                          [this] { controller->deleteAndKeepData(beta); },
                                          [this] { controller->deleteFolder(beta); }};
  for (const auto& start : starts) {
    const int before = snapshots;
    start();
    executor.runUntilIdle();
    // The action has started but not ended. A snapshot at this point would show the memory from
    // before its effect.
    EXPECT_EQ(snapshots, before);
    executor.advance(1s);
    EXPECT_EQ(snapshots, before + 1);
  }
  // The list is not cleared between the rounds, so it shows all four actions finished, in the
  // order they were started.
  EXPECT_EQ(finished, (std::vector<std::string>{"mount Ärger", "unmount Ärger", "deleteAndKeepData Ärger",
                                                "deleteFolder Ärger"}));
}

TEST_F(MainWindowControllerTest, AnActionStartedBeforeTheWindowClosedStillFinishes) {
  controller->mount(beta);
  controller->performCreate(Volume{Uuid::random(), {64, SizeUnit::MB}, "/srv/late"});
  executor.runUntilIdle();
  // The window and its reference to the controller go; the tasks hold what they need.
  std::weak_ptr<MainWindowController> weak = controller;
  // Drops the fixture's own reference. The controller must live on through the two running tasks
  // alone.
  controller.reset();
  EXPECT_FALSE(weak.expired());

  const int before = snapshots;
  executor.advance(1s);

  EXPECT_EQ(finished, (std::vector<std::string>{"mount Ärger", "create late"}));
  // One snapshot for the mount and one for the creation, both taken by a controller whose window
  // is gone.
  EXPECT_EQ(snapshots, before + 2);
  EXPECT_TRUE(operations->inFlightCreations.get().empty());
  // Once both tasks have ended nothing holds the controller any more; a reference cycle would show
  // up here.
  EXPECT_TRUE(weak.expired());
}

TEST_F(MainWindowControllerTest, DeleteIsAskedForOnlyWithASelectedVolume) {
  // With nothing selected there is no volume to name, so the request is dropped without a dialog.
  controller->requestDelete();
  EXPECT_FALSE(controller->showingDeleteSaveToDiskConfirm.get());
  selection->select(beta.id());
  controller->requestDelete();
  EXPECT_TRUE(controller->showingDeleteSaveToDiskConfirm.get());
}

TEST_F(MainWindowControllerTest, TheDeleteDialogActsOnTheVolumeItNamedWhateverIsSelectedAtTheClick) {
  struct Case {
    const char* name;
    DeleteVolumeChoice choice;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"delete folder", DeleteVolumeChoice::deleteFolder, {"deleteFolder Ärger"}},
      {"keep folder", DeleteVolumeChoice::keepFolder, {"deleteAndKeepData Ärger"}},
      {"cancel", DeleteVolumeChoice::cancel, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    selection->select(beta.id());
    // The target is fixed here, at the request. The later change of selection to gamma must affect
    // neither the title nor the deletion.
    controller->requestDelete();
    EXPECT_EQ(controller->deleteDialogTitle(), "Destroy \"Ärger\"?");
    // A creation finishing in the background selects the new volume while the dialog is open.
    selection->select(gamma.id());
    controller->answerDeleteDialog(c.choice);
    EXPECT_EQ(actions, c.expected);
    EXPECT_FALSE(controller->showingDeleteSaveToDiskConfirm.get());
    // The target is cleared after each choice, cancel included, so it cannot leak into the next
    // dialog.
    EXPECT_EQ(controller->deleteTarget.get(), std::nullopt);
  }
}

TEST_F(MainWindowControllerTest, TheDeleteDialogDoesNothingOnceItsVolumeIsGone) {
  selection->select(beta.id());
  controller->requestDelete();
  store->remove(beta.id());
  // The name is looked up when the title is asked for, so a removed volume falls back to the
  // general word.
  EXPECT_EQ(controller->deleteDialogTitle(), "Destroy \"Volume\"?");
  controller->answerDeleteDialog(DeleteVolumeChoice::deleteFolder);
  EXPECT_TRUE(actions.empty());
  EXPECT_FALSE(controller->showingDeleteSaveToDiskConfirm.get());
}

TEST_F(MainWindowControllerTest, ADeleteRequestFromOutsideRaisesTheDialogForItsVolumeAndClearsItself) {
  // Nothing selected: the request still names its volume.
  operations->pendingDeleteRequest.set(gamma.id());
  controller->answerPendingDeleteRequest();
  // The request is consumed once answered, so it cannot raise the dialog a second time.
  EXPECT_EQ(operations->pendingDeleteRequest.get(), std::nullopt);
  EXPECT_TRUE(controller->showingDeleteSaveToDiskConfirm.get());
  EXPECT_EQ(controller->deleteTarget.get(), std::optional<Uuid>(gamma.id()));
  controller->answerDeleteDialog(DeleteVolumeChoice::keepFolder);
  EXPECT_EQ(actions, (std::vector<std::string>{"deleteAndKeepData gamma"}));
}

TEST_F(MainWindowControllerTest, ADeleteRequestForAVolumeThatIsGoneClearsItselfAndShowsNothing) {
  // A random ID matches none of the stored volumes, which is how a request looks when its volume
  // has already gone.
  operations->pendingDeleteRequest.set(Uuid::random());
  controller->answerPendingDeleteRequest();
  EXPECT_EQ(operations->pendingDeleteRequest.get(), std::nullopt);
  EXPECT_FALSE(controller->showingDeleteSaveToDiskConfirm.get());
  EXPECT_EQ(controller->deleteTarget.get(), std::nullopt);
}

TEST_F(MainWindowControllerTest, TheUnmountConfirmationNamesItsVolumeAndUnmountsOnlyOnConfirm) {
  // alpha saves nothing, so unmounting it asks first.
  controller->guardedUnmount(alpha);
  ASSERT_TRUE(controller->showingUnmountConfirm.get());
  EXPECT_EQ(MainWindowDialogTexts::unmountConfirmTitle(controller->volumeToUnmount.get()), "Unmount Alpha?");
  controller->cancelUnmountConfirm();
  EXPECT_FALSE(controller->showingUnmountConfirm.get());
  // Cancelling forgets the volume as well as hiding the question, so the button has to be pressed
  // again before anything can be confirmed.
  EXPECT_EQ(controller->volumeToUnmount.get(), std::nullopt);
  EXPECT_TRUE(actions.empty());

  controller->guardedUnmount(alpha);
  controller->confirmUnmount();
  // The confirmation acts on the volume it remembered; nothing is selected in this test.
  EXPECT_EQ(actions, (std::vector<std::string>{"unmount Alpha"}));
  EXPECT_EQ(controller->volumeToUnmount.get(), std::nullopt);
}

TEST_F(MainWindowControllerTest, ClosingTheFormDropsItsState) {
  edit(alpha);
  controller->pendingRemoteConfig.set(remote("r-new"));
  controller->detailClosed();
  EXPECT_FALSE(controller->detailIsDirty.get());
  EXPECT_EQ(controller->currentDraft.get(), std::nullopt);
  EXPECT_EQ(controller->pendingRemoteConfig.get(), std::nullopt);
  // A leftover dirty flag would send this request to the guard, so its success shows that the
  // closed form no longer blocks navigation.
  EXPECT_TRUE(controller->requestSelection(beta.id()));
}

}  // namespace
}  // namespace tolvane::app
