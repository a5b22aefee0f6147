#include "platform/BootClock.h"

#include <time.h>

#include <cerrno>

#include <condition_variable>
#include <mutex>

namespace tolvane::platform {

BootClock::time_point BootClock::now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

bool sleepUntil(BootClock::time_point deadline, std::stop_token stop) {
  if (!stop.stop_possible()) {
    const auto ns = deadline.time_since_epoch().count();
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // EINTR means a signal handler ran: sleep on towards the same deadline.
    while (::clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    return true;
  }
  // Cancellable form: wait on a condition that the stop request wakes. The waits are in steady
  // time; the loop re-reads the boot clock, so a suspend in between still ends the sleep on time.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  while (true) {
    const auto now = BootClock::now();
    if (now >= deadline) return true;
    wake.wait_for(lock, stop, deadline - now, [] { return false; });
    if (stop.stop_requested()) return false;
  }
}

}  // namespace tolvane::platform
