/*
 * Reads the calling thread's nice value, adds the increment, caps the sum at 19 and writes it
 * back.
 */
#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::platform {

bool lowerCurrentThreadPriority(int increment) {
  const auto thread = static_cast<id_t>(::gettid());
  // -1 is also a valid nice value, so only errno, cleared beforehand, marks a failed read.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (current == -1 && errno != 0) return false;
  int next = current + increment;
  if (next > 19) next = 19;
  return ::setpriority(PRIO_PROCESS, thread, next) == 0;
}

}  // namespace tolvane::platform
