#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace tolvane::test {
namespace {

// The probe on the slave side of a fresh pty (its controlling terminal); the test holds the
// master and, to read the terminal's mode after the probe is gone, the slave too.
class PtyProbe {
 public:
  explicit PtyProbe(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TOLVANE_PROBE_PATH);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~PtyProbe() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(slave_);
    ::close(master_);
  }

  // Everything the probe wrote until `text` appears (or 10 s pass).
  std::string readUntil(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{master_, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      char buffer[1024];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      output_.append(buffer, static_cast<std::size_t>(got));
    }
    return output_;
  }
  void type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  // The probe's end; a probe still running after 10 s is killed (and the test fails on its status).
  int wait() {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::usleep(10000);
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  [[nodiscard]] tcflag_t localFlags() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now.c_lflag;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string output_;
};

TEST(TerminalPty, KeyByKeyInputReadsSingleKeysWithoutEchoAndRestores) {
  PtyProbe probe({"keys", "4"});
  probe.readUntil("ready");
  EXPECT_NE(probe.readUntil("ready").find("mode -icanon -echo"), std::string::npos);
  // No Enter: each key arrives alone; an arrow key arrives byte by byte.
  probe.type("q\x1b[");
  probe.type("A");
  const std::string output = probe.readUntil("mode icanon echo");
  EXPECT_EQ(probe.wait(), 0);
  EXPECT_NE(output.find("key 71\r\nkey 1b\r\nkey 5b\r\nkey 41\r\n"), std::string::npos) << output;
  // Nothing typed was echoed back.
  EXPECT_EQ(output.find("q"), std::string::npos) << output;
  EXPECT_TRUE(probe.localFlags() & ECHO);
  EXPECT_TRUE(probe.localFlags() & ICANON);
}

TEST(TerminalPty, CtrlCDuringKeyByKeyInputRestoresTheTerminal) {
  PtyProbe probe({"keys", "1"});
  probe.readUntil("ready");
  EXPECT_FALSE(probe.localFlags() & ECHO);
  probe.type("\x03");
  EXPECT_EQ(probe.wait(), 128 + SIGINT);
  EXPECT_TRUE(probe.localFlags() & ECHO);
  EXPECT_TRUE(probe.localFlags() & ICANON);
}

TEST(TerminalPty, SecretPromptReadsFromTheTerminalWithoutEcho) {
  PtyProbe probe({"secret"});
  probe.readUntil("Secret: ");
  EXPECT_FALSE(probe.localFlags() & ECHO);
  probe.type("hunter2\n");
  const std::string output = probe.readUntil("mode");
  EXPECT_EQ(probe.wait(), 0);
  EXPECT_EQ(output.find("hunter2"), std::string::npos) << output;
  EXPECT_NE(output.find("length 7"), std::string::npos) << output;
  EXPECT_NE(output.find("mode icanon echo"), std::string::npos) << output;
  EXPECT_TRUE(probe.localFlags() & ECHO);
}

TEST(TerminalPty, CtrlCAtTheSecretPromptRestoresEcho) {
  PtyProbe probe({"secret"});
  probe.readUntil("Secret: ");
  probe.type("hal");
  probe.type("\x03");
  EXPECT_EQ(probe.wait(), 128 + SIGINT);
  EXPECT_TRUE(probe.localFlags() & ECHO);
}

}  // namespace
}  // namespace tolvane::test
