/*
 * Swaps in an unhandled-exception handler that records each error as "where: description" under a
 * mutex, and puts the previous handler back on destruction, so nested captures must end in reverse
 * order.
 */
#pragma once

#include "async/UnhandledException.h"

#include <mutex>
#include <string>
#include <vector>

namespace tolvane::async::test {

// Collects what reaches the unhandled-exception handler while it lives.
class CapturedUnhandled {
public:
    CapturedUnhandled()
    {
        previous_ = setUnhandledExceptionHandler([this](std::exception_ptr error, std::string_view where) {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::string(where) + ": " + describeException(error));
        });
    }
    ~CapturedUnhandled() { setUnhandledExceptionHandler(std::move(previous_)); }
    // The installed handler captures this, and a copy would restore the previous handler a second
    // time.
    CapturedUnhandled(const CapturedUnhandled&) = delete;
    CapturedUnhandled& operator=(const CapturedUnhandled&) = delete;

    std::vector<std::string> entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    UnhandledExceptionHandler previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

} // namespace tolvane::async::test
