/*
 * Gives a test a real HTTP endpoint on a port of its own and shows what arrived there. The
 * constructor opens the listener and starts one thread, which takes connections one after another
 * until the destructor stops it. For a connection it has dealt with, that thread updates, under
 * the mutex, what requests() copies and waitFor() waits on. A test points its client at url(),
 * sets off the traffic and calls waitFor() before it reads requests().
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::test {

// An HTTP server on the loopback interface, served by a thread of its own. Answering, it reads
// each request (headers and a Content-Length body) and replies `status`; silent, it accepts
// connections and never answers, as a stalled telemetry endpoint does.
class LoopbackHttpServer {
 public:
  enum class Mode { answering, silent };

  explicit LoopbackHttpServer(Mode mode = Mode::answering, std::string status = "204 No Content")
      : mode_(mode), status_(std::move(status)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind lets the kernel pick a free one and servers running side by side
    // do not collide; getsockname then reads back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttpServer() {
    // An idle thread sees the flag once its 20 ms poll runs out. The join has to come before the
    // closing, because the thread uses listener_ and adds to held_ without a lock.
    stopping_ = true;
    thread_.join();
    for (int connection : held_) ::close(connection);
    ::close(listener_);
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The raw requests answered so far.
  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
  }
  // Waits (at most ten seconds) until `count` requests were answered or connections accepted.
  bool waitFor(std::size_t count) {
    // The count runs from construction, not from the last call: after waitFor(1), the next request
    // is waitFor(2).
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_ >= count; });
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      if (mode_ == Mode::silent) {
        held_.push_back(connection);
        note({});
        continue;
      }
      std::string request = readRequest(connection);
      const std::string reply = "HTTP/1.1 " + status_ + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::write(connection, reply.data(), reply.size());
      ::close(connection);
      // Noted after the reply went out, so a client may have its answer before requests() lists
      // the request.
      note(std::move(request));
    }
  }

  static std::string readRequest(int connection) {
    std::string request;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
      const auto headerEnd = request.find("\r\n\r\n");
      if (headerEnd == std::string::npos) continue;
      const auto lengthAt = request.find("Content-Length: ");
      if (lengthAt == std::string::npos) break;
      // 16 is the length of the header text searched for, with its space. With the blank line
      // found at 80 and a length of 5, the request is whole at 80 + 4 + 5 = 89 bytes; with fewer,
      // the loop reads on.
      const auto length = std::stoul(request.substr(lengthAt + 16));
      if (request.size() >= headerEnd + 4 + length) break;
    }
    return request;
  }

  void note(std::string request) {
    {
      std::lock_guard guard(mutex_);
      if (mode_ == Mode::answering) requests_.push_back(std::move(request));
      ++seen_;
    }
    changed_.notify_all();
  }

  Mode mode_;
  std::string status_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<int> held_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::size_t seen_ = 0;
  std::thread thread_;
};

}  // namespace tolvane::test
