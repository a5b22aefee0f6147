/*
 * Drops Cancelled and ScopeGone from errors that nobody will read, reports the rest, and looks up
 * the running task's context, which throws std::logic_error outside a task body.
 */
#include "async/Task.h"

namespace tolvane::async {

namespace detail {

void reportLostError(const std::exception_ptr& error, const char* where) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const Cancelled&) {
    return;
  } catch (const ScopeGone&) {
    return;
  } catch (...) {}
  reportUnhandledException(error, where);
}

}  // namespace detail

const TaskContext& currentTaskContext() {
  if (detail::currentContext == nullptr) {
    throw std::logic_error("no task is running on this thread");
  }
  return *detail::currentContext;
}

}  // namespace tolvane::async
