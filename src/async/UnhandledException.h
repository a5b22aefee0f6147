#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace tolvane::async {

// Receives exceptions nobody is left to catch: a detached task's failure, a task dropped without its
// error being read, a job or slot that threw on an executor. `where` names the place ("detached
// task", "executor job", ...). The programs route this into their logger at start-up; until then it
// writes one line to standard error. The handler may be called from any thread and must not throw.
using UnhandledExceptionHandler = std::function<void(std::exception_ptr error, std::string_view where)>;

// Installs `handler` (an empty one restores the standard-error default) and returns the previous one.
UnhandledExceptionHandler setUnhandledExceptionHandler(UnhandledExceptionHandler handler);

// Hands `error` to the current handler. Never throws.
void reportUnhandledException(std::exception_ptr error, std::string_view where) noexcept;

// "what()" of a std::exception, or a fixed text for anything else.
std::string describeException(const std::exception_ptr& error);

}  // namespace tolvane::async
