#include "app/state/QuitWorkflow.h"

#include "async/Cancelled.h"
#include "async/Settle.h"
#include "async/Sleep.h"
#include "platform/MountPointProbe.h"

#include <algorithm>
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

async::Task<void> nothing() { co_return; }

void stop(const async::Task<void>& task) {
  if (task.valid() && !task.isReady()) task.requestStop();
}

}  // namespace

void QuitWorkflow::Completion::finish() {
  finished = true;
  const std::vector<async::OneShot<>> waiting = std::exchange(waiters, {});
  for (const auto& waiter : waiting) waiter.resume();
}

std::shared_ptr<QuitWorkflow> QuitWorkflow::create(async::Executor& executor, Dependencies dependencies) {
  return std::shared_ptr<QuitWorkflow>(new QuitWorkflow(executor, std::move(dependencies)));
}

QuitWorkflow::QuitWorkflow(async::Executor& executor, Dependencies dependencies)
    : isMountPoint(&MountPointProbe::isMountPoint),
      executor_(executor),
      store_(std::move(dependencies.store)),
      runtimeStore_(std::move(dependencies.runtimeStore)),
      scheduler_(std::move(dependencies.scheduler)),
      controller_(std::move(dependencies.controller)),
      unmountForQuit_(std::move(dependencies.unmountForQuit)),
      flows_(std::move(dependencies.flows)) {}

QuitWorkflow::~QuitWorkflow() {
  // Its tasks hold it weakly and end at their next look; stopped, they end sooner.
  if (workTask_) stop(workTask_->task);
  for (const auto& [id, task] : rowTasks_) stop(task);
}

std::vector<Volume> QuitWorkflow::volumesNeedingSave(const std::vector<Volume>& volumes,
                                                     const frontend::VolumeRuntimeStoring& runtimeStore) {
  std::vector<Volume> needing;
  for (const auto& volume : volumes) {
    if (volume.options.syncEnabled && needsSave(runtimeStore.runtime(volume.id()).mountState))
      needing.push_back(volume);
  }
  return needing;
}

void QuitWorkflow::installSheetActions() {
  if (!controller_) return;
  const Weak weak = weak_from_this();
  controller_->onQuit = [weak] {
    if (const auto self = weak.lock()) self->answer(true);
  };
  controller_->onStay = [weak] {
    if (const auto self = weak.lock()) self->answer(false);
  };
  controller_->onCancelExecuting = [weak]() -> async::Task<void> {
    if (const auto self = weak.lock()) return self->cancel();
    return nothing();
  };
}

void QuitWorkflow::answer(bool quit) {
  if (!awaitingAnswer_) {
    log()->warning(std::string("Quit request already answered; dropping a second ") + (quit ? "quit" : "stay"));
    return;
  }
  awaitingAnswer_ = false;
  if (quit) {
    if (stopApproval) stopApproval();
    if (terminator) {
      terminator();
    } else {
      log()->error("No terminator installed: the quit cannot be carried out");
    }
    return;
  }
  if (cancelResponder) {
    cancelResponder();
  } else {
    log()->error("No cancel responder installed: the refused quit is not answered");
  }
  if (afterStay) afterStay();
}

// ---- The terminate request ----

async::Task<bool> QuitWorkflow::runForTermination(std::vector<Volume> volumes) {
  return terminate(weak_from_this(), std::move(volumes));
}

