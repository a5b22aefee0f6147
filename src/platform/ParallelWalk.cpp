/*
 * Sizes a walk by the processors the scheduler allows, with one thread when the mask cannot be
 * read.
 */
#include "platform/ParallelWalk.h"

#include <sched.h>

#include <algorithm>

namespace tolvane::platform {

unsigned walkThreads() {
  constexpr int kMostThreads = 8;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return 1;
  return static_cast<unsigned>(std::clamp(CPU_COUNT(&allowed), 1, kMostThreads));
}

}  // namespace tolvane::platform
