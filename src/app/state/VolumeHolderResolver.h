#pragma once

#include "app/state/HolderResolver.h"
#include "app/state/ResolvedHolder.h"
#include "async/Task.h"
#include "frontend/VolumeHolders.h"
#include "platform/ProcessTerminator.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvane::app {

// Signals and waits for held processes; the system form is a ProcessTerminator, tests record.
class HolderTerminating {
 public:
  virtual ~HolderTerminating() = default;
  // Returns the pids that refused the signal for lack of permission.
  virtual std::vector<std::int32_t> terminate(const std::vector<platform::HeldProcessRef>& processes,
                                              int signal) const = 0;
  // Blocks until every process has ended or `timeout` has passed; returns the pids still alive.
  // Called off the main executor.
  [[nodiscard]] virtual std::vector<std::int32_t> waitUntilGone(const std::vector<platform::HeldProcessRef>& processes,
                                                                std::chrono::nanoseconds timeout,
                                                                std::stop_token stop) const = 0;

 protected:
  HolderTerminating() = default;
  HolderTerminating(const HolderTerminating&) = default;
  HolderTerminating& operator=(const HolderTerminating&) = default;
};

class SystemHolderTerminator final : public HolderTerminating {
 public:
  explicit SystemHolderTerminator(ProcessTerminator terminator) : terminator_(terminator) {}
  std::vector<std::int32_t> terminate(const std::vector<platform::HeldProcessRef>& processes, int signal) const override {
    return terminator_.terminateHeld(processes, signal);
  }
  [[nodiscard]] std::vector<std::int32_t> waitUntilGone(const std::vector<platform::HeldProcessRef>& processes,
                                                        std::chrono::nanoseconds timeout,
                                                        std::stop_token stop) const override {
    return terminator_.waitUntilHeldGone(processes, timeout, std::move(stop));
  }

 private:
  ProcessTerminator terminator_;
};

// Who holds a volume, and the two things the user can do about them. The app has one, owned by
// the unmount controller.
// The defaults are the app's own: lsof through the system runner, a terminator polling every
// 0.1 s, the system lookups.
struct VolumeHolderResolver {
  // The open-files listing (lsof as this user, the app itself left out). Blocking.
  frontend::HolderListing inspector = frontend::liveHolderListing();
  std::shared_ptr<const HolderTerminating> terminator =
      std::make_shared<const SystemHolderTerminator>(ProcessTerminator{std::chrono::milliseconds(100)});
  HolderResolver resolver;

  // The holders of the volume at `mountPath`: the listing off the main executor, then `resolve`.
  // A listing that fails gives no holders.
  [[nodiscard]] async::Task<std::vector<ResolvedHolder>> holdersOf(std::string mountPath) const;

  // Asks every holder to quit: each application through its handle, and SIGTERM once to each
  // distinct process of the single-process holders. Nothing is awaited.
  void quit(const std::vector<ResolvedHolder>& holders) const;

  // Force-terminates each application and sends SIGKILL to the single-process holders' processes,
  // then waits up to `wait` for every process of every holder to end. Returns the holders, in
  // order, of which a process is still alive.
  [[nodiscard]] async::Task<std::vector<ResolvedHolder>> forceQuit(std::vector<ResolvedHolder> holders,
                                                                   std::chrono::nanoseconds wait) const;
};

}  // namespace tolvane::app
