// The busy-volume prompt on a real pty, over a real tmpfs held by real processes (sleep with its
// working directory or an open file on the volume), listed by the real lsof and quit with a real
// SIGTERM. The test types the keys on the pty's master side.
#include "support/BuildPaths.h"
#include "support/Holder.h"
#include "support/PtySession.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFooter = "[q]uit all / [i]gnore / [c]ancel";

std::string line(const std::string& text) { return text + "\r\n"; }

// The probe's last line, read whole: a read can end inside it. A wrong mode shows after 5 s.
constexpr const char* kRestoredMode = "mode icanon echo\r\n";
std::string readToTheEnd(PtySession& probe) { return probe.readUntil(kRestoredMode, std::chrono::seconds(5)); }

class BusyPromptOnAPty : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    char pattern[] = "/tmp/tolvane-busy-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    mount_ = root_ / "Work";
    fs::create_directory(mount_);
    ASSERT_EQ(::mount("tolvane", mount_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0700"), 0)
        << std::strerror(errno);
    mounted_ = true;
    std::ofstream(notes()) << "kept open\n";
  }

  void TearDown() override {
    probe_.reset();
    holders_.clear();
    if (mounted_ && ::umount2(mount_.c_str(), 0) != 0) ::umount2(mount_.c_str(), MNT_DETACH);
    if (!root_.empty()) fs::remove_all(root_);
  }

  Holder& hold(bool openFile, bool ignoreTerm = false) {
    holders_.push_back(std::make_unique<Holder>(openFile ? notes() : mount_, openFile, ignoreTerm));
    return *holders_.back();
  }
  PtySession& startProbe() {
    probe_ = std::make_unique<PtySession>(
        std::vector<std::string>{::tolvane::test::busyPromptProbe(), mount_.string(), "Work"});
    return *probe_;
  }
  [[nodiscard]] fs::path notes() const { return mount_ / "notes.txt"; }

  fs::path root_;
  fs::path mount_;
  bool mounted_ = false;
  std::vector<std::unique_ptr<Holder>> holders_;
  std::unique_ptr<PtySession> probe_;
};

TEST_F(BusyPromptOnAPty, QuitEndsTheHoldersAndTheUnmountGoesOn) {
  Holder& inDirectory = hold(false);
  Holder& withFile = hold(true);
  PtySession& probe = startProbe();
  const std::string shown = probe.readUntil(kFooter);
  EXPECT_NE(shown.find(line("2 process(es) are using \u201CWork\u201D:")), std::string::npos) << shown;
  EXPECT_NE(shown.find(line("\u2022 sleep (" + std::to_string(inDirectory.pid()) + "):") +
                       line("    - Current directory in volume")),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find(line("\u2022 sleep (" + std::to_string(withFile.pid()) + "):") +
                       line("    - Opened file: " + notes().string())),
            std::string::npos)
      << shown;
  // Key by key: no Return needed, nothing echoed.
  EXPECT_EQ(probe.canonicalAndEcho(), 0u);
  ASSERT_TRUE(probe.type("q"));
  const std::string output = readToTheEnd(probe);
  EXPECT_EQ(probe.wait(), 0);
  EXPECT_EQ(inDirectory.endedBySignal(), SIGTERM);
  EXPECT_EQ(withFile.endedBySignal(), SIGTERM);
  EXPECT_NE(output.find(line("All files are now idle, proceeding to save the snapshot...")), std::string::npos)
      << output;
  EXPECT_NE(output.find(line("outcome clear") + line("mode icanon echo")), std::string::npos) << output;
  EXPECT_EQ(probe.canonicalAndEcho(), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST_F(BusyPromptOnAPty, AHolderDeafToQuitStaysListedInPlaceUntilCancelled) {
  Holder& obeying = hold(false);
  Holder& deaf = hold(true, true);
  PtySession& probe = startProbe();
  probe.readUntil(kFooter);
  ASSERT_TRUE(probe.type("q"));
  EXPECT_EQ(obeying.endedBySignal(), SIGTERM);
  // The first block was 6 lines (header, two holders of two lines each, footer); the cursor goes
  // up over it and the block of the one left takes its place.
  const std::string redrawn = "\x1b[6A\r\x1b[J" + line("1 process(es) are using \u201CWork\u201D:") +
                              line("\u2022 sleep (" + std::to_string(deaf.pid()) + "):") +
                              line("    - Opened file: " + notes().string()) + line(kFooter);
  const std::string shown = probe.readUntil(redrawn);
  EXPECT_NE(shown.find(redrawn), std::string::npos) << shown;
  EXPECT_TRUE(deaf.alive());
  ASSERT_TRUE(probe.type("c"));
  const std::string output = readToTheEnd(probe);
  EXPECT_EQ(probe.wait(), 0);
  EXPECT_NE(output.find(line("outcome cancelled") + line("mode icanon echo")), std::string::npos) << output;
  EXPECT_EQ(output.find("All files are now idle"), std::string::npos) << output;
  EXPECT_TRUE(deaf.alive());
  EXPECT_EQ(probe.canonicalAndEcho(), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST_F(BusyPromptOnAPty, IgnoreGoesOnAndLeavesTheHoldersAlone) {
  Holder& holder = hold(true);
  PtySession& probe = startProbe();
  const std::string shown = probe.readUntil(kFooter);
  EXPECT_NE(shown.find(line("1 process(es) are using \u201CWork\u201D:")), std::string::npos) << shown;
  ASSERT_TRUE(probe.type("I"));
  const std::string output = readToTheEnd(probe);
  EXPECT_EQ(probe.wait(), 0);
  EXPECT_NE(output.find(line("outcome clear") + line("mode icanon echo")), std::string::npos) << output;
  EXPECT_TRUE(holder.alive());
  EXPECT_EQ(probe.canonicalAndEcho(), static_cast<tcflag_t>(ICANON | ECHO));
}

}  // namespace
}  // namespace tolvane::test
