/*
 * Accepts connections on a Unix socket and answers each on its own thread. listen() must succeed
 * before run(), which polls the listener beside one more descriptor: first the stop descriptor,
 * later an eventfd that reports the end of the stop work. serve() checks the peer, reads one
 * frame, hands the request to the service and writes the reply. Connection threads report their
 * end to the accepting thread through an atomic flag.
 */
#include "helper/HelperServer.h"

#include "helper/HelperLog.h"
#include "helper/PeerCheck.h"
#include "helper_protocol/HelperFrame.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

namespace tolvane::helper {
namespace {

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// sun_path holds 108 bytes on Linux including the final zero: a path of 107 bytes fits, one of 108
// is refused instead of being cut.
sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw std::system_error(ENAMETOOLONG, std::generic_category(), path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// A socket file outlives the process that bound it, so its presence proves nothing; only a
// successful connect shows that someone is listening.
bool daemonAnswersAt(const std::string& path) {
  platform::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  const auto address = addressOf(path);
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

HelperServer::HelperServer(HelperServerSettings settings, HelperService& service)
    : settings_(std::move(settings)), service_(service) {}

// Destroying a std::thread that is still joinable terminates the process, so the remaining ones
// are joined here.
HelperServer::~HelperServer() { reap(true); }

void HelperServer::listen() {
  const auto address = addressOf(settings_.socketPath);
  const std::filesystem::path parent = std::filesystem::path(settings_.socketPath).parent_path();
  if (!parent.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
  }
  struct stat st {};
  // lstat sees a symbolic link itself, so a link at this path is refused as not being a socket,
  // not followed.
  if (::lstat(settings_.socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      throw std::system_error(EEXIST, std::generic_category(), settings_.socketPath + " exists and is not a socket");
    }
    if (daemonAnswersAt(settings_.socketPath)) {
      throw std::system_error(EADDRINUSE, std::generic_category(), "a helper already listens on " + settings_.socketPath);
    }
    ::unlink(settings_.socketPath.c_str());
  }
  // Non-blocking, because a client may be gone between poll and accept4; a blocking accept would
  // then sleep through a stop request.
  listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener_) throwErrno("socket");
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) throwErrno("bind");
  // Every user's tool and app connect; who may do what is decided per request.
  if (::chmod(settings_.socketPath.c_str(), 0666) != 0) throwErrno("chmod");
  if (::listen(listener_.get(), 64) != 0) throwErrno("listen");
}

void HelperServer::run(int stopFd, const StopPhase& stopPhase) {
  platform::UniqueFd phaseDone;
  std::thread phaseThread;
  pollfd polls[2] = {{listener_.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    if (::poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      HelperLog::error(std::string("poll on the listener failed: ") + std::strerror(errno));
      break;
    }
    if (polls[1].revents != 0) {
      // The second time this slot wakes up it holds the eventfd, which means the stop work is
      // done.
      if (phaseThread.joinable() || !stopPhase.work) break;
      // Stop requested: serve only those the stop phase vouches for until its work is done.
      phaseDone.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      // Without an eventfd the work runs on this thread, and no new connection is accepted
      // meanwhile.
      if (!phaseDone) {
        stopPhase.work();
        break;
      }
      // Assigned before the atomic flag is set, so a connection thread that sees stopping_ as true
      // also sees the complete function.
      admitsWhileStopping_ = stopPhase.admits;
      stopping_ = true;
      phaseThread = std::thread([&stopPhase, fd = phaseDone.get()] {
        stopPhase.work();
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
      });
      // The stop descriptor is never read and would stay readable; left in the slot, it would end
      // the loop at once, before the save jobs are served.
      polls[1].fd = phaseDone.get();
      continue;
    }
    if (polls[0].revents == 0) continue;
    platform::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        HelperLog::error(std::string("accept failed: ") + std::strerror(errno));
      }
      continue;
    }
    // Finished connections are dropped first, so they do not count towards the limit.
    reap(false);
    if (connections_.size() >= settings_.maxConnections) {
      HelperLog::error("too many connections; closing a new one");
      continue;
    }
    auto entry = std::make_unique<Connection>();
    Connection& slot = *entry;
    try {
      // The entry lives on the heap, so the slot reference stays valid when the pointer moves into
      // the list. If the thread cannot start, the closure is destroyed and closes the connection
      // with it.
      slot.thread = std::thread([this, &slot, fd = std::move(connection)]() mutable {
        serve(std::move(fd));
        slot.finished = true;
      });
      connections_.push_back(std::move(entry));
    } catch (const std::system_error& error) {
      HelperLog::error(std::string("could not start a connection thread: ") + error.what());
    }
  }
  // A poll failure can lead here with the stop work still running; it uses stopPhase and the
  // eventfd, so it must end before this function does.
  if (phaseThread.joinable()) phaseThread.join();
  HelperLog::info("no longer accepting connections");
  listener_.reset();
  ::unlink(settings_.socketPath.c_str());
  reap(true);
}

void HelperServer::reap(bool all) {
  for (auto it = connections_.begin(); it != connections_.end();) {
    // The flag is the last thing a connection thread sets, so joining a finished one hardly waits;
    // with `all` the join lasts until the running request is answered.
    if (all || (*it)->finished) {
      (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void HelperServer::serve(platform::UniqueFd connection) {
  try {
    const auto verdict = checkPeer(connection.get(), settings_.allowedClients);
    if (!verdict.caller) {
      HelperLog::error("refusing connection: " + verdict.reason);
      return;
    }
    // The test stands here and not at accept, because the caller is known only once the peer has
    // been checked.
    if (stopping_ && !(admitsWhileStopping_ && admitsWhileStopping_(*verdict.caller))) {
      HelperLog::info("stopping: not serving pid " + std::to_string(verdict.caller->pid));
      return;
    }
    // Computed anew for the read and for the write, so a long mount in between does not use up the
    // time for the reply.
    const auto deadline = [this] { return std::chrono::steady_clock::now() + settings_.exchangeTimeout; };
    const auto message = readHelperFrame(connection.get(), deadline());
    const auto request = decodeHelperRequest(message);
    if (!request) {
      HelperLog::error("dropping a request that cannot be decoded from pid " + std::to_string(verdict.caller->pid));
      return;
    }
    const auto reply = service_.handle(*request, *verdict.caller);
    writeHelperFrame(connection.get(), reply, deadline());
  } catch (const HelperFrameError& error) {
    if (error.failure() != HelperFrameFailure::closed) HelperLog::error(std::string("connection dropped: ") + error.what());
  } catch (const std::exception& error) {
    HelperLog::error(std::string("connection failed: ") + error.what());
  }
}

}  // namespace tolvane::helper
