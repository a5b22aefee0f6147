#pragma once

#include "helper/HelperService.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::helper {

struct HelperServerSettings {
  std::string socketPath;
  // Canonical paths of the programs whose processes are served.
  std::vector<std::string> allowedClients;
  // How long a client may take to send its request, and to take the reply.
  std::chrono::milliseconds exchangeTimeout{30'000};
  // Connections served at once; more are closed at once (a local user must not exhaust threads).
  std::size_t maxConnections = 64;
};

// What the daemon still does after a stop request before it stops accepting: `work` runs on a
// thread of its own while only the callers `admits` vouches for are served (the save jobs that
// unmount back through the daemon); the listener closes once `work` returns.
struct StopPhase {
  std::function<void()> work;
  std::function<bool(const Caller&)> admits;
};

// The daemon's listener: a Unix stream socket (mode 0666), one request per connection, a thread
// per connection so a ping is answered while a mount runs. A peer that is not one of our programs,
// and a frame that is malformed, too long or cut short, end the connection without a reply.
class HelperServer {
 public:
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
  };

  void serve(platform::UniqueFd connection);
  // Joins the threads of connections that are done; all of them when `all`.
  void reap(bool all);

  HelperServerSettings settings_;
  HelperService& service_;
  platform::UniqueFd listener_;
  std::atomic<bool> stopping_{false};
  std::function<bool(const Caller&)> admitsWhileStopping_;
  std::list<std::unique_ptr<Connection>> connections_;  // touched by the accepting thread only
};

}  // namespace tolvane::helper
