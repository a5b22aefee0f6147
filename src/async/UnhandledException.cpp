/*
 * Keeps one process-wide handler for exceptions without a reader, and writes to standard error
 * while none is set. A mutex guards the slot, but a report copies the handler and calls it
 * unlocked, so a handler may itself install another. An exception thrown on either route ends in a
 * fixed line.
 */
#include "async/UnhandledException.h"

#include "util/ErrorCause.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tolvane::async {
namespace {

std::mutex& handlerMutex() {
  static std::mutex mutex;
  return mutex;
}

UnhandledExceptionHandler& handlerSlot() {
  static UnhandledExceptionHandler handler;
  return handler;
}

void writeToStderr(const std::exception_ptr& error, std::string_view where) {
  const std::string text = describeException(error);
  // A string_view need not end in a null character, so its length is passed as the precision.
  std::fprintf(stderr, "tolvane: unhandled exception in %.*s: %s\n", static_cast<int>(where.size()), where.data(),
               text.c_str());
}

}  // namespace

UnhandledExceptionHandler setUnhandledExceptionHandler(UnhandledExceptionHandler handler) {
  std::lock_guard lock(handlerMutex());
  std::swap(handlerSlot(), handler);
  return handler;
}

void reportUnhandledException(std::exception_ptr error, std::string_view where) noexcept {
  try {
    UnhandledExceptionHandler handler;
    {
      std::lock_guard lock(handlerMutex());
      handler = handlerSlot();
    }
    if (handler) {
      handler(error, where);
      return;
    }
    writeToStderr(error, where);
  } catch (...) {
    // The handler itself failed: standard error is the last place left.
    std::fputs("tolvane: the unhandled-exception handler failed\n", stderr);
  }
}

std::string describeException(const std::exception_ptr& error) {
  return ::tolvane::describeException(error, "an exception not derived from std::exception");
}

}  // namespace tolvane::async
