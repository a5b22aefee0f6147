/*
 * Accepts callers on a Unix socket, gives each one a thread and passes its single request to the
 * HelperService. One accepting thread runs the poll loop and alone touches the connection list,
 * the slots and the descriptor reserve, so these need no lock; connection threads report back only
 * through their finished flag. listen must come before run. After a stop request the loop goes on
 * accepting while the stop work runs on its own thread, then closes the socket and joins the
 * connections.
 */
#include "helper/HelperServer.h"

#include "helper/HelperLog.h"
#include "helper/PeerCheck.h"
#include "helper_protocol/HelperFrame.h"
#include "helper_protocol/HelperProtocol.h"
#include "helper_protocol/IncomingRequest.h"
#include "util/SystemError.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

namespace tolvane::helper {
namespace {

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The comparison leaves room for the terminating zero: with Linux's 108-byte field the longest
  // accepted path has 107 characters.
  if (path.size() >= sizeof address.sun_path) throw std::system_error(ENAMETOOLONG, std::generic_category(), path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Answers a connection that will not be served, without ever blocking the accepting thread: what
// the caller already sent is read away first, so closing does not reset the connection before the
// caller has read the answer.
void turnAway(int fd, std::string_view reason) {
  char sink[4096];
  const auto drain = [&] {
    // At most 32 reads of 4096 bytes, 131072 in all, so a caller that keeps sending cannot hold
    // the accepting thread.
    for (int i = 0; i < 32 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
  };
  drain();
  const std::string frame = encodeHelperFrame(encodeHelperErrorFrame(std::string(reason)));
  // Sent at most once and without waiting: a caller whose buffer is full or who has gone loses the
  // answer, and the accepting thread moves on.
  [[maybe_unused]] const auto sent = ::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // Takes away what arrived while the answer was being sent, for the same reason as the first
  // drain.
  drain();
}

// Answers a served connection with an error frame; a caller that does not take it is let go.
void answerWithError(int fd, std::string_view reason, std::chrono::milliseconds timeout) {
  // May block up to the timeout, so it belongs on a connection's own thread; the accepting thread
  // uses turnAway.
  try {
    writeHelperFrame(fd, encodeHelperErrorFrame(std::string(reason)), std::chrono::steady_clock::now() + timeout);
  } catch (const HelperFrameError&) {
  }
}

platform::UniqueFd openReserve() { return platform::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

// A socket file outlives the process that bound it, so its presence proves nothing; only an
// accepted connect shows that someone is listening.
bool daemonAnswersAt(const std::string& path) {
  platform::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  const auto address = addressOf(path);
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

// settings_ is declared before slots_ and so is already filled when the limits are read from it.
HelperServer::HelperServer(HelperServerSettings settings, HelperService& service)
    : settings_(std::move(settings)), service_(service), slots_(settings_.connectionLimits) {}

// Destroying a std::thread that was not joined would end the process. After a finished run the
// list is already empty.
HelperServer::~HelperServer() { reap(true); }

void HelperServer::listen() {
  // Built first, so a path that is too long throws before anything on disk is touched.
  const auto address = addressOf(settings_.socketPath);
  const std::filesystem::path parent = std::filesystem::path(settings_.socketPath).parent_path();
  if (!parent.empty()) {
    // A failure here is not reported on its own; a directory that is still missing makes bind fail
    // below.
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
  }
  struct stat st {};
  // lstat judges the entry itself: a symbolic link at this path counts as not a socket and is
  // refused, even when it points to one.
  if (::lstat(settings_.socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      throw std::system_error(EEXIST, std::generic_category(), settings_.socketPath + " exists and is not a socket");
    }
    if (daemonAnswersAt(settings_.socketPath)) {
      throw std::system_error(EADDRINUSE, std::generic_category(), "a helper already listens on " + settings_.socketPath);
    }
    ::unlink(settings_.socketPath.c_str());
  }
  // Non-blocking because a caller can vanish between poll and accept; a blocking accept would then
  // hang and miss the stop request.
  listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener_) throwErrno("socket");
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) throwErrno("bind");
  // Every user's tool and app connect; who may do what is decided per request.
  if (::chmod(settings_.socketPath.c_str(), 0666) != 0) throwErrno("chmod");
  // Comes after chmod, so no one can connect before the mode is set.
  if (::listen(listener_.get(), 64) != 0) throwErrno("listen");
  takeReserve();
}

void HelperServer::takeReserve() {
  for (auto& descriptor : reserve_) {
    if (!descriptor) descriptor = openReserve();
  }
}

// The second poll entry has two meanings: first the stop request, then, once the stop work has
// started, the event that says it is done.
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
      // Either the stop work has just finished, or there is none to wait for.
      if (phaseThread.joinable() || !stopPhase.work) break;
      // Stop requested: serve only those the stop phase vouches for until its work is done.
      phaseDone.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      if (!phaseDone) {
        // Without an event to wait on, the work runs right here and no new connection is accepted
        // meanwhile.
        stopPhase.work();
        break;
      }
      // Set before the flag: connection threads read this function only after seeing stopping_
      // true, so swapping the two lines would let them read it while it is being assigned.
      admitsWhileStopping_ = stopPhase.admits;
      stopping_ = true;
      // Holds a reference to the caller's stopPhase, which stays valid because run joins this
      // thread before it returns.
      phaseThread = std::thread([&stopPhase, fd = phaseDone.get()] {
        stopPhase.work();
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
      });
      // The stop descriptor is never read and so stays readable; left in place it would make every
      // poll return at once. A further stop signal therefore has no effect on the loop.
      polls[1].fd = phaseDone.get();
      continue;
    }
    if (polls[0].revents == 0) continue;
    platform::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      if (errno == EMFILE || errno == ENFILE) {
        // The waiting connection stays queued when accept fails this way, so just polling again
        // would spin.
        acceptWithReserve();
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        HelperLog::error(std::string("accept failed: ") + std::strerror(errno));
      }
      continue;
    }
    admit(std::move(connection));
  }
  // Also reached when poll fails during the stop work, which is then still waited for.
  if (phaseThread.joinable()) phaseThread.join();
  HelperLog::info("no longer accepting connections");
  listener_.reset();
  ::unlink(settings_.socketPath.c_str());
  reap(true);
}

