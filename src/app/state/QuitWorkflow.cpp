#include "app/state/QuitWorkflow.h"

#include "async/Cancelled.h"
#include "async/Settle.h"
#include "async/Sleep.h"
#include "usecases/VolumeRuntimeStoring.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

namespace tolvane::app {
namespace {

using RowKind = UnmountVolumeRowPhase::Kind;
using OutcomeCase = UnmountVolumeOutcome::Case;

bool needsSave(const MountState& state) {
  switch (state.kind()) {
    case MountState::Case::mountingFromDisk:
    case MountState::Case::unmountingToDisk:
    case MountState::Case::syncing:
    case MountState::Case::mounted: return true;
    case MountState::Case::unmounted: return false;
  }
  return false;
}

bool isDone(const UnmountVolumeRow& row) {
  const auto kind = row.phase.get().kind();
  return kind == RowKind::savedToStorage || kind == RowKind::failedToSave || kind == RowKind::notMounted ||
         kind == RowKind::beingSavedElsewhere;
}

}  // namespace

std::string QuitWorkflow::savedElsewhereMessage(const std::optional<ClaimHolder>& holder) {
  std::string who = "another process";
  if (holder && holder->role) {
    switch (*holder->role) {
      case ClaimRole::cli: who = "the tolvane command"; break;
      case ClaimRole::helperJob: who = "the Tolvane helper"; break;
      case ClaimRole::app: who = "another Tolvane app"; break;
    }
  }
  return "Being saved by " + who + " \u2014 it finishes on its own.";
}

namespace {

void stop(const async::Task<void>& task) {
  if (task.valid() && !task.isReady()) task.requestStop();
}

}  // namespace

void QuitWorkflow::Completion::finish() {
  finished = true;
  const std::vector<async::OneShot<>> waiting = std::exchange(waiters, {});
  for (const auto& waiter : waiting) waiter.resume();
}

std::shared_ptr<QuitWorkflow> QuitWorkflow::create(std::shared_ptr<const AppContext> context,
                                                   std::shared_ptr<PeriodicSyncScheduler> scheduler,
                                                   std::shared_ptr<UnmountApprovalCoordinator> approval,
                                                   QuitAnswering& answers, const QuitMountCheck& mountCheck,
                                                   std::shared_ptr<QuitUnmounting> unmounting) {
  if (!context || (!context->unmountController && !context->runtimeStore)) {
    throw std::invalid_argument("the quit workflow needs the unmount controller or the runtime store");
  }
  return std::shared_ptr<QuitWorkflow>(new QuitWorkflow(std::move(context), std::move(scheduler), std::move(approval),
                                                        answers, mountCheck, std::move(unmounting)));
}

QuitWorkflow::QuitWorkflow(std::shared_ptr<const AppContext> context, std::shared_ptr<PeriodicSyncScheduler> scheduler,
                           std::shared_ptr<UnmountApprovalCoordinator> approval, QuitAnswering& answers,
                           const QuitMountCheck& mountCheck, std::shared_ptr<QuitUnmounting> unmounting)
    : context_(std::move(context)),
      executor_(context_->executor),
      runtimeStore_(context_->unmountController ? context_->unmountController->runtimeStore() : context_->runtimeStore),
      scheduler_(std::move(scheduler)),
      controller_(context_->unmountController),
      flows_(context_->useCases.flows),
      approval_(std::move(approval)),
      answers_(answers),
      mountCheck_(mountCheck),
      unmounting_(std::move(unmounting)) {}

std::vector<Volume> QuitWorkflow::volumesNeedingSave(const std::vector<Volume>& volumes,
                                                     const VolumeRuntimeStoring& runtimeStore) {
  std::vector<Volume> needing;
  for (const auto& volume : volumes) {
    if (volume.options.syncEnabled && needsSave(runtimeStore.runtime(volume.id()).mountState))
      needing.push_back(volume);
  }
  return needing;
}

// ---- The quit road as the app delegate starts it ----

std::vector<Volume> QuitWorkflow::volumesNeedingSave() const {
  if (!context_->store) return {};
  return volumesNeedingSave(context_->store->volumes(), *runtimeStore_);
}

void QuitWorkflow::stopPeriodicSaves() {
  if (scheduler_) scheduler_->stopAll();
}

void QuitWorkflow::startForTermination(std::vector<Volume> volumes) {
  scope_.spawn([this, volumes = std::move(volumes)] { return terminate(volumes); });
}

// ---- The quit sheet's answers ----

void QuitWorkflow::quitAnyway() { answer(true); }

void QuitWorkflow::stay() { answer(false); }

void QuitWorkflow::cancelFromSheet() {
  scope_.spawn([this] { return cancelRun(); });
}

void QuitWorkflow::answer(bool quit) {
  if (!awaitingAnswer_) {
    log()->warning(std::string("Quit request already answered; dropping a second ") + (quit ? "quit" : "stay"));
    return;
  }
  awaitingAnswer_ = false;
  if (quit) {
    // Outside unmounts are no longer refused once the app goes.
    if (approval_) approval_->stop();
    answers_.acceptQuit();
    return;
  }
  answers_.refuseQuit();
}

// ---- The terminate request ----

async::Task<bool> QuitWorkflow::runForTermination(std::vector<Volume> volumes) {
  return scope_.call([this, volumes = std::move(volumes)] { return terminate(volumes); });
}

async::Task<bool> QuitWorkflow::terminate(std::vector<Volume> volumes) {
  if (awaitingAnswer_ || workTask_) {
    log()->warning("Quit requested while a quit is under way; the running one answers");
    co_return false;
  }
  awaitingAnswer_ = true;
  const std::uint64_t attempt = ++attempt_;
  if (abandoned_) {
    log()->info("Quit during shutdown: nothing is saved here, the helper saves at its stop");
    answer(true);
    co_return true;
  }
  const Controller controller = controller_;
  if (!controller) {
    log()->error("No unmount controller: the quit is refused so nothing unsaved is lost");
    answer(false);
    co_return true;
  }

  // The quit sheet opens only on an idle controller. An open unmount sheet is ended as its Cancel
  // ends it: a decision still awaited is answered `cancel`, a save already running goes on (and is
  // followed below, as a running save).
  if (controller->phase.get() != UnmountVolumePhase::idle()) {
    if (controller->mode.get() == UnmountVolumeMode::userInitiatedUnmount) {
      log()->info("Quit requested while the unmount sheet is open: closing it first");
      controller->cancel();
    } else {
      log()->warning("Quit requested while an earlier quit sheet is still open: closing it");
      controller->reset(true);
    }
  }
  const auto deadline = executor_.now() + sheetCloseTimeout;
  while (controller->phase.get() != UnmountVolumePhase::idle()) {
    if (executor_.now() >= deadline) {
      log()->warning("The unmount sheet did not close in time; closing it for the quit");
      controller->reset(true);
      break;
    }
    auto pause = async::sleepFor(pollInterval);
    co_await pause;
    // Cancelled meanwhile: that answer stands and nothing more is shown.
    if (!awaitingAnswer_ || attempt_ != attempt) co_return true;
  }

  const std::set<Uuid> underWay = flows_ ? flows_->underWay() : std::set<Uuid>{};
  if (!controller->presentForAppTermination(volumes, underWay)) {
    answer(false);
    co_return true;
  }
  auto running = run();
  co_await running;
  co_return true;
}

// ---- The quit loop ----

async::Task<void> QuitWorkflow::start() {
  return scope_.call([this] { return run(); });
}

async::Task<void> QuitWorkflow::run() {
  if (workTask_) {
    log()->warning("Quit loop already running; not starting a second one");
    co_return;
  }
  if (!awaitingAnswer_) {
    awaitingAnswer_ = true;
    ++attempt_;
  }
  const std::uint64_t attempt = attempt_;
  const std::uint64_t presentation = controller_ ? controller_->presentationNumber() : 0;
  if (scheduler_) {
    auto stopping = scheduler_->stopAllAndWait();
    co_await stopping;
  }

  const Controller controller = controller_;
  // Cancelled, or the sheet closed, while the periodic saves were stopping: nothing to run (and
  // above all no `finish()` into a sheet that was reset).
  if (!controller || !awaitingAnswer_ || attempt_ != attempt || controller->presentationNumber() != presentation) {
    co_return;
  }
  const std::uint64_t token = nextToken_++;
  auto done = std::make_shared<Completion>();
  auto loop = scope_.start([this, controller, done, presentation] { return quitLoop(controller, done, presentation); });
  workTask_ = WorkTask{token, std::move(loop), done};

  auto waiting = waitFor(done);
  co_await waiting;
  if (workTask_ && workTask_->token == token) workTask_.reset();
}

async::Task<void> QuitWorkflow::quitLoop(Controller controller, std::shared_ptr<Completion> done,
                                         std::uint64_t presentation) {
  // Whatever way the loop ends, its waiters are told.
  struct Finish {
    std::shared_ptr<Completion> done;
    ~Finish() { done->finish(); }
  } finishing{done};

  const std::size_t initialCount = controller->rows.get().size();
  while (!controller->rows.get().empty()) {
    // A reset (and perhaps the next sheet) took the rows: none of them is the quit's any more.
    if (controller->presentationNumber() != presentation) break;
    const auto rows = controller->rows.get();
    if (std::all_of(rows.begin(), rows.end(), [](const auto& row) { return isDone(*row); })) break;
    if (async::isCancellationRequested()) break;
    for (const auto& row : rows) {
      if (row->phase.get().kind() == RowKind::queuedForUnmount) startRowTask(controller, row->id, false);
    }
    for (const auto& row : rows) {
      // Its save was running when the sheet opened: followed, not started again.
      if (!rowTasks_.contains(row->id) && row->phase.get().kind() == RowKind::savingSnapshotToStorage) {
        startRowTask(controller, row->id, true);
      }
    }
    if (async::isCancellationRequested()) break;
    auto pause = async::sleepFor(pollInterval);
    try {
      co_await pause;
    } catch (const async::Cancelled&) {
      // The next pass ends the loop.
    }
  }

  std::vector<async::Task<void>> tasks;
  for (auto& [id, task] : rowTasks_) tasks.push_back(std::move(task));
  rowTasks_.clear();
  for (auto& task : tasks) {
    const async::Settled<void> ended = co_await async::settle(task);
    if (ended.failed() && !ended.is<async::Cancelled>()) {
      log()->error("A quit row task ended with an error");
    }
  }

  if (async::isCancellationRequested()) co_return;
  // Never into a sheet that was reset meanwhile.
  if (controller->presentationNumber() != presentation) co_return;
  if (initialCount == 0 || !controller->rows.get().empty()) controller->finish();
}

void QuitWorkflow::startRowTask(Controller controller, const Uuid& volumeID, bool followRunningSave) {
  controller->started(volumeID);
  // Started from the loop's body, the row task shares the loop's cancellation and its scope.
  rowTasks_[volumeID] = rowTask(std::move(controller), volumeID, followRunningSave);
}

async::Task<UnmountVolumeOutcome> QuitWorkflow::unmountForQuit(Uuid volumeID) {
  if (unmounting_) return unmounting_->unmountForQuit(volumeID);
  return context_->useCases.operations->unmountForQuit(volumeID);
}

async::Task<void> QuitWorkflow::rowTask(Controller controller, Uuid volumeID, bool followRunningSave) {
  const std::uint64_t presentation = controller->presentationNumber();
  std::optional<UnmountVolumeOutcome> outcome;
  bool followed = followRunningSave;
  bool ranOwnSave = false;
  try {
    for (;;) {
      // Another flow of this app (a user's unmount or delete), or a save the sheet showed as
      // running, is followed until it ends; only then does the quit save, and only if the volume
      // is still mounted.
      for (;;) {
        const bool saving = runtimeStore_->runtime(volumeID).mountState.kind() == MountState::Case::unmountingToDisk;
        if (!saving && !(flows_ && flows_->isUnderWay(volumeID))) break;
        followed = true;
        auto pause = async::sleepFor(pollInterval);
        co_await pause;
      }
      if (ranOwnSave || !runtimeStore_->runtime(volumeID).mountState.isMountedOrSyncing()) break;
      if (abandoned_) break;

      std::optional<SaveAndUnmountFlows::Entry> entry;
      if (flows_) {
        entry = flows_->begin(volumeID, "the quit's save");
        if (!entry) continue;
      }
      ranOwnSave = true;
      auto unmounting = unmountForQuit(volumeID);
      outcome = co_await unmounting;
      break;
    }
  } catch (const async::Cancelled&) {
    co_return;
  }
  // A cancelled quit resets the sheet itself; nothing is reported into it.
  if (async::isCancellationRequested()) co_return;
  if (controller->presentationNumber() != presentation) co_return;
  report(*controller, volumeID, outcome, !followed && !ranOwnSave);
}

std::optional<std::string> QuitWorkflow::mountPathOf(const UnmountVolumeController& controller,
                                                     const Uuid& volumeID) const {
  if (const auto& store = context_->store) {
    for (const auto& volume : store->volumes()) {
      if (volume.id() == volumeID) return volume.mountPath();
    }
  }
  // Gone from the store: the row still knows where it was mounted.
  if (const auto row = controller.row(volumeID)) return row->mountPath;
  return std::nullopt;
}
void QuitWorkflow::report(UnmountVolumeController& controller, const Uuid& volumeID,
                          const std::optional<UnmountVolumeOutcome>& outcome, bool nothingRan) {
  const VolumeRuntime runtime = runtimeStore_->runtime(volumeID);
  const auto path = mountPathOf(controller, volumeID);
  const bool stillMountPoint = path && mountCheck_.isMountPoint(*path);
  const std::string id = volumeID.string();

  if (outcome && outcome->kind == OutcomeCase::claimedByOther) {
    // Another process (the tool, a helper save job) saves and unmounts it: neither a failure of
    // ours nor something to try again, and the app may quit while it does.
    log()->info("Quit: volume " + id + " is being saved by another process; not saving it here");
    controller.beingSavedElsewhere(volumeID, savedElsewhereMessage(outcome->holder));
    return;
  }
  const bool failedOutright =
      outcome && (outcome->kind == OutcomeCase::failed || outcome->kind == OutcomeCase::stillMounted ||
                  outcome->kind == OutcomeCase::cancelled);
  if (!runtime.mountState.isUnmounted() || stillMountPoint || failedOutright) {
    log()->error("Quit: volume " + id + " was not saved and unmounted (" + std::string(runtime.mountState.stateName()) +
                 (stillMountPoint ? ", still a mount point" : "") +
                 (outcome ? ", " + std::string(caseName(outcome->kind)) : std::string()) + ")");
    controller.failed(volumeID, std::string(kSaveFailedMessage), true);
    return;
  }
  if (nothingRan || (outcome && (outcome->kind == OutcomeCase::notMounted || outcome->kind == OutcomeCase::notFound))) {
    controller.notMounted(volumeID);
    return;
  }
  if (outcome ? outcome->kind == OutcomeCase::partialSave : runtime.lastUnmountOutcome == UnmountOutcome::partialSave) {
    controller.failed(volumeID,
                      outcome ? UnmountVolumeController::partialSaveMessage(outcome->changing, outcome->folderBehind,
                                                                            outcome->notCopiedBack)
                              : UnmountVolumeController::partialSaveMessage(runtime.lastSaveChangingFiles,
                                                                            runtime.lastSaveFolderBehind,
                                                                            runtime.lastSaveNotCopiedBack),
                      false);
    return;
  }
  const bool savedNow = !outcome || outcome->kind == OutcomeCase::saved;
  controller.saved(volumeID, savedNow ? runtime.lastSaveByteCount.value_or(0) : 0);
}

// ---- Cancel ----

async::Task<void> QuitWorkflow::cancel() {
  return scope_.call([this] { return cancelRun(); });
}

async::Task<void> QuitWorkflow::cancelRun() {
  auto stopping = stopAndAwaitTasks();
  co_await stopping;
  if (controller_) controller_->reset(true);
  answer(false);
}

async::Task<void> QuitWorkflow::stopAndAwaitTasks() {
  std::shared_ptr<Completion> done;
  if (workTask_) {
    stop(workTask_->task);
    done = workTask_->done;
  }
  for (const auto& [id, task] : rowTasks_) stop(task);
  // Every task is over before the controller is touched: none reports into a reset sheet.
  if (done) {
    auto waiting = waitFor(done);
    co_await waiting;
  }
  while (!rowTasks_.empty()) {
    auto task = std::move(rowTasks_.begin()->second);
    rowTasks_.erase(rowTasks_.begin());
    stop(task);
    const async::Settled<void> ended = co_await async::settle(task);
    (void)ended;
  }
  workTask_.reset();
}

// ---- Shutdown past the lock ----

async::Task<void> QuitWorkflow::abandonForShutdown(std::function<void()> released) {
  return scope_.call([this, released = std::move(released)] { return abandonRun(released); });
}

async::Task<void> QuitWorkflow::abandonRun(std::function<void()> released) {
  abandoned_ = true;
  log()->warning("The system shuts down: no further save here, the running ones are cancelled; the helper saves");
  auto stopping = stopAndAwaitTasks();
  co_await stopping;
  // A user's unmount holds its volume's claim as well: stopped the same way, and waited for.
  if (flows_ && flows_->stopUserUnmountsForShutdown() > 0) {
    while (flows_->userUnmountsUnderWay()) {
      auto pause = async::sleepFor(pollInterval);
      co_await pause;
    }
  }
  // Periodic saves hold claims too (and a stopped unmount may have scheduled its volume's again).
  if (scheduler_) {
    auto periodic = scheduler_->stopAllAndWait();
    co_await periodic;
  }
  // What `released` does may let the workflow go; it stays until the answer below is given.
  const std::shared_ptr<QuitWorkflow> keep = shared_from_this();
  if (released) released();
  if (awaitingAnswer_) answer(true);
}

async::Task<void> QuitWorkflow::waitFor(std::shared_ptr<Completion> done) {
  if (done->finished) co_return;
  auto enlist = [done](async::OneShot<> waiter) { done->waiters.push_back(std::move(waiter)); };
  co_await async::awaitOneShot(std::move(enlist));
}

}  // namespace tolvane::app