async::Task<bool> QuitWorkflow::terminate(Weak weak, std::vector<Volume> volumes) {
  auto self = weak.lock();
  if (!self) co_return false;
  if (self->awaitingAnswer_ || self->workTask_) {
    log()->warning("Quit requested while a quit is under way; the running one answers");
    co_return false;
  }
  self->awaitingAnswer_ = true;
  const std::uint64_t attempt = ++self->attempt_;
  if (self->abandoned_) {
    log()->info("Quit during shutdown: nothing is saved here, the helper saves at its stop");
    self->answer(true);
    co_return true;
  }
  const Controller controller = self->controller_;
  if (!controller) {
    log()->error("No unmount controller: the quit is refused so nothing unsaved is lost");
    self->answer(false);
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
  const auto deadline = self->executor_.now() + self->sheetCloseTimeout;
  while (controller->phase.get() != UnmountVolumePhase::idle()) {
    if (self->executor_.now() >= deadline) {
      log()->warning("The unmount sheet did not close in time; closing it for the quit");
      controller->reset(true);
      break;
    }
    const auto interval = self->pollInterval;
    self.reset();
    auto pause = async::sleepFor(interval);
    co_await pause;
    self = weak.lock();
    if (!self) co_return true;
    // Cancelled meanwhile: that answer stands and nothing more is shown.
    if (!self->awaitingAnswer_ || self->attempt_ != attempt) co_return true;
  }

  const std::set<Uuid> underWay = self->flows_ ? self->flows_->underWay() : std::set<Uuid>{};
  if (!controller->presentForAppTermination(volumes, underWay)) {
    self->answer(false);
    co_return true;
  }
  auto running = run(weak);
  self.reset();
  co_await running;
  co_return true;
}

// ---- The quit loop ----

async::Task<void> QuitWorkflow::start() { return run(weak_from_this()); }

async::Task<void> QuitWorkflow::run(Weak weak) {
  auto self = weak.lock();
  if (!self) co_return;
  if (self->workTask_) {
    log()->warning("Quit loop already running; not starting a second one");
    co_return;
  }
  if (!self->awaitingAnswer_) {
    self->awaitingAnswer_ = true;
    ++self->attempt_;
  }
  const std::uint64_t attempt = self->attempt_;
  const std::uint64_t presentation = self->controller_ ? self->controller_->presentationNumber() : 0;
  const auto scheduler = self->scheduler_;
  self.reset();
  if (scheduler) {
    auto stopping = scheduler->stopAllAndWait();
    co_await stopping;
  }

  self = weak.lock();
  if (!self) co_return;
  const Controller controller = self->controller_;
  // Cancelled, or the sheet closed, while the periodic saves were stopping: nothing to run (and
  // above all no `finish()` into a sheet that was reset).
  if (!controller || !self->awaitingAnswer_ || self->attempt_ != attempt ||
      controller->presentationNumber() != presentation) {
    co_return;
  }
  const std::uint64_t token = self->nextToken_++;
  auto done = std::make_shared<Completion>();
  auto loop = async::start(self->executor_, [weak, controller, done, presentation] {
    return quitLoop(weak, controller, done, presentation);
  });
  self->workTask_ = WorkTask{token, std::move(loop), done};
  self.reset();

  auto waiting = waitFor(done);
  co_await waiting;
  self = weak.lock();
  if (self && self->workTask_ && self->workTask_->token == token) self->workTask_.reset();
}

async::Task<void> QuitWorkflow::quitLoop(Weak weak, Controller controller, std::shared_ptr<Completion> done,
                                         std::uint64_t presentation) {
  // Whatever way the loop ends, its waiters are told.
  struct Finish {
    std::shared_ptr<Completion> done;
    ~Finish() { done->finish(); }
  } finishing{done};
  if (weak.expired()) co_return;

  const std::size_t initialCount = controller->rows.get().size();
  while (!controller->rows.get().empty()) {
    // A reset (and perhaps the next sheet) took the rows: none of them is the quit's any more.
    if (controller->presentationNumber() != presentation) break;
    const auto rows = controller->rows.get();
    if (std::all_of(rows.begin(), rows.end(), [](const auto& row) { return isDone(*row); })) break;
    if (async::isCancellationRequested()) break;
    auto self = weak.lock();
    if (!self) co_return;
    for (const auto& row : rows) {
      if (row->phase.get().kind() == RowKind::queuedForUnmount) self->startRowTask(controller, row->id, false);
    }
    for (const auto& row : rows) {
      // Its save was running when the sheet opened: followed, not started again.
      if (!self->rowTasks_.contains(row->id) && row->phase.get().kind() == RowKind::savingSnapshotToStorage) {
        self->startRowTask(controller, row->id, true);
      }
    }
    if (async::isCancellationRequested()) break;
    const auto interval = self->pollInterval;
    self.reset();
    auto pause = async::sleepFor(interval);
    try {
      co_await pause;
    } catch (const async::Cancelled&) {
      // The next pass ends the loop.
    }
  }

  std::vector<async::Task<void>> tasks;
  if (const auto self = weak.lock()) {
    for (auto& [id, task] : self->rowTasks_) tasks.push_back(std::move(task));
    self->rowTasks_.clear();
  }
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
  // Started from the loop's body, the row task shares the loop's cancellation.
  rowTasks_[volumeID] = rowTask(weak_from_this(), std::move(controller), volumeID, followRunningSave);
}

async::Task<void> QuitWorkflow::rowTask(Weak weak, Controller controller, Uuid volumeID, bool followRunningSave) {
  if (weak.expired()) co_return;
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
        std::chrono::nanoseconds interval{};
        {
          const auto self = weak.lock();
          if (!self) co_return;
          const bool saving =
              self->runtimeStore_->runtime(volumeID).mountState.kind() == MountState::Case::unmountingToDisk;
          if (!saving && !(self->flows_ && self->flows_->isUnderWay(volumeID))) break;
          interval = self->pollInterval;
        }
        followed = true;
        auto pause = async::sleepFor(interval);
        co_await pause;
      }
      auto self = weak.lock();
      if (!self) co_return;
      if (ranOwnSave || !self->runtimeStore_->runtime(volumeID).mountState.isMountedOrSyncing()) break;
      if (self->abandoned_) break;

      std::optional<SaveAndUnmountFlows::Entry> entry;
      if (self->flows_) {
        entry = self->flows_->begin(volumeID, "the quit's save");
        if (!entry) continue;
      }
      ranOwnSave = true;
      if (self->beforeRowSave) {
        auto before = self->beforeRowSave(volumeID);
        self.reset();
        co_await before;
        self = weak.lock();
        if (!self) co_return;
      }
      auto unmounting = self->unmountForQuit_(volumeID);
      self.reset();
      outcome = co_await unmounting;
      break;
    }
  } catch (const async::Cancelled&) {
    co_return;
  }
  // A cancelled quit resets the sheet itself; nothing is reported into it.
  if (async::isCancellationRequested()) co_return;
  const auto self = weak.lock();
  if (!self || controller->presentationNumber() != presentation) co_return;
  self->report(*controller, volumeID, outcome, !followed && !ranOwnSave);
}

