#include "app/system/QtExecutor.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

namespace tolvane::app {

QtExecutor::QtExecutor()
    : context_(std::make_unique<QObject>()), wakeup_(new QTimer(context_.get())), thread_(context_->thread()) {
  Q_ASSERT(QCoreApplication::instance() != nullptr);
  wakeup_->setSingleShot(true);
  wakeup_->setTimerType(Qt::PreciseTimer);
  QObject::connect(wakeup_, &QTimer::timeout, context_.get(), [this] { runDueTimers(); });
}

QtExecutor::~QtExecutor() {
  std::unique_ptr<QObject> context;
  {
    const std::lock_guard lock(contextMutex_);
    context = std::move(context_);
  }
  // Deleting the context drops the jobs still queued for it (outside the lock: a dropped job's
  // captures may post in turn, and are dropped as well).
  context.reset();
  {
    const auto timers = std::move(timers_);
    timers_.clear();
    dueById_.clear();
  }
  std::unique_lock lock(outstandingMutex_);
  outstandingDone_.wait(lock, [this] { return outstanding_ == 0; });
}

void QtExecutor::post(async::Job job) {
  const std::unique_lock lock(contextMutex_);
  // Ending: the job is dropped here, after the lock, like one still queued.
  if (!context_) return;
  QMetaObject::invokeMethod(
      context_.get(), [job = std::move(job)]() mutable { runJob(job); }, Qt::QueuedConnection);
}

async::Executor::TimerId QtExecutor::schedule(Duration after, async::Job job) {
  const TimePoint due = now() + (after > Duration::zero() ? after : Duration::zero());
  const TimerId id = nextTimerId_++;
  timers_.emplace(std::pair(due, id), std::move(job));
  dueById_.emplace(id, due);
  armTimer();
  return id;
}

bool QtExecutor::cancel(TimerId id) {
  const auto found = dueById_.find(id);
  if (found == dueById_.end()) return false;
  timers_.erase(std::pair(found->second, id));
  dueById_.erase(found);
  armTimer();
  return true;
}

async::Executor::TimePoint QtExecutor::now() const { return Clock::now(); }

bool QtExecutor::isCurrent() const { return QThread::currentThread() == thread_; }

void QtExecutor::beginOutstandingWork() noexcept {
  const std::lock_guard lock(outstandingMutex_);
  ++outstanding_;
}

void QtExecutor::endOutstandingWork() noexcept {
  const std::lock_guard lock(outstandingMutex_);
  if (outstanding_ > 0 && --outstanding_ == 0) outstandingDone_.notify_all();
}

void QtExecutor::runDueTimers() {
  // One at a time: a job may schedule or cancel timers, so the map is looked at again after each.
  while (!timers_.empty()) {
    const auto first = timers_.begin();
    if (first->first.first > now()) break;
    async::Job job = std::move(first->second);
    dueById_.erase(first->first.second);
    timers_.erase(first);
    runJob(job);
  }
  armTimer();
}

void QtExecutor::armTimer() {
  // Ending: the wake-up timer went with the context.
  if (!context_) return;
  if (timers_.empty()) {
    wakeup_->stop();
    return;
  }
  // Qt's timers count whole milliseconds: round up so a timer never runs before its due time.
  const Duration wait = timers_.begin()->first.first - now();
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  const auto clamped = std::clamp<long long>(ms, 0, std::numeric_limits<int>::max());
  wakeup_->start(static_cast<int>(clamped));
}

}  // namespace tolvane::app
