#pragma once

#include "async/Task.h"
#include "async/TaskContext.h"
#include "util/ErrorCause.h"

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tolvane::async {

// The error as an `E`, or null (util/ErrorCause.h, for the layers below the runtime too).
using ::tolvane::errorAs;
using ::tolvane::errorIs;

namespace detail {

// What Settled<T> and Settled<void> share: the error, and the questions asked of its type.
class SettledError {
public:
    [[nodiscard]] bool failed() const noexcept { return static_cast<bool>(error_); }
    [[nodiscard]] const std::exception_ptr& error() const noexcept { return error_; }

    // The task ended with an exception of type `E` (or one derived from it).
    template <class E>
    [[nodiscard]] bool is() const noexcept
    {
        return errorIs<E>(error_);
    }
    // That exception as an `E`, or null; valid while this object lives.
    template <class E>
    [[nodiscard]] const E* as() const noexcept
    {
        return errorAs<E>(error_);
    }

    // Throws the error the task ended with, if it did.
    void rethrowIfFailed() const
    {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

protected:
    SettledError() = default;
    explicit SettledError(std::exception_ptr error) noexcept : error_(std::move(error)) {}

    std::exception_ptr error_;
};

} // namespace detail

// How an awaited task ended: its value, or the exception it ended with (a cancellation too).
template <class T>
class [[nodiscard]] Settled : public detail::SettledError {
public:
    explicit Settled(T value) : value_(std::move(value)) {}
    explicit Settled(std::exception_ptr error) noexcept : SettledError(std::move(error)) {}

    // The value; rethrows the error when the task failed.
    T& value() &
    {
        rethrowIfFailed();
        return *value_;
    }
    const T& value() const&
    {
        rethrowIfFailed();
        return *value_;
    }
    T value() &&
    {
        rethrowIfFailed();
        return std::move(*value_);
    }

private:
    std::optional<T> value_;
};

template <>
class [[nodiscard]] Settled<void> : public detail::SettledError {
public:
    Settled() = default;
    explicit Settled(std::exception_ptr error) noexcept : SettledError(std::move(error)) {}

    // Rethrows the error when the task failed.
    void value() const { rethrowIfFailed(); }
};

namespace detail {

// Wraps the awaiter of a task (or of offMain) and turns its outcome into a Settled.
template <class Inner>
class SettleAwaiter {
public:
    using Value = std::remove_cvref_t<decltype(std::declval<Inner&>().await_resume())>;

    explicit SettleAwaiter(Inner inner) noexcept : inner_(std::forward<Inner>(inner)) {}

    bool await_ready() { return inner_.await_ready(); }

    auto await_suspend(std::coroutine_handle<> caller, const TaskContext& context)
    {
        if constexpr (requires { inner_.await_suspend(caller, context); }) {
            return inner_.await_suspend(caller, context);
        } else {
            return inner_.await_suspend(caller);
        }
    }

    Settled<Value> await_resume()
    {
        try {
            if constexpr (std::is_void_v<Value>) {
                inner_.await_resume();
                return Settled<void>();
            } else {
                return Settled<Value>(inner_.await_resume());
            }
        } catch (...) {
            return Settled<Value>(std::current_exception());
        }
    }

private:
    Inner inner_;
};

} // namespace detail

// `co_await settle(task)` waits for the task like `co_await task` but never throws: it yields a
// Settled<T> with the value or the error, so a caller asks `failed()`, `is<SyncError>()` or
// `as<HelperError>()` instead of wrapping the await in try/catch and rethrowing to learn the type.
// It takes an offMain awaiter too.
//
// Takes a named awaitable only: g++ 12 destroys a temporary in the operand of co_await twice, so
//     auto mounting = performMount(deps, volume);
//     const auto mounted = co_await async::settle(mounting);
template <class A>
[[nodiscard]] auto settle(A& awaitable) noexcept
{
    using Inner = decltype(detail::getAwaiter(awaitable));
    return detail::SettleAwaiter<Inner>(detail::getAwaiter(awaitable));
}

template <class A>
    requires(!std::is_lvalue_reference_v<A>)
void settle(A&& awaitable) = delete;

} // namespace tolvane::async
