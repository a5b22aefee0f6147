/*
 * Runs tasks that return, throw or are cancelled through settle() and checks what the awaiting
 * coroutine gets back. Small coroutines produce each kind of ending; others await them with
 * settle() and turn the Settled result into a string or let its error out again. The tests start
 * these on a ManualExecutor, whose clock moves only when a test advances it, so hour-long sleeps
 * cost nothing. Each test asserts isReady() before it reads result(). The last test needs no task
 * and asks a bare std::exception_ptr for its type.
 */
#include "AsyncTestSupport.h"
#include "async/Cancelled.h"
#include "async/ManualExecutor.h"
#include "async/Settle.h"
#include "async/Sleep.h"
#include "async/Task.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tolvane::async {
namespace {

using namespace std::chrono_literals;

// An error type with a payload the caller reads through as<E>().
class DiskFull : public std::runtime_error {
public:
    explicit DiskFull(int freeBytes) : std::runtime_error("disk full"), freeBytes(freeBytes) {}
    int freeBytes;
};

Task<int> valueLater(std::chrono::seconds delay, int value)
{
    co_await sleepFor(delay);
    co_return value;
}

Task<int> immediateValue(int value)
{
    co_return value;
}

Task<int> failLater(std::chrono::seconds delay, int freeBytes)
{
    co_await sleepFor(delay);
    throw DiskFull(freeBytes);
}

Task<void> failAtOnce()
{
    throw std::system_error(std::make_error_code(std::errc::device_or_resource_busy), "umount");
    // Not reached, yet needed: a co_return in the body makes this a coroutine, so the throw ends
    // the task instead of leaving the call itself.
    co_return;
}

Task<void> succeedLater(std::chrono::seconds delay)
{
    co_await sleepFor(delay);
}

Task<std::unique_ptr<std::string>> moveOnlyValue()
{
    co_await sleepFor(1s);
    co_return std::make_unique<std::string>("moved");
}

// What the awaiting side saw, as one line; it goes on after the await in every case. The child
// starts inside this task, so it shares its cancellation.
Task<std::string> describeSettledInt(std::function<Task<int>()> makeChild)
{
    auto child = makeChild();
    // The child is a named local, so it stays in this frame for as long as the await lasts.
    const Settled<int> settled = co_await settle(child);
    if (!settled.failed()) {
        co_return "value " + std::to_string(settled.value());
    }
    std::string text = "failed";
    // The checks are separate ifs because one error can match several types. DiskFull(512) adds
    // "DiskFull with 512" and then "a runtime_error", its base class, but not "a logic_error".
    if (const auto* full = settled.as<DiskFull>()) {
        text += ", DiskFull with " + std::to_string(full->freeBytes);
    }
    if (settled.is<std::runtime_error>()) {
        text += ", a runtime_error";
    }
    if (settled.is<std::logic_error>()) {
        text += ", a logic_error";
    }
    if (settled.is<Cancelled>()) {
        text += ", cancelled";
    }
    co_return text;
}

// Takes the child by value, so this coroutine's frame owns it across the suspension. With no value
// to report, success becomes the fixed text "done".
Task<std::string> describeSettledVoid(Task<void> child)
{
    const Settled<void> settled = co_await settle(child);
    if (!settled.failed()) {
        co_return "done";
    }
    // as() gives null when the stored error is of another type, hence the check before code() is
    // read.
    const auto* failure = settled.as<std::system_error>();
    co_return failure != nullptr ? "system_error " + std::to_string(failure->code().value()) : "other error";
}

TEST(SettleTest, YieldsTheValueOrTheErrorOfATaskAndAsksItsType)
{
    struct Case {
        const char* name;
        std::function<Task<int>()> child;
        std::string expected;
    };
    const Case cases[] = {
        {.name = "a value after a suspension", .child = [] { return valueLater(2s, 42); }, .expected = "value 42"},
        {.name = "a value ready at once", .child = [] { return immediateValue(7); }, .expected = "value 7"},
        {.name = "an error after a suspension",
         .child = [] { return failLater(2s, 512); },
         .expected = "failed, DiskFull with 512, a runtime_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedUnhandled unhandled;
        ManualExecutor executor;
        // The coroutine takes its std::function by value, so it keeps its own copy of c.child
        // while suspended.
        auto task = start(executor, [&] { return describeSettledInt(c.child); });
        // Two seconds is the longest delay in the table, so one step finishes every case,
        // including the child that never sleeps.
        executor.advance(2s);
        ASSERT_TRUE(task.isReady());
        EXPECT_EQ(task.result(), c.expected);
        // A settled error has been read: it is no lost error.
        EXPECT_TRUE(unhandled.entries().empty());
    }
}

TEST(SettleTest, SettlesTasksWithoutAValue)
{
    ManualExecutor executor;
    auto succeeded = start(executor, [] { return describeSettledVoid(succeedLater(1s)); });
    auto failed = start(executor, [] { return describeSettledVoid(failAtOnce()); });
    // One second wakes the sleeping child; the other task fails without suspending and needs no
    // time.
    executor.advance(1s);
    ASSERT_TRUE(succeeded.isReady());
    ASSERT_TRUE(failed.isReady());
    EXPECT_EQ(succeeded.result(), "done");
    EXPECT_EQ(failed.result(), "system_error " + std::to_string(EBUSY));
}

TEST(SettleTest, ACancelledChildSettlesAsCancelledAndTheCallerGoesOn)
{
    ManualExecutor executor;
    auto task = start(executor, [] { return describeSettledInt([] { return valueLater(1h, 1); }); });
    // Lets the child reach its one-hour sleep first, so that the stop meets a suspended task.
    executor.runUntilIdle();
    // The stop is asked of the outer task and reaches the child through their shared cancellation.
    // The outer task still returns its text, so result() gives a string and does not throw
    // Cancelled.
    task.requestStop();
    executor.runUntilIdle();
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(task.result(), "failed, cancelled");
}

Task<std::string> valueOrRethrow(Task<int> child)
{
    Settled<int> settled = co_await settle(child);
    // For a failed result value() throws the stored error, so this task ends with the child's
    // DiskFull and result() throws it in the test.
    co_return std::to_string(std::move(settled).value());
}

TEST(SettleTest, AskingAFailedResultForItsValueRethrowsTheError)
{
    ManualExecutor executor;
    auto task = start(executor, [] { return valueOrRethrow(failLater(1s, 3)); });
    executor.advance(1s);
    ASSERT_TRUE(task.isReady());
    try {
        (void)task.result();
        // Without this a result() that returned normally would let the test pass.
        FAIL() << "no error";
    } catch (const DiskFull& error) {
        EXPECT_EQ(error.freeBytes, 3);
    }
}

Task<std::string> takeMoveOnly(Task<std::unique_ptr<std::string>> child)
{
    Settled<std::unique_ptr<std::string>> settled = co_await settle(child);
    // A unique_ptr cannot be copied, so value() is called on an rvalue to move the pointer out;
    // this is also why settled is not const.
    const std::unique_ptr<std::string> value = std::move(settled).value();
    co_return *value;
}

TEST(SettleTest, AMoveOnlyValueIsHandedOn)
{
    ManualExecutor executor;
    auto task = start(executor, [] { return takeMoveOnly(moveOnlyValue()); });
    executor.advance(1s);
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(task.result(), "moved");
}

TEST(SettleTest, ErrorAsReadsAStoredErrorAndNothingFromNone)
{
    const std::exception_ptr error = std::make_exception_ptr(DiskFull(9));
    ASSERT_NE(errorAs<DiskFull>(error), nullptr);
    EXPECT_EQ(errorAs<DiskFull>(error)->freeBytes, 9);
    EXPECT_TRUE(errorIs<std::exception>(error));
    EXPECT_FALSE(errorIs<std::logic_error>(error));
    // A null exception_ptr holds no error: errorAs gives null and errorIs gives false, even for
    // the broad std::exception.
    EXPECT_EQ(errorAs<DiskFull>(std::exception_ptr()), nullptr);
    EXPECT_FALSE(errorIs<std::exception>(std::exception_ptr()));
    // Not an exception class at all.
    EXPECT_TRUE(errorIs<int>(std::make_exception_ptr(5)));
}

} // namespace
} // namespace tolvane::async
