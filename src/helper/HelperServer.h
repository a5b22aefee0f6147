#pragma once

#include "helper/ConnectionSlots.h"
#include "helper/HelperService.h"
#include "helper_protocol/IncomingRequest.h"
#include "util/UniqueFd.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvane::helper {

struct HelperServerSettings {
  std::string socketPath;
  // Canonical paths of the programs whose processes are served.
  std::vector<std::string> allowedClients;
  // How long a client may take to send its request: a connection that has not sent a whole frame
  // by then is answered with an error frame and closed, so slow clients cannot hold the slots.
  std::chrono::milliseconds firstFrameTimeout{5'000};
  // How long a client may take to take the reply.
  std::chrono::milliseconds exchangeTimeout{30'000};
  // Connections served at once: per uid, in all, and kept apart for root and the daemon's own
  // children. A connection beyond them is answered with an error frame and closed.
  ConnectionSlots::Limits connectionLimits;
};

// What the daemon still does after a stop request before it stops accepting: `work` runs on a
// thread of its own while only the callers `admits` vouches for are served (the save jobs that
// unmount back through the daemon); the listener closes once `work` returns.
struct StopPhase {
  std::function<void()> work;
  std::function<bool(const Caller&)> admits;
};

// The daemon's listener: a Unix stream socket (mode 0666), one request per connection, a thread
// per connection so a ping is answered while a mount runs. A peer that is not one of our programs
// is closed without a reply. Everyone else gets an answer: the reply, or an error frame (code 1
// and a short reason) for a frame that is malformed, too long, cut short or too slow, a request
// that cannot be decoded, and a connection turned away because its pool is full, the daemon is out
// of descriptors or it is stopping.
class HelperServer {
 public:
  // The reasons of the error frames.
  static constexpr std::string_view kBusyReason = "The helper is busy; try again shortly.";
  static constexpr std::string_view kNoDescriptorsReason = "The helper has run out of file descriptors.";
  static constexpr std::string_view kSlowRequestReason = IncomingRequest::kSlowReason;
  static constexpr std::string_view kUnreadableRequestReason = IncomingRequest::kUnreadableReason;
  static constexpr std::string_view kMalformedRequestReason = IncomingRequest::kMalformedReason;
  static constexpr std::string_view kStoppingReason = "The helper is stopping.";

  HelperServer(HelperServerSettings settings, HelperService& service);
  ~HelperServer();
  HelperServer(const HelperServer&) = delete;
  HelperServer& operator=(const HelperServer&) = delete;

  // Binds the socket. Refuses a path where a daemon already answers; replaces a stale socket;
  // never removes anything that is not a socket. Throws std::system_error.
  void listen();
  // Accepts until `stopFd` becomes readable, then runs `stopPhase` (if any), stops accepting,
  // removes the socket and waits for the connections being served to finish.
  void run(int stopFd, const StopPhase& stopPhase = {});

 private:
  struct Connection {
    std::atomic<bool> finished{false};
    std::thread thread;
    ConnectionPool pool = ConnectionPool::users;
    uid_t uid = 0;
  };

  // Takes a slot for a new connection and starts its thread, or turns it away.
  void admit(platform::UniqueFd connection);
  // accept(2) ran out of descriptors: lets go of the reserve to answer one caller, then takes it
  // back, so the listener never stays readable with no one answered.
  void acceptWithReserve();
  // Opens what is missing of the reserve (all of it when descriptors allow).
  void takeReserve();
  // Logs turned-away connections at most once every 10 seconds, with how many there were.
  void noteTurnedAway(const std::string& why);
  void serve(platform::UniqueFd connection);
  // Joins the threads of connections that are done, and gives back their slots; all when `all`.
  void reap(bool all);

  HelperServerSettings settings_;
  HelperService& service_;
  platform::UniqueFd listener_;
  // Descriptors held back for answering when none are left: one becomes the caller's connection,
  // the others stay free for what the answer itself may open meanwhile (the log's socket when it
  // reconnects; a sanitizer build's runtime, whose checks open a pipe and report any virtual call
  // as undefined behaviour when they cannot).
  static constexpr std::size_t kReserveDescriptors = 3;
  std::array<platform::UniqueFd, kReserveDescriptors> reserve_;
  std::atomic<bool> stopping_{false};
  std::function<bool(const Caller&)> admitsWhileStopping_;
  // Touched by the accepting thread only.
  std::list<std::unique_ptr<Connection>> connections_;
  ConnectionSlots slots_;
  std::size_t turnedAway_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastTurnedAwayLog_;
};

}  // namespace tolvane::helper
