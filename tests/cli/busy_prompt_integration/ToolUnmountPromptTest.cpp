// The built tool's unmount on a terminal while real processes hold the volume: the prompt is the
// one the tool wires (standard input, lsof, SIGTERM), and its answer decides the unmount.
#include "core/rclone/RCloneRunner.h"
#include "support/BuildPaths.h"
#include "support/Holder.h"
#include "support/ProcessRun.h"
#include "support/PtySession.h"

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/vfs.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

// The prompt's closing line. Once it has arrived, the list of holders above it has arrived too,
// and a key can be typed.
constexpr const char* kPromptFooter = "[q]uit all / [i]gnore / [c]ancel";

// Asks for the file system type at the path as it is now, so the same folder answers true under a
// mounted volume. A failed statfs counts as false, so TearDown's loop ends at once if SetUp
// stopped before the folder existed.
bool isTmpfs(const fs::path& path) {
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

// A file that cannot be opened reads as empty text, so the comparison fails with a plain message
// instead of an exception.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every test starts with a volume the tool itself made over a folder on disk. The notes file says
// one thing on disk and another in memory, so its text after an unmount tells whether the volume
// was saved.
class ToolUnmountPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    if (!RCloneRunner::defaultExecutable()) GTEST_SKIP() << "needs rclone";
    char pattern[] = "/tmp/tolvane-busy-tool-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = root_ / "Busy";
    fs::create_directories(folder_);
    fs::create_directories(root_ / "home");
    // Written to disk, before the volume covers the folder.
    std::ofstream(folder_ / "notes.txt") << "before\n";
    const auto run =
        runProcess({::tolvane::test::toolProgram(), "create", folder_.string(), "--size", "16MB"}, environment());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(isTmpfs(folder_));
    // Reaches the tmpfs alone, which the assertion above makes sure of; the file on disk stays as
    // it was until a save.
    std::ofstream(folder_ / "notes.txt") << "written in memory\n";
  }

  // Runs after a skip or a failed SetUp as well, so each step copes with members that were never
  // set.
  void TearDown() override {
    tool_.reset();
    holder_.reset();
    // MNT_DETACH works even while the volume is in use, and the repeats take off mounts stacked on
    // the folder. The mount has to go before remove_all, which cannot remove a mount point.
    for (int i = 0; i < 4 && isTmpfs(folder_); ++i) ::umount2(folder_.c_str(), MNT_DETACH);
    if (!root_.empty()) fs::remove_all(root_);
  }

  // The create in SetUp and the later unmount both get this map. With another data directory the
  // unmount would not be working on the same set-up.
  [[nodiscard]] std::map<std::string, std::string> environment() const {
    return {{"HOME", (root_ / "home").string()},
            {"PATH", "/usr/bin:/bin"},
            {"XDG_CONFIG_HOME", (root_ / "home" / ".config").string()},
            {"TOLVANE_APP_SUPPORT_DIR", (root_ / "data").string()},
            // No helper daemon of the machine takes part: the privileged route is sudo (root here).
            {"TOLVANE_HELPER_SOCKET", (root_ / "no-helper.sock").string()},
            {"CLI_TESTING", "1"}};
  }
  // The extra arguments follow the volume's name. The session belongs to the fixture, so the
  // reference holds until the next call or TearDown.
  PtySession& unmountOnTerminal(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{::tolvane::test::toolProgram(), "unmount", "Busy"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    tool_ = std::make_unique<PtySession>(argv, environment());
    return *tool_;
  }

  // Empty until mkdtemp has succeeded, which is how TearDown knows whether there is anything to
  // remove.
  fs::path root_;
  fs::path folder_;
  std::unique_ptr<Holder> holder_;
  std::unique_ptr<PtySession> tool_;
};

TEST_F(ToolUnmountPrompt, CancelLeavesTheVolumeMountedAndSaysSo) {
  holder_ = std::make_unique<Holder>(folder_, false);
  PtySession& tool = unmountOnTerminal();
  const std::string shown = tool.readUntil(kPromptFooter);
  EXPECT_NE(shown.find("1 process(es) are using \u201CBusy\u201D:\r\n\u2022 sleep (" + std::to_string(holder_->pid()) +
                       "):\r\n    - Current directory in volume\r\n"),
            std::string::npos)
      << shown;
  // While the prompt waits, neither line editing nor echo is on, so a single key is enough.
  EXPECT_EQ(tool.canonicalAndEcho(), 0u);
  ASSERT_TRUE(tool.type("c"));
  // A cancelled unmount is a failure to the caller: status 1, where a finished one gives 0.
  EXPECT_EQ(tool.wait(), 1);
  const std::string output = tool.readUntil("still mounted");
  EXPECT_NE(output.find("tolvane: Unmount cancelled; \"Busy\" is still mounted."), std::string::npos) << output;
  EXPECT_TRUE(isTmpfs(folder_));
  EXPECT_TRUE(holder_->alive());
  EXPECT_EQ(tool.canonicalAndEcho(), static_cast<tcflag_t>(ICANON | ECHO));
}

// Here the holder has a file open, where the cancel test uses a working directory. The signal is
// checked first, then the save and the unmount.
TEST_F(ToolUnmountPrompt, QuitEndsTheHolderThenSavesAndUnmounts) {
  holder_ = std::make_unique<Holder>(folder_ / "notes.txt", true);
  PtySession& tool = unmountOnTerminal();
  tool.readUntil(kPromptFooter);
  ASSERT_TRUE(tool.type("q"));
  EXPECT_EQ(holder_->endedBySignal(), SIGTERM);
  EXPECT_EQ(tool.wait(), 0);
  const std::string output = tool.readUntil("Unmounted \"Busy\" (saved)");
  EXPECT_NE(output.find("All files are now idle, proceeding to save the snapshot..."), std::string::npos) << output;
  EXPECT_NE(output.find("Unmounted \"Busy\" (saved)"), std::string::npos) << output;
  EXPECT_FALSE(isTmpfs(folder_));
  // With the volume gone this reads the disk copy, which said "before" until the save replaced it.
  EXPECT_EQ(readText(folder_ / "notes.txt"), "written in memory\n");
  EXPECT_EQ(tool.canonicalAndEcho(), static_cast<tcflag_t>(ICANON | ECHO));
}

// Nothing is typed here, so a prompt would leave the tool waiting for a key instead of ending with
// 0.
TEST_F(ToolUnmountPrompt, ForceAsksNothingOnATerminalAndStillSaves) {
  holder_ = std::make_unique<Holder>(folder_, false);
  PtySession& tool = unmountOnTerminal({"--force"});
  EXPECT_EQ(tool.wait(), 0);
  const std::string output = tool.readUntil("Unmounted \"Busy\"");
  EXPECT_EQ(output.find("process(es)"), std::string::npos) << output;
  EXPECT_EQ(output.find("All files are now idle"), std::string::npos) << output;
  EXPECT_NE(output.find("Unmounted \"Busy\" (saved)"), std::string::npos) << output;
  // The holder kept its place in the detached volume; the folder has the saved content.
  EXPECT_TRUE(holder_->alive());
  EXPECT_FALSE(isTmpfs(folder_));
  EXPECT_EQ(readText(folder_ / "notes.txt"), "written in memory\n");
}

}  // namespace
}  // namespace tolvane::test
