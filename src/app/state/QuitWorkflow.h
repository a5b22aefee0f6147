#pragma once

#include "app/state/PeriodicSyncScheduler.h"
#include "app/state/SaveAndUnmountFlows.h"
#include "app/state/UnmountVolumeController.h"
#include "async/Executor.h"
#include "async/OneShot.h"
#include "async/Task.h"
#include "core/model/Volume.h"
#include "frontend/VolumeRuntime.h"
#include "observability/Log.h"
#include "usecases/UnmountVolumeUseCase.h"
#include "usecases/VolumeStoring.h"
#include "util/Uuid.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// Saves and unmounts every volume that needs it before the app quits, and answers the quit request
// that the app deferred for it exactly once: quit (`terminator`), or stay (`cancelResponder`). It
// stops the periodic saves, lets the unmount controller's quit sheet deal with the processes that
// hold files, saves each released volume through the unmount use case's quit entry, and tells the
// sheet how each one ended. On the main executor; create it with `create`, since its tasks hold it
// weakly.
class QuitWorkflow final : public std::enable_shared_from_this<QuitWorkflow>, LoggerInjectable<QuitWorkflow> {
 public:
  static constexpr std::string_view kLogTag = "QuitWorkflow";
  static constexpr std::string_view kSaveFailedMessage = UnmountVolumeController::kSaveFailedMessage;
  static constexpr std::string_view kPartialSaveMessage = UnmountVolumeController::kPartialSaveMessage;

  using UnmountForQuit = std::function<async::Task<UnmountVolumeOutcome>(Uuid)>;

  struct Dependencies {
    // The app's volume store; where a volume's mount path is looked up.
    std::shared_ptr<VolumeStoring> store;
    std::shared_ptr<frontend::VolumeRuntimeStoring> runtimeStore;
    // None: there are no periodic saves to stop.
    std::shared_ptr<PeriodicSyncScheduler> scheduler;
    std::shared_ptr<UnmountVolumeController> controller;
    // The unmount use case's quit entry: saves and unmounts without asking about holders.
    UnmountForQuit unmountForQuit;
    // The app's flows under way; the quit's own saves go through it too.
    std::shared_ptr<SaveAndUnmountFlows> flows;
  };

  [[nodiscard]] static std::shared_ptr<QuitWorkflow> create(async::Executor& executor, Dependencies dependencies);
  QuitWorkflow(const QuitWorkflow&) = delete;
  QuitWorkflow& operator=(const QuitWorkflow&) = delete;
  ~QuitWorkflow();

  // The volumes that must be saved before the app may quit, in the given order: sync on, and
  // mounting, mounted, saving or being unmounted.
  [[nodiscard]] static std::vector<Volume> volumesNeedingSave(const std::vector<Volume>& volumes,
                                                              const frontend::VolumeRuntimeStoring& runtimeStore);
  // The row of a volume whose claim another program holds: "Being saved by the tolvane command —
  // it finishes on its own." (the Tolvane helper, another Tolvane app, another process).
  [[nodiscard]] static std::string savedElsewhereMessage(const std::optional<ClaimHolder>& holder);

  // The answers to the deferred quit request, installed by the app's quit gate. Exactly one of
  // them runs per quit attempt.
  std::function<void()> terminator;
  std::function<void()> cancelResponder;
  // After `cancelResponder` (the user stayed or cancelled): the app leaves its quitting state.
  std::function<void()> afterStay;
  // Before `terminator`: the app stops refusing outside unmounts.
  std::function<void()> stopApproval;
  // Awaited before each of the quit's own saves (tests hold a save here).
  std::function<async::Task<void>(Uuid)> beforeRowSave;
  std::function<bool(const std::string&)> isMountPoint;
  // How often the loop looks at the rows, and a follower at a running save.
  std::chrono::nanoseconds pollInterval = std::chrono::milliseconds(250);
  // How long the termination waits for an open unmount sheet to close before closing it itself.
  std::chrono::nanoseconds sheetCloseTimeout = std::chrono::seconds(5);

  [[nodiscard]] const std::shared_ptr<UnmountVolumeController>& controller() const { return controller_; }
  // The launch may replace the controller before any quit.
  void setController(std::shared_ptr<UnmountVolumeController> controller) { controller_ = std::move(controller); }

