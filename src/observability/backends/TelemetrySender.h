#pragma once

#include "observability/backends/HttpTransport.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolvane {

// The one background sender of a process's telemetry. Every post the clients make is queued here
// and sent by a thread of its own (started on the first post), so a slow or silent endpoint never
// stalls a caller: not a command, not a log line written under someone's lock. The queue is
// bounded; when it is full the oldest post is dropped and counted, and the count is logged (as a
// private line, so the report never becomes telemetry itself).
class TelemetrySender final : public HttpTransport {
 public:
  static constexpr std::size_t kQueueLimit = 256;

  explicit TelemetrySender(std::shared_ptr<HttpTransport> network, std::size_t queueLimit = kQueueLimit);
  // Stops the thread without waiting for it: a post still on the wire finishes on its own (its
  // time-out bounds it) and what is still queued is dropped. `flush` first to send it.
  ~TelemetrySender() override;
  TelemetrySender(const TelemetrySender&) = delete;
  TelemetrySender& operator=(const TelemetrySender&) = delete;

  // Queues the post and answers true at once: "accepted", not "delivered".
  bool postJson(const std::string& url, const std::vector<std::string>& headers, const std::string& body) override;
  void postJsonThen(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                    Completion done) override;

  // Waits until every post queued so far was sent, at most `bound`. True when all were sent.
  // Programs call it at exit with a short bound: telemetry never holds up the end of a run.
  bool flush(std::chrono::milliseconds bound);

  // Posts dropped because the queue was full, since the sender was made.
  [[nodiscard]] std::uint64_t droppedCount() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tolvane
