#pragma once

#include "helper_protocol/HelperFrame.h"
#include "platform/MountTable.h"
#include "support/BuildPaths.h"
#include "support/LoggedSpawn.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::test {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// A daemon per test, on a socket in a fresh folder; every mount under that folder is detached in
// TearDown, whatever the test did.
class HelperDaemonFixture : public ::testing::Test {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper daemon tests need root";
    char pattern[] = "/tmp/tolvane-helper-it.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);
    socket_ = dir_ + "/helper.sock";
    self_ = std::filesystem::read_symlink("/proc/self/exe");
    // A mount tool that holds on until the test lets it go (at once unless a test removes the
    // release file), so a test can keep a mount running.
    const std::string script = dir_ + "/slow-mount";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "touch '" << dir_ << "/mount-started'\n"
                          << "n=0\n"
                          << "while [ ! -e '" << dir_ << "/mount-release' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n"
                          << "exec /usr/bin/mount \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    touch(dir_ + "/mount-release");
    daemon_ = startDaemon(socket_, {self_});
    ASSERT_GT(daemon_, 0);
  }

  void TearDown() override {
    for (pid_t pid : daemons_) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    // A wrongly granted mount outside the test folder must not outlive the test either.
    for (const auto& point : outsidePaths_) {
      const auto entry = mountAt(point);
      if (entry && entry->source == "tolvane") ::umount2(point.c_str(), MNT_DETACH);
    }
    if (dir_.empty()) return;
    detachMountsUnder(dir_);
    if (::testing::Test::HasFailure()) {
      // Every daemon's log: a test that started a second daemon (the guard tests) loses nothing.
      for (const char* name : {"daemon.log", "guard-daemon.log"}) {
        std::ifstream log(dir_ + "/" + name);
        if (log) std::cerr << name << ":\n" << log.rdbuf() << "\n";
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  static void detachMountsUnder(const std::string& dir) {
    for (int round = 0; round < 8; ++round) {
      std::vector<std::string> points;
      for (const auto& entry : MountTable::current()) {
        if (entry.mountPoint.rfind(dir + "/", 0) == 0) points.push_back(entry.mountPoint);
      }
      if (points.empty()) return;
      std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
      for (const auto& point : points) ::umount2(point.c_str(), MNT_DETACH);
    }
  }

  static void touch(const std::string& path) { std::ofstream(path) << ""; }

  static bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // `extra`: more daemon options (a tool directory of the test's own, ...).
  pid_t startDaemon(const std::string& socketPath, const std::vector<std::string>& allowed,
                    const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {
        ::tolvane::test::helperProgram(), "--socket",    socketPath,    "--mount-program", dir_ + "/slow-mount",
        "--launcher-directory",           dir_ + "/bin", "--log-stderr"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const auto& program : allowed) {
      args.push_back("--allow-client");
      args.push_back(program);
    }
    const std::string log = dir_ + "/daemon.log";
    const pid_t pid = test::spawnWithStderrTo(args, log);
    if (pid < 0) return -1;
    daemons_.push_back(pid);
    const bool up = waitFor([&] {
      const int fd = connectTo(socketPath);
      if (fd < 0) return false;
      ::close(fd);
      return true;
    });
    return up ? pid : -1;
  }

  static int connectTo(const std::string& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  static HelperDeadline soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(60); }

  // One request from this process; none when the daemon closed without a reply.
  std::optional<nlohmann::json> exchange(const nlohmann::json& request, const std::string& socketPath = {}) const {
    const int fd = connectTo(socketPath.empty() ? socket_ : socketPath);
    if (fd < 0) throw std::runtime_error("cannot connect");
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    try {
      writeHelperFrame(fd, request, soon());
      return readHelperFrame(fd, soon());
    } catch (const HelperFrameError& error) {
      if (error.failure() == HelperFrameFailure::closed || error.failure() == HelperFrameFailure::truncated) {
        return std::nullopt;
      }
      throw;
    }
  }

  // Runs `body` in a forked child that has dropped to uid/gid (and the supplementary `groups`); its
  // text comes back. The child is this test program, so it is a client the daemon serves.
  static std::string runAs(uid_t uid, gid_t gid, const std::function<std::string()>& body,
                           const std::vector<gid_t>& groups = {}) {
    int fds[2];
    if (::pipe(fds) != 0) return "<pipe failed>";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::string out;
      if (::setgroups(groups.size(), groups.empty() ? nullptr : groups.data()) != 0 || ::setgid(gid) != 0 ||
          ::setuid(uid) != 0) {
        out = "<could not drop privileges>";
      } else {
        try {
          out = body();
        } catch (const std::exception& error) {
          out = std::string("<exception: ") + error.what() + ">";
        }
      }
      const char* data = out.data();
      std::size_t left = out.size();
      while (left > 0) {
        const ssize_t n = ::write(fds[1], data, left);
        if (n <= 0) break;
        data += n;
        left -= static_cast<std::size_t>(n);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
  }

  // The reply a client running as uid/gid gets; none when the connection closed without one.
  std::optional<nlohmann::json> exchangeAs(uid_t uid, gid_t gid, const nlohmann::json& request) const {
    const std::string text = runAs(uid, gid, [&]() -> std::string {
      const auto reply = exchange(request);
      return reply ? reply->dump() : "<no reply>";
    });
    if (text == "<no reply>") return std::nullopt;
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) throw std::runtime_error("client failed: " + text);
    return parsed;
  }

  // Sends raw bytes (and, when `endWriting`, closes the sending side); returns what came back
  // before the daemon closed the connection.
  std::string rawExchange(const std::string& bytes, bool endWriting) const {
    const int fd = connectTo(socket_);
    if (fd < 0) throw std::runtime_error("cannot connect");
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (endWriting) ::shutdown(fd, SHUT_WR);
    std::string received;
    char buffer[256];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 60'000) <= 0) {
        received += "<still open>";
        break;
      }
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return received;
  }

  static std::optional<MountEntry> mountAt(const std::string& path) {
    std::optional<MountEntry> found;
    for (auto& entry : MountTable::current()) {
      if (entry.mountPoint == path) found = entry;
    }
    return found;
  }

  static nlohmann::json mountRequest(const std::string& path, std::int64_t sizeInMB = 16, bool nobrowse = false) {
    return {{"operation", "mount"},
            {"request", {{"sizeInMB", sizeInMB}, {"mountPath", path}, {"volumeName", "Test"}, {"nobrowse", nobrowse}}}};
  }
  static nlohmann::json unmountRequest(const std::string& path) {
    return {{"operation", "unmount"}, {"mountPath", path}};
  }
  static nlohmann::json mountSuccess(const std::string& path) {
    return {{"mountedPath", path}, {"code", 0}, {"message", nullptr}};
  }
  static nlohmann::json mountFailure(int code, const std::string& message) {
    return {{"mountedPath", nullptr}, {"code", code}, {"message", message}};
  }
  static nlohmann::json codeReply(int code, const std::optional<std::string>& message) {
    return {{"code", code}, {"message", message ? nlohmann::json(*message) : nlohmann::json(nullptr)}};
  }

  // A folder owned by nobody, as a home of its own.
  std::string nobodyFolder(const std::string& name) const {
    const std::string path = dir_ + "/" + name;
    std::filesystem::create_directories(path);
    ::chown(path.c_str(), kNobody, kNogroup);
    return path;
  }

  std::string dir_;
  std::string socket_;
  std::string self_;
  pid_t daemon_ = -1;
  std::vector<pid_t> daemons_;
  // Paths outside the test folder that a test asks to mount (and expects refused).
  std::vector<std::string> outsidePaths_;
};

}  // namespace tolvane::test
