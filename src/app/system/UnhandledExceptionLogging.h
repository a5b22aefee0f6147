#pragma once

namespace tolvane::app {

// Routes the async runtime's unhandled exceptions (a detached task's failure, a job that threw on
// the executor) into the process logger as errors, instead of standard error.
void routeUnhandledExceptionsToLog();

}  // namespace tolvane::app
