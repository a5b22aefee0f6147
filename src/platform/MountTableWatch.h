#pragma once

#include "util/UniqueFd.h"

#include <functional>
#include <system_error>
#include <thread>

namespace tolvane::platform {

// Watches the calling process's mount table on a thread of its own: the kernel flags
// /proc/self/mountinfo with POLLPRI whenever a mount comes or goes (a lazy umount from outside
// included), so a change is noticed at once, without polling on a timer.
class MountTableWatch {
 public:
  // What failed when the watch ends on an error.
  enum class Step { openTable, poll };

  struct Handlers {
    // Called on the watch thread once the watch is in place, then after every change of the table
    // (changes that come close together may give one call). The table has been read to its end
    // before, so a change made while the handler runs gives another call.
    std::function<void()> changed{};
    // The watch ended on an error; called on the watch thread, which then ends.
    std::function<void(Step step, std::error_code error)> failed{};
  };

  MountTableWatch() = default;
  // Stops the watch.
  ~MountTableWatch();
  MountTableWatch(const MountTableWatch&) = delete;
  MountTableWatch& operator=(const MountTableWatch&) = delete;

  // Starts the watch thread; does nothing when it runs already. Throws std::system_error when the
  // thread's wake-up cannot be made (without it the watch could never be stopped).
  void start(Handlers handlers);
  // Ends the watch and waits for its thread (a handler call under way finishes first). Never call
  // it from a handler.
  void stop();
  [[nodiscard]] bool isRunning() const { return thread_.joinable(); }

 private:
  void run();

  Handlers handlers_;
  UniqueFd wake_;
  std::thread thread_;
};

}  // namespace tolvane::platform
