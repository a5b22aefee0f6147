#pragma once

#include "util/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tolvane::platform {

// Watches the entries of one folder with inotify, on a thread of its own. Each read of the kernel's
// queue is handed over as one list of events, in the order they happened. When the folder itself
// goes away or is moved (the watch is dropped), the watch is placed on the path again as soon as a
// folder is there; since changes may have been missed meanwhile, that is reported as an overflow.
class DirectoryWatch {
 public:
  // One inotify event: the entry's name (empty for the folder itself and for an overflow) and the
  // kernel's bits (IN_MODIFY, IN_CREATE, ..., IN_Q_OVERFLOW: the queue overflowed, rescan).
  struct Event {
    std::string name;
    std::uint32_t mask = 0;

    bool operator==(const Event&) const = default;
  };

  enum class Step { create, watch };

  // The watch could not be set up: making the inotify instance (create) or placing the watch on the
  // folder (watch).
  class StartError : public std::system_error {
   public:
    StartError(Step step, std::error_code error);
    [[nodiscard]] Step step() const { return step_; }

   private:
    Step step_;
  };

  struct Handlers {
    // Called on the watch thread with the events of one read.
    std::function<void(std::vector<Event>)> events{};
    // Reading failed; called on the watch thread, which then ends.
    std::function<void(std::error_code)> failed{};
  };

  DirectoryWatch() = default;
  // Stops the watch.
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Stops a running watch, then watches `folder` for the inotify events in `mask` (the folder's own
  // removal and move are always watched). Throws StartError when the watch cannot be set up; it then
  // does not run.
  void start(std::filesystem::path folder, std::uint32_t mask, Handlers handlers);
  // Ends the watch and waits for its thread (a handler call under way finishes first). Never call
  // it from a handler.
  void stop();
  [[nodiscard]] bool isRunning() const { return thread_.joinable(); }

 private:
  void run();
  // Places the watch on the folder's path; false when that failed (errno tells why).
  bool place();

  std::filesystem::path folder_;
  std::uint32_t mask_ = 0;
  Handlers handlers_;
  UniqueFd inotify_;
  UniqueFd wake_;
  int watchDescriptor_ = -1;
  std::thread thread_;
};

}  // namespace tolvane::platform
