/*
 * Runs a job with no current task context and passes any exception that escapes it to the
 * unhandled-exception report.
 */
#include "async/Executor.h"

#include "async/TaskContext.h"
#include "async/UnhandledException.h"

namespace tolvane::async {

void Executor::runJob(Job& job) noexcept {
  const detail::CurrentContextScope scope(nullptr);
  try {
    job();
  } catch (...) {
    reportUnhandledException(std::current_exception(), "executor job");
  }
}

}  // namespace tolvane::async
