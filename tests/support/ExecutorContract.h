/*
 * Holds each executor type to the same rules on order, timers, cancelling, exceptions and
 * destruction. Each test gets a new executor from the driver, queues jobs that record into the
 * test's local variables, and then lets runUntil drive the executor until those records are
 * complete. The expectations on what ran come after that. The last test differs: it destroys the
 * executor while a worker thread still has work open.
 */
#pragma once

// What every form of the main executor promises (async/Executor.h), written once as a typed suite.
// A suite instantiates it for an executor type E after specialising ExecutorDriver<E> with
//   static std::unique_ptr<E> make();
//   static bool runUntil(E&, const std::function<bool()>& done, std::chrono::milliseconds limit);
// (runs the executor until `done()` holds; false when `limit` of real time passed first).

#include "async/Executor.h"
#include "async/UnhandledException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvane::test {

// Left undefined on purpose of the template: a type without its own specialisation fails to
// compile.
template <class E>
struct ExecutorDriver;

template <class E>
class ExecutorContract : public ::testing::Test {
 protected:
  using Driver = ExecutorDriver<E>;
  // Turns a job that never runs into a failed test instead of a hang; the longest delay scheduled
  // here is 400 ms, far below it.
  static constexpr std::chrono::milliseconds kLimit{5000};

  // Held by pointer so that a test can destroy the executor before the fixture goes.
  std::unique_ptr<E> executor = Driver::make();

  bool runUntil(const std::function<bool()>& done) { return Driver::runUntil(*executor, done, kLimit); }
};

TYPED_TEST_SUITE_P(ExecutorContract);

