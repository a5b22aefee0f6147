/*
 * Installs a handler that turns each exception it is given into one error entry in the shared log,
 * naming the place first and then the description.
 */
#include "app/system/UnhandledExceptionLogging.h"

#include "async/UnhandledException.h"
#include "observability/Log.h"

#include <string>

namespace tolvane::app {

void routeUnhandledExceptionsToLog() {
  async::setUnhandledExceptionHandler([](std::exception_ptr error, std::string_view where) {
    Log::shared()->error("Unhandled exception in " + std::string(where) + ": " + async::describeException(error));
  });
}

}  // namespace tolvane::app