std::optional<std::string> QuitWorkflow::mountPathOf(const UnmountVolumeController& controller,
                                                     const Uuid& volumeID) const {
  if (store_) {
    for (const auto& volume : store_->volumes()) {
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
  const bool stillMountPoint = path && isMountPoint && isMountPoint(*path);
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
  const bool partial =
      outcome ? outcome->kind == OutcomeCase::partialSave : runtime.lastUnmountOutcome == UnmountOutcome::partialSave;
  if (partial) {
    controller.failed(volumeID, std::string(kPartialSaveMessage), false);
    return;
  }
  const bool savedNow = !outcome || outcome->kind == OutcomeCase::saved;
  controller.saved(volumeID, savedNow ? runtime.lastSaveByteCount.value_or(0) : 0);
}

// ---- Cancel ----

async::Task<void> QuitWorkflow::cancel() { return cancelRun(weak_from_this()); }

async::Task<void> QuitWorkflow::cancelRun(Weak weak) {
  auto stopping = stopAndAwaitTasks(weak);
  co_await stopping;
  const auto self = weak.lock();
  if (!self) co_return;
  if (self->controller_) self->controller_->reset(true);
  self->answer(false);
}

async::Task<void> QuitWorkflow::stopAndAwaitTasks(Weak weak) {
  auto self = weak.lock();
  if (!self) co_return;
  std::shared_ptr<Completion> done;
  if (self->workTask_) {
    stop(self->workTask_->task);
    done = self->workTask_->done;
  }
  for (const auto& [id, task] : self->rowTasks_) stop(task);
  self.reset();
  // Every task is over before the controller is touched: none reports into a reset sheet.
  if (done) {
    auto waiting = waitFor(done);
    co_await waiting;
  }
  for (;;) {
    self = weak.lock();
    if (!self) co_return;
    if (self->rowTasks_.empty()) break;
    auto task = std::move(self->rowTasks_.begin()->second);
    self->rowTasks_.erase(self->rowTasks_.begin());
    self.reset();
    stop(task);
    const async::Settled<void> ended = co_await async::settle(task);
    (void)ended;
  }
  self = weak.lock();
  if (!self) co_return;
  self->rowTasks_.clear();
  self->workTask_.reset();
}

// ---- Shutdown past the lock ----

async::Task<void> QuitWorkflow::abandonForShutdown(std::function<void()> released) {
  return abandonRun(weak_from_this(), std::move(released));
}

async::Task<void> QuitWorkflow::abandonRun(Weak weak, std::function<void()> released) {
  auto self = weak.lock();
  if (self) {
    self->abandoned_ = true;
    log()->warning("The system shuts down: no further save here, the running ones are cancelled; the helper saves");
    const auto scheduler = self->scheduler_;
    const auto flows = self->flows_;
    self.reset();
    auto stopping = stopAndAwaitTasks(weak);
    co_await stopping;
    // A user's unmount holds its volume's claim as well: stopped the same way, and waited for.
    if (flows && flows->stopUserUnmountsForShutdown() > 0) {
      while (flows->userUnmountsUnderWay()) {
        std::chrono::nanoseconds interval{};
        {
          const auto alive = weak.lock();
          interval = alive ? alive->pollInterval : std::chrono::milliseconds(250);
        }
        auto pause = async::sleepFor(interval);
        co_await pause;
      }
    }
    // Periodic saves hold claims too (and a stopped unmount may have scheduled its volume's again).
    if (scheduler) {
      auto periodic = scheduler->stopAllAndWait();
      co_await periodic;
    }
  }
  if (released) released();
  self = weak.lock();
  if (self && self->awaitingAnswer_) self->answer(true);
}

async::Task<void> QuitWorkflow::waitFor(std::shared_ptr<Completion> done) {
  if (done->finished) co_return;
  auto enlist = [done](async::OneShot<> waiter) { done->waiters.push_back(std::move(waiter)); };
  co_await async::awaitOneShot(std::move(enlist));
}

}  // namespace tolvane::app