void HelperServer::acceptWithReserve() {
  if (std::none_of(reserve_.begin(), reserve_.end(), [](const platform::UniqueFd& fd) { return fd.valid(); })) {
    // Someone took the reserve's numbers meanwhile: wait a little rather than spin on the listener.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    takeReserve();
    return;
  }
  // The whole reserve is freed because the numbers serve both the accepted connection and whatever
  // answering it opens.
  for (auto& descriptor : reserve_) descriptor.reset();
  platform::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (connection) {
    turnAway(connection.get(), kNoDescriptorsReason);
    // Closed before the reserve is taken back, so that its number is free again for it.
    connection.reset();
    noteTurnedAway("out of file descriptors");
  }
  takeReserve();
}

void HelperServer::noteTurnedAway(const std::string& why) {
  // One caller can knock thousands of times a second: say so now and then, not every time.
  ++turnedAway_;
  const auto now = std::chrono::steady_clock::now();
  // A first refusal is logged as 1. If 500 more follow within ten seconds they are only counted,
  // and the next one after that logs 501, with the reason of that last one.
  if (lastTurnedAwayLog_ && now - *lastTurnedAwayLog_ < std::chrono::seconds(10)) return;
  HelperLog::error("turned away " + std::to_string(turnedAway_) + " connection(s): " + why);
  turnedAway_ = 0;
  lastTurnedAwayLog_ = now;
}

