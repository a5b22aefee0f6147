#pragma once

#include "platform/HeldProcess.h"

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <vector>

namespace tolvane {

// Quits processes that keep a volume busy: sends a signal, then waits until they are gone.
struct ProcessTerminator {
  // The pause between two checks while waiting; both programs use 0.1 s.
  std::chrono::nanoseconds pollInterval = std::chrono::milliseconds(100);

  // Sends `signal` to each process in turn and returns, in input order, those that refused it for
  // lack of permission. A process that is gone already adds nothing.
  [[nodiscard]] std::vector<std::int32_t> terminate(const std::vector<std::int32_t>& pids, int signal) const;

  // Checks at once, then every `pollInterval`, until every process is gone or `timeout` has
  // passed on a clock that counts suspend; returns the survivors (empty: all gone). A process that
  // may not be signalled counts as alive; a zombie counts as gone, and a zombie child of this
  // process is reaped. Once `stop` is requested the checks go on without pausing until the
  // deadline.
  [[nodiscard]] std::vector<std::int32_t> waitUntilGone(const std::vector<std::int32_t>& pids,
                                                        std::chrono::nanoseconds timeout,
                                                        std::stop_token stop = {}) const;

  // The same two steps on processes held by pidfds since they were found, so a pid that a new
  // process took in the meantime is never signalled. A process that has ended (its pidfd is
  // readable, a zombie included) adds nothing and counts as gone; nobody is reaped here, so a
  // parent keeps its children's exit statuses. The wait sleeps in poll(2) on the pidfds, at most
  // `pollInterval` at a time; once `stop` is requested it returns at the next check with the
  // processes still alive.
  [[nodiscard]] std::vector<std::int32_t> terminateHeld(const std::vector<platform::HeldProcessRef>& processes,
                                                    int signal) const;
  [[nodiscard]] std::vector<std::int32_t> waitUntilHeldGone(const std::vector<platform::HeldProcessRef>& processes,
                                                        std::chrono::nanoseconds timeout,
                                                        std::stop_token stop = {}) const;
};

}  // namespace tolvane
