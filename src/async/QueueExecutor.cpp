/*
 * Keeps ready jobs, timers and the outstanding-work count behind one mutex, with a generation
 * number that tells a waiter whether something happened. A loop reads observe(), tries takeReady()
 * and takeTimer(), then passes that number to waitForWork(), which returns at once if an event
 * came in between. Both take functions move the job out, so the caller runs it with the mutex
 * released.
 */
#include "async/QueueExecutor.h"

#include <algorithm>

namespace tolvane::async {

QueueExecutor::QueueExecutor() : owner_(std::this_thread::get_id()) {}

void QueueExecutor::waitForOutstandingWork() {
  std::unique_lock lock(mutex_);
  wakeup_.wait(lock, [this] { return outstanding_ == 0; });
}

void QueueExecutor::post(Job job) {
  // Notified under the lock: once a waiter can see the job, this thread no longer touches the
  // executor, which the waiter may then destroy.
  std::lock_guard lock(mutex_);
  ready_.push_back(std::move(job));
  ++generation_;
  wakeup_.notify_all();
}

Executor::TimerId QueueExecutor::schedule(Duration after, Job job) {
  // A negative delay counts as zero, and the job still goes through timers_, not ready_.
  const TimePoint due = now() + std::max(after, Duration::zero());
  std::lock_guard lock(mutex_);
  // Ids start at 1, so 0 can mean no timer; for equal due times the lower id comes first.
  const TimerId id = nextTimerId_++;
  timers_.emplace(std::pair(due, id), std::move(job));
  dueById_.emplace(id, due);
  ++generation_;
  wakeup_.notify_all();
  return id;
}

// Returns false once the timer was taken or cancelled. dueById_ supplies the due time needed to
// build the key into timers_.
bool QueueExecutor::cancel(TimerId id) {
  Job dropped;  // destroyed outside the lock: its captures may post or cancel in turn
  {
    std::lock_guard lock(mutex_);
    const auto found = dueById_.find(id);
    if (found == dueById_.end()) {
      return false;
    }
    const auto timer = timers_.find(std::pair(found->second, id));
    dropped = std::move(timer->second);
    timers_.erase(timer);
    dueById_.erase(found);
    ++generation_;
    wakeup_.notify_all();
  }
  return true;
}

// While a RunnerScope is active only its thread is current; otherwise the constructing thread is.
bool QueueExecutor::isCurrent() const {
  const std::thread::id runner = runner_.load(std::memory_order_acquire);
  const std::thread::id self = std::this_thread::get_id();
  if (runner != std::thread::id{}) {
    return runner == self;
  }
  return owner_ == self;
}

void QueueExecutor::beginOutstandingWork() noexcept {
  std::lock_guard lock(mutex_);
  // No wake-up is needed: a higher count can't end a wait for zero or make the queue idle.
  ++outstanding_;
}

void QueueExecutor::endOutstandingWork() noexcept {
  std::lock_guard lock(mutex_);
  // Needs an earlier matching begin, as the count is unsigned and not checked here.
  --outstanding_;
  ++generation_;
  wakeup_.notify_all();
}

std::size_t QueueExecutor::pendingTimerCount() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

std::optional<Executor::TimePoint> QueueExecutor::nextTimerDue() const {
  std::lock_guard lock(mutex_);
  if (timers_.empty()) {
    return std::nullopt;
  }
  return timers_.begin()->first.first;
}

std::size_t QueueExecutor::outstandingWork() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

Job QueueExecutor::takeReady() {
  std::lock_guard lock(mutex_);
  if (ready_.empty()) {
    return {};
  }
  Job job = std::move(ready_.front());
  ready_.pop_front();
  return job;
}

// Leaves `*due` untouched when it returns an empty job.
Job QueueExecutor::takeTimer(TimePoint upTo, TimePoint* due) {
  std::lock_guard lock(mutex_);
  if (timers_.empty() || timers_.begin()->first.first > upTo) {
    return {};
  }
  const auto first = timers_.begin();
  *due = first->first.first;
  Job job = std::move(first->second);
  // Must come before the erase from timers_, which frees the id read here.
  dueById_.erase(first->first.second);
  timers_.erase(first);
  return job;
}

std::uint64_t QueueExecutor::observe() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void QueueExecutor::waitForWork(std::uint64_t seen, std::optional<TimePoint> deadline) {
  std::unique_lock lock(mutex_);
  // If `seen` is 7 and a post has made the generation 8, the wait returns without blocking.
  const auto changed = [&] { return generation_ != seen || !ready_.empty(); };
  if (deadline) {
    wakeup_.wait_until(lock, *deadline, changed);
  } else {
    wakeup_.wait(lock, changed);
  }
}

void QueueExecutor::wake() {
  std::lock_guard lock(mutex_);
  ++generation_;
  wakeup_.notify_all();
}

bool QueueExecutor::isIdle(bool countTimers) const {
  std::lock_guard lock(mutex_);
  return ready_.empty() && outstanding_ == 0 && (!countTimers || timers_.empty());
}

QueueExecutor::RunnerScope::RunnerScope(QueueExecutor& executor)
    : executor_(executor),
      previous_(executor.runner_.exchange(std::this_thread::get_id(), std::memory_order_acq_rel)) {}

// Restoring the previous id lets scopes nest; the outermost puts back the empty id.
QueueExecutor::RunnerScope::~RunnerScope() { executor_.runner_.store(previous_, std::memory_order_release); }

}  // namespace tolvane::async
