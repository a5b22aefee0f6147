// What the built tool tells a user who may not use sudo when the helper is down, for each way it
// can be down: no socket, a socket nobody accepts on, a listener that never answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "support/BuildPaths.h"
#include "support/TempDir.h"
#include "support/ThrowawayUser.h"

namespace tolvane::test {
namespace {

// A Unix socket at `path` that anyone may connect to; listening or not.
int boundSocket(const std::string& path, bool listening) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  ::chmod(path.c_str(), 0666);
  if (listening && ::listen(fd, 8) != 0) return -1;
  return fd;
}

std::string shortHostName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string name = host;
  return name.substr(0, name.find('.'));
}

TEST(HelperDown, EachWayHasItsOwnTextAndTheStatusStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a user";
  TempDir root("h8-helper-down");
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  ThrowawayUser user("down", root / "home");
  ASSERT_TRUE(user.created()) << user.error();

  const std::string missing = (root / "missing.sock").string();
  const std::string stale = (root / "stale.sock").string();
  const std::string silent = (root / "silent.sock").string();
  // Bound and closed at once: the file stays, nothing accepts on it (a crashed helper).
  const int staleFd = boundSocket(stale, false);
  ASSERT_GE(staleFd, 0);
  ::close(staleFd);
  // Listening, never accepting: a connection is queued and never answered (a hung helper).
  const int silentFd = boundSocket(silent, true);
  ASSERT_GE(silentFd, 0);

  const std::string start = "Start it with `sudo systemctl start com.marbleth.tolvane.helper`.";
  const std::string journal = "see `journalctl -u com.marbleth.tolvane.helper`";
  const std::string sudoPart =
      " Without it, tolvane needs administrator privileges through sudo, and sudo refused: "
      "Sorry, user " +
      user.name() + " may not run sudo on " + shortHostName() + ".";
  struct Case {
    const char* what;
    std::string socket;
    std::string text;
  };
  const std::vector<Case> cases = {
      {.what = "no socket",
       .socket = missing,
       .text = "The Tolvane helper is installed but not running: its socket " + missing + " does not exist. " + start},
      {.what = "nobody accepts",
       .socket = stale,
       .text = "The Tolvane helper is installed but not running: nothing accepts connections on its socket " + stale +
               " (it has stopped or crashed; " + journal + "). " + start},
      {.what = "never answers",
       .socket = silent,
       .text = "The Tolvane helper is running but not answering: its socket " + silent +
               " gave no reply within 1s (it may "
               "be hung; " +
               journal + "). Restart it with `sudo systemctl restart com.marbleth.tolvane.helper`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto volume = user.home() / (std::string("V-") + std::to_string(&c - cases.data()));
    const auto run = user.run({::tolvane::test::toolProgram(), "create", volume.string(), "--size", "16MB"},
                              {{"TOLVANE_HELPER_SOCKET", c.socket}});
    EXPECT_EQ(run.status, 9) << run.err;
    EXPECT_NE(run.err.find(c.text + sudoPart), std::string::npos) << run.err;
    // Nothing claims that a password was asked for or that authentication failed.
    EXPECT_EQ(run.err.find("authentication failed"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("password"), std::string::npos) << run.err;
  }
  ::close(silentFd);
}

}  // namespace
}  // namespace tolvane::test
