#pragma once

#include "async/Executor.h"

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

class QTimer;

namespace tolvane::app {

// The app's main executor: the async runtime on the Qt event loop of the thread that creates it
// (the GUI thread). Posted jobs travel as queued events, so posting is safe from any thread and
// keeps its order. Timers are kept here, ordered by due time on the steady clock and then by the
// order they were scheduled, and one precise QTimer wakes the loop for the earliest. There is one
// per app, handed to async::start/spawn and the use-case factory; a QCoreApplication must exist.
class QtExecutor final : public async::Executor {
 public:
  QtExecutor();
  // Drops whatever has not run, and whatever is posted from then on, then waits until no
  // outstanding work is left (a worker may still be posting back): a worker that waits for one of
  // its jobs learns that it was dropped rather than waiting for this thread, which waits for it.
  ~QtExecutor() override;

  void post(async::Job job) override;
  TimerId schedule(Duration after, async::Job job) override;
  bool cancel(TimerId id) override;
  TimePoint now() const override;
  bool isCurrent() const override;
  void beginOutstandingWork() noexcept override;
  void endOutstandingWork() noexcept override;

  [[nodiscard]] std::size_t pendingTimerCount() const { return timers_.size(); }

 private:
  void runDueTimers();
  void armTimer();

  std::mutex contextMutex_;           // a post and the executor's end, one at a time
  std::unique_ptr<QObject> context_;  // receives the posted jobs; lives on the executor thread
  QTimer* wakeup_;                    // child of context_
  QThread* const thread_;
  std::map<std::pair<TimePoint, TimerId>, async::Job> timers_;
  std::unordered_map<TimerId, TimePoint> dueById_;
  TimerId nextTimerId_ = 1;

  std::mutex outstandingMutex_;
  std::condition_variable outstandingDone_;
  std::size_t outstanding_ = 0;
};

}  // namespace tolvane::app
