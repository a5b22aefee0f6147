/*
 * Checks a one-shot that is answered or dropped by real threads while the awaiting task lives on a
 * manually driven executor. The callback given to awaitOneShot runs during start(), so the thread
 * objects are filled in when start() returns. Each test joins its threads first and drains the
 * executor afterwards, so the outcome is settled before the task resumes.
 */
#include "async/ManualExecutor.h"
#include "async/OneShot.h"
#include "async/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tolvane::async {
namespace {

Task<int> awaitFromThreads(std::vector<std::thread>* threads, std::atomic<int>* accepted)
{
    co_return co_await awaitOneShot<int>([threads, accepted](OneShot<int> shot) {
        // Several producers race to answer; exactly one is accepted.
        for (int i = 1; i <= 4; ++i) {
            threads->emplace_back([shot, i, accepted] {
                if (shot.resume(i)) {
                    accepted->fetch_add(1);
                }
            });
        }
    });
}

TEST(ThreadedOneShotTest, RacingProducersResumeOnce)
{
    for (int round = 0; round < 20; ++round) {
        ManualExecutor executor;
        std::vector<std::thread> threads;
        std::atomic<int> accepted{0};
        auto task = start(executor, [&] { return awaitFromThreads(&threads, &accepted); });
        // Once all four have been joined, one answer has been accepted and the other three calls
        // to resume() have returned false.
        for (std::thread& thread : threads) {
            thread.join();
        }
        executor.runUntilIdle();
        ASSERT_TRUE(task.isReady());
        const int value = task.result();
        EXPECT_GE(value, 1);
        EXPECT_LE(value, 4);
        EXPECT_EQ(accepted.load(), 1);
    }
}

Task<int> awaitDroppedOnThread(std::thread* thread)
{
    try {
        // The unique_ptr fixes the point where the last copy dies: held.reset() on the new thread.
        // Dying unanswered, it makes the await throw Cancelled, which becomes -1.
        co_return co_await awaitOneShot<int>([thread](OneShot<int> shot) {
            *thread = std::thread([held = std::make_unique<OneShot<int>>(std::move(shot))]() mutable { held.reset(); });
        });
    } catch (const Cancelled&) {
        co_return -1;
    }
}

TEST(ThreadedOneShotTest, DroppingTheLastCopyOnAnotherThreadCancels)
{
    ManualExecutor executor;
    std::thread thread;
    auto task = start(executor, [&] { return awaitDroppedOnThread(&thread); });
    thread.join();
    executor.runUntilIdle();
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(task.result(), -1);
}

} // namespace
} // namespace tolvane::async