// Each job takes its own copy of i, since the loop has moved on by the time it runs; the results
// are shared by reference.
TYPED_TEST_P(ExecutorContract, PostedJobsRunInOrderOnTheExecutorThread) {
  std::vector<int> order;
  bool allCurrent = true;
  for (int i = 0; i < 5; ++i) {
    this->executor->post([&, i] {
      order.push_back(i);
      allCurrent = allCurrent && this->executor->isCurrent();
    });
  }
  ASSERT_TRUE(this->runUntil([&] { return order.size() == 5; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(allCurrent);
}

// The order is checked within each worker's jobs only; how the four workers' jobs mix is left
// open. All 4 * 200 = 800 must arrive.
TYPED_TEST_P(ExecutorContract, JobsPostedFromWorkerThreadsAllRunInTheirThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::vector<int>> seen(kThreads);  // touched on the executor thread only
  // Atomic because the workers may write it at the same time, unlike the records, which the posted
  // jobs change.
  std::atomic<bool> offThreadSawCurrent{false};
  int total = 0;
  // Opened before the first worker starts and closed after the last has joined, so the work counts
  // as outstanding for as long as they can post.
  this->executor->beginOutstandingWork();
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      if (this->executor->isCurrent()) offThreadSawCurrent = true;
      for (int i = 0; i < kPerThread; ++i) {
        this->executor->post([&, t, i] {
          seen[t].push_back(i);
          ++total;
        });
      }
    });
  }
  for (auto& worker : workers) worker.join();
  this->executor->endOutstandingWork();
  ASSERT_TRUE(this->runUntil([&] { return total == kThreads * kPerThread; }));
  EXPECT_FALSE(offThreadSawCurrent);
  for (int t = 0; t < kThreads; ++t) {
    // The size is asserted first so that the index in the next loop stays in range.
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TYPED_TEST_P(ExecutorContract, TimersRunByDueTimeThenInTheOrderScheduled) {
  using namespace std::chrono_literals;
  std::vector<std::string> order;
  auto& executor = *this->executor;
  // Scheduled first but due last, so running timers in the order of scheduling would fail.
  executor.schedule(400ms, [&] { order.push_back("400"); });
  executor.schedule(10ms, [&] { order.push_back("10a"); });
  executor.schedule(10ms, [&] { order.push_back("10b"); });
  executor.schedule(0ms, [&] { order.push_back("0"); });
  // A negative delay counts as due now, so it runs after the 0 ms timer scheduled before it. Taken
  // literally, it would be due 5 ms earlier and come first.
  executor.schedule(-5ms, [&] { order.push_back("negative"); });
  executor.schedule(20ms, [&] {
    order.push_back("20");
    // Scheduled from a timer: due soon after it, long before the 400 one (real time may run late).
    executor.schedule(5ms, [&] { order.push_back("25"); });
  });
  ASSERT_TRUE(this->runUntil([&] { return order.size() == 7; }));
  EXPECT_EQ(order, (std::vector<std::string>{"0", "negative", "10a", "10b", "20", "25", "400"}));
}

TYPED_TEST_P(ExecutorContract, ATimerNeverRunsBeforeItsDueTimeOnTheExecutorsClock) {
  using namespace std::chrono_literals;
  auto& executor = *this->executor;
  // Read before anything is scheduled, so each due time is at least start plus the delay. A 7 ms
  // timer run at start + 9 ms records 2 ms; a negative value means it ran early.
  const auto start = executor.now();
  std::vector<std::chrono::steady_clock::duration> elapsed;
  for (const auto delay : {3ms, 7ms, 15ms}) {
    executor.schedule(delay, [&, delay] { elapsed.push_back(executor.now() - start - delay); });
  }
  ASSERT_TRUE(this->runUntil([&] { return elapsed.size() == 3; }));
  for (const auto late : elapsed) EXPECT_GE(late, 0ms);
  EXPECT_GE(executor.now(), start + 15ms);
}

TYPED_TEST_P(ExecutorContract, CancelDropsOnlyAPendingTimer) {
  using namespace std::chrono_literals;
  auto& executor = *this->executor;
  std::vector<std::string> order;
  // Due before "kept", so if cancelling had no effect "dropped" would be the first entry in the
  // order.
  const auto dropped = executor.schedule(5ms, [&] { order.push_back("dropped"); });
  const auto kept = executor.schedule(10ms, [&] { order.push_back("kept"); });
  EXPECT_NE(dropped, 0u);
  EXPECT_NE(kept, dropped);
  EXPECT_TRUE(executor.cancel(dropped));
  // True is returned once, for the call that removed the timer; a repeated cancel, an unknown id
  // and a timer that has run all give false.
  EXPECT_FALSE(executor.cancel(dropped));
  EXPECT_FALSE(executor.cancel(kept + 1000));  // never handed out
  ASSERT_TRUE(this->runUntil([&] { return !order.empty(); }));
  EXPECT_FALSE(executor.cancel(kept));  // already run
  // The earliest timer went away: the next one still fires at its own time.
  const auto last = executor.schedule(1ms, [&] { order.push_back("last"); });
  // Removes the timer due first while "last" is waiting; a wake-up tied to the removed one must
  // not cost "last" its turn.
  executor.cancel(executor.schedule(0ms, [&] { order.push_back("cancelled first"); }));
  ASSERT_TRUE(this->runUntil([&] { return order.size() == 2; }));
  EXPECT_FALSE(executor.cancel(last));
  EXPECT_EQ(order, (std::vector<std::string>{"kept", "last"}));
}

TYPED_TEST_P(ExecutorContract, AJobThatThrowsIsReportedAndTheExecutorGoesOn) {
  std::mutex mutex;
  std::vector<std::string> reported;
  auto previous = async::setUnhandledExceptionHandler([&](std::exception_ptr error, std::string_view where) {
    const std::lock_guard lock(mutex);
    reported.push_back(std::string(where) + ": " + async::describeException(error));
  });
  bool after = false;
  this->executor->post([] { throw std::runtime_error("posted"); });
  this->executor->schedule(std::chrono::milliseconds(1), [] { throw std::runtime_error("timer"); });
  // Due after both throwing jobs, so its running shows that the executor outlived them.
  this->executor->schedule(std::chrono::milliseconds(2), [&] { after = true; });
  const bool ran = this->runUntil([&] { return after; });
  // Put back before the assertions: a failing ASSERT returns at once and would leave a handler
  // that refers to this test's dead locals.
  async::setUnhandledExceptionHandler(std::move(previous));
  ASSERT_TRUE(ran);
  EXPECT_EQ(reported, (std::vector<std::string>{"executor job: posted", "executor job: timer"}));
}

TYPED_TEST_P(ExecutorContract, DestroyingWaitsForOutstandingWork) {
  using namespace std::chrono_literals;
  std::atomic<bool> ended{false};
  auto* executor = this->executor.get();  // the owning pointer is already empty while it is destroyed
  // Opened before the worker starts; otherwise the destruction below could begin with no work
  // outstanding and not wait.
  executor->beginOutstandingWork();
  std::thread worker([&] {
    std::this_thread::sleep_for(30ms);
    executor->post([] {});  // a worker posts its result, then ends its work
    // Set before the work is ended, because the destructor may return as soon as it is; the other
    // order could fail the check by chance.
    ended = true;
    executor->endOutstandingWork();
  });
  this->executor.reset();
  EXPECT_TRUE(ended);
  worker.join();
}

// A typed test has to be listed here by name as well as defined; googletest reports one that is
// left out.
REGISTER_TYPED_TEST_SUITE_P(ExecutorContract, PostedJobsRunInOrderOnTheExecutorThread,
                            JobsPostedFromWorkerThreadsAllRunInTheirThreadsOrder,
                            TimersRunByDueTimeThenInTheOrderScheduled,
                            ATimerNeverRunsBeforeItsDueTimeOnTheExecutorsClock, CancelDropsOnlyAPendingTimer,
                            AJobThatThrowsIsReportedAndTheExecutorGoesOn, DestroyingWaitsForOutstandingWork);

}  // namespace tolvane::test