void HelperServer::admit(platform::UniqueFd connection) {
  // Comes first so that slots of finished connections are free again before a new one is asked
  // for.
  reap(false);
  const auto peer = peerCredentials(connection.get());
  if (!peer) {
    HelperLog::error("refusing connection: no peer credentials");
    return;
  }
  // The daemon's save jobs are its children; telling them apart keeps ordinary callers from using
  // up the slots they need.
  const bool ownChild = parentProcessId(peer->pid) == ::getpid();
  const auto pool = slots_.take(peer->uid, ownChild);
  if (!pool) {
    turnAway(connection.get(), kBusyReason);
    noteTurnedAway("too many connections, the last from uid " + std::to_string(peer->uid));
    return;
  }
  auto entry = std::make_unique<Connection>();
  entry->pool = *pool;
  entry->uid = peer->uid;
  // The Connection lives on the heap, so this reference stays valid when the pointer moves into
  // the list.
  Connection& slot = *entry;
  try {
    slot.thread = std::thread([this, &slot, fd = std::move(connection)]() mutable {
      serve(std::move(fd));
      // Must be the thread's last access to the slot: once it is true, reap may join the thread
      // and destroy the entry.
      slot.finished = true;
    });
    connections_.push_back(std::move(entry));
  } catch (const std::system_error& error) {
    // The entry never reached the list, so reap will not give this slot back.
    slots_.give(*pool, peer->uid);
    HelperLog::error(std::string("could not start a connection thread: ") + error.what());
  }
}

// A finished connection keeps its slot until the next admit or the end of run, because slots are
// given back only here. With all set, the join waits for requests still being served.
void HelperServer::reap(bool all) {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (all || (*it)->finished) {
      (*it)->thread.join();
      slots_.give((*it)->pool, (*it)->uid);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

// Owns the connection, which closes on every way out. Standard exceptions are caught here because
// one leaving the thread's function would end the whole daemon.
void HelperServer::serve(platform::UniqueFd connection) {
  try {
    const auto verdict = checkPeer(connection.get(), settings_.allowedClients);
    if (!verdict.caller) {
      HelperLog::error("refusing connection: " + verdict.reason);
      return;
    }
    // Judged after the peer check because it needs the caller. A connection accepted before the
    // stop but not yet here is refused too; one already past this point is served to its end.
    // Without an admits function no one is let in.
    if (stopping_ && !(admitsWhileStopping_ && admitsWhileStopping_(*verdict.caller))) {
      HelperLog::info("stopping: not serving pid " + std::to_string(verdict.caller->pid));
      answerWithError(connection.get(), kStoppingReason, settings_.firstFrameTimeout);
      return;
    }
    // One deadline covers the whole request, so sending it byte by byte gains no time.
    auto incoming = readIncomingRequest(connection.get(), std::chrono::steady_clock::now() + settings_.firstFrameTimeout);
    switch (incoming.kind) {
      case IncomingRequest::Kind::dropped:
        // A caller that simply closed is not worth an error line.
        if (!incoming.peerClosed) HelperLog::error("connection dropped: " + incoming.detail);
        return;
      case IncomingRequest::Kind::refused:
        HelperLog::error(incoming.reason == IncomingRequest::kMalformedReason
                             ? "malformed request from pid " + std::to_string(verdict.caller->pid)
                             : "unreadable request from pid " + std::to_string(verdict.caller->pid) + ": " +
                                   incoming.detail);
        answerWithError(connection.get(), incoming.reason, settings_.firstFrameTimeout);
        return;
      case IncomingRequest::Kind::request:
        break;
    }
    const auto reply = service_.handle(*incoming.request, *verdict.caller);
    writeHelperFrame(connection.get(), reply, std::chrono::steady_clock::now() + settings_.exchangeTimeout);
  } catch (const HelperFrameError& error) {
    if (error.failure() != HelperFrameFailure::closed) HelperLog::error(std::string("connection dropped: ") + error.what());
  } catch (const std::exception& error) {
    HelperLog::error(std::string("connection failed: ") + error.what());
  }
}

}  // namespace tolvane::helper
