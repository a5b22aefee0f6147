#pragma once

#include "app/state/AppContext.h"
#include "app/state/PeriodicSyncScheduler.h"
#include "app/state/QuitFlow.h"
#include "app/state/SaveAndUnmountFlows.h"
#include "app/state/UnmountApprovalCoordinator.h"
#include "app/state/UnmountVolumeController.h"
#include "async/Executor.h"
#include "async/OneShot.h"
#include "async/Task.h"
#include "async/TaskScope.h"
#include "core/model/Volume.h"
#include "observability/Log.h"
#include "usecases/UnmountVolumeOutcome.h"
#include "usecases/VolumeRuntimeStore.h"
#include "usecases/VolumeRuntimeStoring.h"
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

// The quit's own save of one volume: saved and unmounted without asking about holders (the sheet
// dealt with them). In the app the front end's quit unmount (VolumeOperations::unmountForQuit).
class QuitUnmounting {
 public:
  virtual ~QuitUnmounting() = default;
  [[nodiscard]] virtual async::Task<UnmountVolumeOutcome> unmountForQuit(Uuid volumeID) = 0;

 protected:
  QuitUnmounting() = default;
  QuitUnmounting(const QuitUnmounting&) = default;
  QuitUnmounting& operator=(const QuitUnmounting&) = default;
};

// Whether a file system is still mounted at a volume's path after the quit's save of it. In the app
// the mount table (MountPointProbe::isMountPoint); the shell implements it.
class QuitMountCheck {
 public:
  virtual ~QuitMountCheck() = default;
  [[nodiscard]] virtual bool isMountPoint(const std::string& path) const = 0;

 protected:
  QuitMountCheck() = default;
  QuitMountCheck(const QuitMountCheck&) = default;
  QuitMountCheck& operator=(const QuitMountCheck&) = default;
};

