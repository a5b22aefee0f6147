// The busy-volume prompt on a real pty, over a real tmpfs held by real processes (sleep with its
// working directory or an open file on the volume), listed by the real lsof and quit with a real
// SIGTERM. The test types the keys on the pty's master side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Tries the condition before looking at the clock, so it is tested at least once and a condition
// that already holds costs no sleep. Between tries it sleeps 10 ms; false means the limit passed.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    ::usleep(10000);
  }
  return true;
}

// A file that cannot be opened gives an empty string and no error, which lets hold() poll a /proc
// entry.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A holder: "sleep" with its working directory in the volume, or with a file of it open on
// descriptor 3 (its working directory elsewhere); optionally deaf to SIGTERM.
struct Holder {
  pid_t pid = -1;
  // Set once waitpid has collected the process. From then on the pid may belong to another
  // process, so it must not be signalled or waited for again.
  bool reaped = false;
  // Only meaningful once reaped is true.
  int status = 0;

  // Not a pure query: it also collects a child that has ended and stores its status. WNOHANG makes
  // waitpid return 0 while the child runs, so the call does not block.
  bool alive() {
    if (reaped) return false;
    if (::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    return !reaped;
  }
  // Ends with the signal that ended it, or 0 if it is still running after 10 s.
  int endedBySignal() {
    waitFor([this] { return !alive(); });
    // A normal exit gives 0 too, for instance when the child left with 126 because its setup
    // failed.
    return reaped && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
};

// A test calls hold() for its holders first and startProbe() after that, so the holders are in
// place when the probe looks for them. Then it alternates readUntil() and type(), and waitProbe()
// collects the exit code.
class BusyPromptOnAPty : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown still runs after a skip, so it relies on the members' initial values to find
    // nothing to undo.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/tolvane-busy-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    mount_ = root_ / "Work";
    fs::create_directory(mount_);
    ASSERT_EQ(::mount("tolvane", mount_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0700"), 0)
        << std::strerror(errno);
    mounted_ = true;
    // The temporary stream closes at the end of the statement, so the test process does not itself
    // hold a file open on the volume.
    std::ofstream(mount_ / "notes.txt") << "kept open\n";
  }

  // The order matters: holders and probe go first because they keep the tmpfs busy, and the folder
  // is removed only after the unmount.
  void TearDown() override {
    for (auto& holder : holders_) {
      if (!holder.alive()) continue;
      ::kill(holder.pid, SIGKILL);
      ::waitpid(holder.pid, nullptr, 0);
    }
    // The check also protects the kill below, since a pid of -1 would address every process the
    // caller may signal.
    if (probe_ > 0) {
      ::kill(probe_, SIGKILL);
      ::waitpid(probe_, nullptr, 0);
    }
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    // A plain unmount fails while something still uses the volume; MNT_DETACH then takes it out of
    // the tree at once.
    if (mounted_ && ::umount2(mount_.c_str(), 0) != 0) ::umount2(mount_.c_str(), MNT_DETACH);
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Returns a reference into holders_, which another push_back can invalidate by reallocating.
  // Tests that keep two references therefore reserve room for two beforehand.
  Holder& hold(bool openFile, bool ignoreTerm = false) {
    const std::string file = (mount_ / "notes.txt").string();
    const std::string dir = mount_.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // An ignored signal stays ignored across exec, so sleep itself becomes deaf to SIGTERM.
      if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);
      if (openFile) {
        // Leaves the volume as working directory, so that the open file is the only thing tying
        // this holder to it.
        if (::chdir("/") != 0) ::_exit(126);
        const int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0 || ::dup2(fd, 3) != 3) ::_exit(126);
        // If open already returned 3, dup2 changed nothing and closing it would drop the very
        // descriptor that holds the file.
        if (fd != 3) ::close(fd);
      } else if (::chdir(dir.c_str()) != 0) {
        ::_exit(126);
      }
      ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    holders_.push_back(Holder{pid});
    // Listed under its own name only once exec is done.
    EXPECT_TRUE(waitFor([pid] { return readText("/proc/" + std::to_string(pid) + "/comm") == "sleep\n"; }));
    return holders_.back();
  }

  void startProbe() {
    const std::string path = mount_.string();
    // forkpty makes the pty's slave side the child's standard streams and controlling terminal;
    // the test keeps the master.
    probe_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (probe_ == 0) {
      ::execl(TOLVANE_BUSY_PROBE_PATH, TOLVANE_BUSY_PROBE_PATH, path.c_str(), "Work", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Holding the slave open lets localFlags() read the terminal settings even after the probe has
    // ended. O_NOCTTY keeps it from becoming the test's own controlling terminal.
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }

  // Everything the probe wrote until `text` appears (or 15 s pass).
  std::string readUntil(const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    // output_ is never cleared, so text split over two reads is still found, but text seen earlier
    // matches at once.
    while (output_.find(text) == std::string::npos && Clock::now() < deadline) {
      pollfd entry{master_, POLLIN, 0};
      // The 100 ms timeout returns control to the loop so that a silent probe cannot outlast the
      // deadline.
      if (::poll(&entry, 1, 100) <= 0) continue;
      char buffer[1024];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      output_.append(buffer, static_cast<std::size_t>(got));
    }
    return output_;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  int waitProbe() {
    int status = 0;
    const bool ended = waitFor([&] { return ::waitpid(probe_, &status, WNOHANG) == probe_; });
    // probe_ keeps its value here, so TearDown still kills a probe that did not end in time.
    if (!ended) return -1;
    probe_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  [[nodiscard]] tcflag_t localFlags() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    // 0 means that neither line input nor echo is on; ICANON | ECHO is the normal state.
    return now.c_lflag & (ICANON | ECHO);
  }

  std::string line(const std::string& text) { return text + "\r\n"; }

  fs::path root_;
  fs::path mount_;
  bool mounted_ = false;
  std::vector<Holder> holders_;
  pid_t probe_ = -1;
  int master_ = -1;
  int slave_ = -1;
  std::string output_;
};

// The last line of the prompt, so finding it means the whole block has arrived.
constexpr const char* kFooter = "[q]uit all / [i]gnore / [c]ancel";

TEST_F(BusyPromptOnAPty, QuitEndsTheHoldersAndTheUnmountGoesOn) {
  holders_.reserve(2);
  Holder& inDirectory = hold(false);
  Holder& withFile = hold(true);
  startProbe();
  const std::string shown = readUntil(kFooter);
  EXPECT_NE(shown.find(line("2 process(es) are using \u201CWork\u201D:")), std::string::npos) << shown;
  EXPECT_NE(shown.find(line("\u2022 sleep (" + std::to_string(inDirectory.pid) + "):") +
                       line("    - Current directory in volume")),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find(line("\u2022 sleep (" + std::to_string(withFile.pid) + "):") +
                       line("    - Opened file: " + (mount_ / "notes.txt").string())),
            std::string::npos)
      << shown;
  // Key by key: no Return needed, nothing echoed.
  EXPECT_EQ(localFlags(), 0u);
  type("q");
  const std::string output = readUntil("mode");
  EXPECT_EQ(waitProbe(), 0);
  EXPECT_EQ(inDirectory.endedBySignal(), SIGTERM);
  EXPECT_EQ(withFile.endedBySignal(), SIGTERM);
  EXPECT_NE(output.find(line("All files are now idle, proceeding to save the snapshot...")), std::string::npos)
      << output;
  EXPECT_NE(output.find(line("outcome clear") + line("mode icanon echo")), std::string::npos) << output;
  EXPECT_EQ(localFlags(), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST_F(BusyPromptOnAPty, AHolderDeafToQuitStaysListedInPlaceUntilCancelled) {
  holders_.reserve(2);
  Holder& obeying = hold(false);
  Holder& deaf = hold(true, true);
  startProbe();
  readUntil(kFooter);
  type("q");
  EXPECT_EQ(obeying.endedBySignal(), SIGTERM);
  // The first block was 6 lines (header, two holders of two lines each, footer); the cursor goes
  // up over it and the block of the one left takes its place.
  const std::string redrawn = "\x1b[6A\r\x1b[J" + line("1 process(es) are using \u201CWork\u201D:") +
                              line("\u2022 sleep (" + std::to_string(deaf.pid) + "):") +
                              line("    - Opened file: " + (mount_ / "notes.txt").string()) + line(kFooter);
  const std::string shown = readUntil(redrawn);
  EXPECT_NE(shown.find(redrawn), std::string::npos) << shown;
  EXPECT_TRUE(deaf.alive());
  type("c");
  const std::string output = readUntil("mode");
  EXPECT_EQ(waitProbe(), 0);
  EXPECT_NE(output.find(line("outcome cancelled") + line("mode icanon echo")), std::string::npos) << output;
  EXPECT_EQ(output.find("All files are now idle"), std::string::npos) << output;
  EXPECT_TRUE(deaf.alive());
  EXPECT_EQ(localFlags(), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST_F(BusyPromptOnAPty, IgnoreGoesOnAndLeavesTheHoldersAlone) {
  Holder& holder = hold(true);
  startProbe();
  const std::string shown = readUntil(kFooter);
  EXPECT_NE(shown.find(line("1 process(es) are using \u201CWork\u201D:")), std::string::npos) << shown;
  // The capital letter must work like the small one in the footer.
  type("I");
  const std::string output = readUntil("mode");
  EXPECT_EQ(waitProbe(), 0);
  EXPECT_NE(output.find(line("outcome clear") + line("mode icanon echo")), std::string::npos) << output;
  EXPECT_TRUE(holder.alive());
  EXPECT_EQ(localFlags(), static_cast<tcflag_t>(ICANON | ECHO));
}

}  // namespace
}  // namespace tolvane::test
