// The real app binary, offscreen: a SIGTERM goes through the quit gate and the process exits 0.
#include "support/BuildPaths.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;

// Whether `pid` has a handler installed for `signalNumber` (the SigCgt mask of /proc/<pid>/status).
bool catches(pid_t pid, int signalNumber) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (signalNumber - 1)) & 1ULL;
  }
  return false;
}

// The exit status after waiting at most `limit`; -1 when it is still running (then killed).
int waitForExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

class AppBinaryTest : public ::testing::TestWithParam<int> {
 protected:
  pid_t launch() {
    const std::string binary = std::string(::tolvane::test::binaryDir()) + "/src/app/Tolvane";
    const std::string data = (home_.path() / "data").string();
    const std::string config = (home_.path() / "config").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::setenv("TOLVANE_APP_SUPPORT_DIR", data.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      ::setenv("HOME", home_.path().c_str(), 1);
      ::setenv("TOLVANE_UI_TESTING", "1", 1);
      // No system bus here: the shutdown lock is off (one log line), which is what this run shows.
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tolvane-test-bus", 1);
      ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }

  test::TempDir home_{"app-binary"};
};

TEST_P(AppBinaryTest, ATerminationSignalEndsTheAppThroughItsQuitGateWithCodeZero) {
  const int signalNumber = GetParam();
  const pid_t pid = launch();
  ASSERT_GT(pid, 0);
  // Until its handlers are in, a signal would end it the default way.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!catches(pid, signalNumber) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(catches(pid, signalNumber)) << "the app never installed its signal handler";

  ASSERT_EQ(::kill(pid, signalNumber), 0);
  const int status = waitForExit(pid, 20s);
  ASSERT_NE(status, -1) << "the app did not end";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, AppBinaryTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

}  // namespace
}  // namespace tolvane::app