// Saves and unmounts every volume that needs it before the app quits, and answers the quit request
// that the app deferred for it exactly once (QuitAnswering): quit, or stay. It stops the periodic
// saves, lets the unmount controller's quit sheet deal with the processes that hold files, saves
// each released volume through the unmount use case's quit entry, and tells the sheet how each one
// ended; it only ever calls the controller, never the other way round. The quit sheet's Quit, Stay
// and Cancel come here through the sheet's actions (UnmountControllerSheetActions). Its tasks
// belong to its scope: they end with it. On the main executor; create it with `create`.
class QuitWorkflow final : public QuitFlow,
                           public std::enable_shared_from_this<QuitWorkflow>,
                           LoggerInjectable<QuitWorkflow> {
 public:
  static constexpr std::string_view kLogTag = "QuitWorkflow";
  static constexpr std::string_view kSaveFailedMessage = UnmountVolumeController::kSaveFailedMessage;
  static constexpr std::string_view kPartialSaveMessage = UnmountVolumeController::kPartialSaveMessage;

  // Over the app's context (its executor, store, unmount controller and the runtime store it
  // follows, the flows under way and the unmount use case); `scheduler`: the periodic saves it stops (none: none to
  // stop); `approval`: the outside-unmount approval it stops before the app ends (none: nothing to stop); `answers`:
  // where the quit request is answered, and `mountCheck`, how a save is checked, both outliving the workflow;
  // `unmounting`: the quit's own saves, the context's unmount use case when none.
  [[nodiscard]] static std::shared_ptr<QuitWorkflow> create(std::shared_ptr<const AppContext> context,
                                                            std::shared_ptr<PeriodicSyncScheduler> scheduler,
                                                            std::shared_ptr<UnmountApprovalCoordinator> approval,
                                                            QuitAnswering& answers, const QuitMountCheck& mountCheck,
                                                            std::shared_ptr<QuitUnmounting> unmounting = nullptr);
  QuitWorkflow(const QuitWorkflow&) = delete;
  QuitWorkflow& operator=(const QuitWorkflow&) = delete;

  // The volumes that must be saved before the app may quit, in the given order: sync on, and
  // mounting, mounted, saving or being unmounted.
  [[nodiscard]] static std::vector<Volume> volumesNeedingSave(const std::vector<Volume>& volumes,
                                                              const VolumeRuntimeStoring& runtimeStore);
  // The row of a volume whose claim another program holds: "Being saved by the tolvane command —
  // it finishes on its own." (the Tolvane helper, another Tolvane app, another process).
  [[nodiscard]] static std::string savedElsewhereMessage(const std::optional<ClaimHolder>& holder);

  // How often the loop looks at the rows, and a follower at a running save.
  std::chrono::nanoseconds pollInterval = std::chrono::milliseconds(250);
  // How long the termination waits for an open unmount sheet to close before closing it itself.
  std::chrono::nanoseconds sheetCloseTimeout = std::chrono::seconds(5);

  [[nodiscard]] const std::shared_ptr<UnmountVolumeController>& controller() const { return controller_; }

  // ---- The quit road as the app delegate starts it ----
  // The store's volumes that need a save, by volumesNeedingSave.
  [[nodiscard]] std::vector<Volume> volumesNeedingSave() const override;
  void stopPeriodicSaves() override;
  // Runs runForTermination as a task of its own.
  void startForTermination(std::vector<Volume> volumes) override;

  // What the app's terminate handling runs, after deferring the request, with the volumes that
  // need a save. An open unmount sheet is first ended as its Cancel ends it (its save, if one runs,
  // goes on and is followed); then the quit sheet opens and the workflow runs. False, with nothing
  // done, when a quit attempt is already waiting for its answer.
  [[nodiscard]] async::Task<bool> runForTermination(std::vector<Volume> volumes);
  // Stops the periodic saves and runs the quit loop over the sheet's rows; returns when it ends.
  [[nodiscard]] async::Task<void> start();

  // ---- The quit sheet's answers ----
  // Quit (or the sheet's own timer after a quit without failures): the app ends.
  void quitAnyway();
  // Stay: the app stays; the sheet resets itself.
  void stay();
  // Stops the loop and the row tasks, waits for them, closes the sheet and refuses the quit.
  [[nodiscard]] async::Task<void> cancel();
  // The sheet's Cancel: runs cancel as a task of its own.
  void cancelFromSheet();

  // The system shuts down past the app's shutdown lock, and the helper saves at its stop every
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

  QuitWorkflow(std::shared_ptr<const AppContext> context, std::shared_ptr<PeriodicSyncScheduler> scheduler,
               std::shared_ptr<UnmountApprovalCoordinator> approval, QuitAnswering& answers,
               const QuitMountCheck& mountCheck, std::shared_ptr<QuitUnmounting> unmounting);

  // Runs the answer once per attempt; a second answer is logged and dropped.
  void answer(bool quit);
  void startRowTask(Controller controller, const Uuid& volumeID, bool followRunningSave);
  // Judges one volume once its save has ended and tells the controller.
  void report(UnmountVolumeController& controller, const Uuid& volumeID,
              const std::optional<UnmountVolumeOutcome>& outcome, bool nothingRan);
  [[nodiscard]] std::optional<std::string> mountPathOf(const UnmountVolumeController& controller,
                                                       const Uuid& volumeID) const;
  [[nodiscard]] async::Task<UnmountVolumeOutcome> unmountForQuit(Uuid volumeID);

  // Member coroutines of the scope: they use `this` after every suspension.
  async::Task<bool> terminate(std::vector<Volume> volumes);
  async::Task<void> run();
  async::Task<void> cancelRun();
  async::Task<void> abandonRun(std::function<void()> released);
  // Stops the loop and the row tasks and waits until every one has ended.
  async::Task<void> stopAndAwaitTasks();
  async::Task<void> quitLoop(Controller controller, std::shared_ptr<Completion> done, std::uint64_t presentation);
  async::Task<void> rowTask(Controller controller, Uuid volumeID, bool followRunningSave);
  static async::Task<void> waitFor(std::shared_ptr<Completion> done);

  const std::shared_ptr<const AppContext> context_;
  async::Executor& executor_;
  const std::shared_ptr<VolumeRuntimeStoring> runtimeStore_;
  const std::shared_ptr<PeriodicSyncScheduler> scheduler_;
  const Controller controller_;
  const std::shared_ptr<SaveAndUnmountFlows> flows_;
  const std::shared_ptr<UnmountApprovalCoordinator> approval_;
  QuitAnswering& answers_;
  const QuitMountCheck& mountCheck_;
  const std::shared_ptr<QuitUnmounting> unmounting_;

  std::optional<WorkTask> workTask_;
  std::map<Uuid, async::Task<void>> rowTasks_;
  std::uint64_t nextToken_ = 1;
  // Counts quit attempts; one is answered once.
  std::uint64_t attempt_ = 0;
  bool awaitingAnswer_ = false;
  bool abandoned_ = false;
  // Last: its tasks end before the members they use.
  async::TaskScope scope_{executor_};
};

}  // namespace tolvane::app
