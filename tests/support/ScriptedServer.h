#pragma once

#include "helper_protocol/HelperFrame.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace tolvane::test {

// A listener on a Unix socket that plays one script per accepted connection on its own thread,
// standing in for a daemon that misbehaves in a chosen way. The destructor wakes and joins it.
class ScriptedServer {
 public:
  // `connection`: the accepted socket; `stop`: a descriptor that becomes readable at tear-down.
  using Script = std::function<void(ScriptedServer& server, int connection)>;

  ScriptedServer(std::string path, Script script) : path_(std::move(path)), script_(std::move(script)) {
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0) {
      throw std::runtime_error("cannot listen on " + path_);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    (void)!::write(stopPipe_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
    ::unlink(path_.c_str());
  }

  // Waits until the connection is readable or closed, or the server is torn down; true when the
  // client closed its end (end of stream).
  bool waitForClientClose(int connection) const {
    pollfd fds[2] = {{connection, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) return false;
      if (fds[1].revents != 0) return false;
      char byte;
      const ssize_t n = ::recv(connection, &byte, 1, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0 && errno != EAGAIN) return true;
    }
  }
  static nlohmann::json readRequest(int connection) {
    return readHelperFrame(connection, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  }
  static bool sendFrame(int connection, const nlohmann::json& object) {
    try {
      writeHelperFrame(connection, object, std::chrono::steady_clock::now() + std::chrono::seconds(30));
      return true;
    } catch (const HelperFrameError&) {
      return false;
    }
  }
  static bool sendRaw(int connection, const std::string& bytes) {
    return ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  std::atomic<int> connections{0};
  std::atomic<bool> clientClosed{false};
  std::atomic<bool> lateReplyDelivered{false};
  std::atomic<bool> scriptDone{false};
  std::atomic<int> finished{0};  // connections played and closed

 private:
  void serve() {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      ++connections;
      try {
        script_(*this, connection);
      } catch (const std::exception&) {
        // A script that fails leaves its expectations unmet; the test reports that.
      }
      ::close(connection);
      scriptDone = true;
      ++finished;
    }
  }

  std::string path_;
  Script script_;
  int stopPipe_[2] = {-1, -1};
  int listener_ = -1;
  std::thread thread_;
};

}  // namespace tolvane::test
