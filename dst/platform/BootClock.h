#pragma once

#include <chrono>
#include <stop_token>

namespace tolvane::platform {

// A clock that keeps counting while the machine is suspended (CLOCK_BOOTTIME), for deadlines
// that are meant in wall time even across a sleep of the laptop.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;

  [[nodiscard]] static time_point now() noexcept;
};

// Sleeps until `deadline` on the boot clock. Returns early (false) once `stop` is requested;
// true when the deadline was reached.
bool sleepUntil(BootClock::time_point deadline, std::stop_token stop = {});

}  // namespace tolvane::platform