  // Wires the quit sheet's actions: `onQuit` quits, `onStay` stays, `onCancelExecuting` cancels.
  void installSheetActions();

  // What the app's terminate handling starts, after deferring the request, with the volumes that
  // need a save. An open unmount sheet is first ended as its Cancel ends it (its save, if one runs,
  // goes on and is followed); then the quit sheet opens and the workflow runs. False, with nothing
  // done, when a quit attempt is already waiting for its answer.
  [[nodiscard]] async::Task<bool> runForTermination(std::vector<Volume> volumes);
  // Stops the periodic saves and runs the quit loop over the sheet's rows; returns when it ends.
  [[nodiscard]] async::Task<void> start();
  // Stops the loop and the row tasks, waits for them, closes the sheet and refuses the quit.
  [[nodiscard]] async::Task<void> cancel();

  // The system shuts down past the app's shutdown lock, and the helper saves at its own stop every
  // volume whose claim the app does not hold. So the app starts no further save and cancels its
  // running ones, the quit's, a user's unmount and the periodic ones (their claims go with them);
  // `released` runs once none is left, and a quit that waits is then answered quit. Every later
  // terminate request is answered quit at once.
  [[nodiscard]] async::Task<void> abandonForShutdown(std::function<void()> released);
  [[nodiscard]] bool isAbandoned() const { return abandoned_; }

  // A quit attempt has begun and has not been answered yet.
  [[nodiscard]] bool awaitsAnswer() const { return awaitingAnswer_; }
  [[nodiscard]] bool isRunning() const { return workTask_.has_value(); }
  [[nodiscard]] std::size_t rowTaskCount() const { return rowTasks_.size(); }

 private:
  using Weak = std::weak_ptr<QuitWorkflow>;
  using Controller = std::shared_ptr<UnmountVolumeController>;

  // Where the waiters of the quit loop wait.
  struct Completion {
    bool finished = false;
    std::vector<async::OneShot<>> waiters;
    void finish();
  };
  struct WorkTask {
    std::uint64_t token = 0;
    async::Task<void> task;
    std::shared_ptr<Completion> done;
  };

  QuitWorkflow(async::Executor& executor, Dependencies dependencies);

  // Runs the answer once per attempt; a second answer is logged and dropped.
  void answer(bool quit);
  void startRowTask(Controller controller, const Uuid& volumeID, bool followRunningSave);
  // Judges one volume once its save has ended and tells the controller.
  void report(UnmountVolumeController& controller, const Uuid& volumeID,
              const std::optional<UnmountVolumeOutcome>& outcome, bool nothingRan);
  [[nodiscard]] std::optional<std::string> mountPathOf(const UnmountVolumeController& controller,
                                                       const Uuid& volumeID) const;

  static async::Task<bool> terminate(Weak weak, std::vector<Volume> volumes);
  static async::Task<void> run(Weak weak);
  static async::Task<void> cancelRun(Weak weak);
  static async::Task<void> abandonRun(Weak weak, std::function<void()> released);
  // Stops the loop and the row tasks and waits until every one has ended.
  static async::Task<void> stopAndAwaitTasks(Weak weak);
  static async::Task<void> quitLoop(Weak weak, Controller controller, std::shared_ptr<Completion> done,
                                    std::uint64_t presentation);
  static async::Task<void> rowTask(Weak weak, Controller controller, Uuid volumeID, bool followRunningSave);
  static async::Task<void> waitFor(std::shared_ptr<Completion> done);

  async::Executor& executor_;
  std::shared_ptr<VolumeStoring> store_;
  std::shared_ptr<frontend::VolumeRuntimeStoring> runtimeStore_;
  std::shared_ptr<PeriodicSyncScheduler> scheduler_;
  Controller controller_;
  UnmountForQuit unmountForQuit_;
  std::shared_ptr<SaveAndUnmountFlows> flows_;

  std::optional<WorkTask> workTask_;
  std::map<Uuid, async::Task<void>> rowTasks_;
  std::uint64_t nextToken_ = 1;
  // Counts quit attempts; one is answered once.
  std::uint64_t attempt_ = 0;
  bool awaitingAnswer_ = false;
  bool abandoned_ = false;
};

}  // namespace tolvane::app
