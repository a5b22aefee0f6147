// The built tool's mount killed (SIGKILL) at many moments of its restore: the tool alone (its
// rclone goes on by itself) or the tool with every child, the half-filled tmpfs left in place or
// gone (RAM lost). The next mount and unmount, as a user would run them, leave the volume, the
// snapshot and the folder whole every time, with what was written into the half-filled volume kept.
#include "ToolRun.h"
#include "core/rclone/RCloneRunner.h"
#include "platform/ProcFs.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Relative path -> "dir" or "<size>:<hash>", leaving out what a volume holds that is never content.
using Digest = std::map<std::string, std::string>;

Digest digestOf(const fs::path& root) {
  Digest digest;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = it->path().lexically_relative(root);
    const std::string top = relative.begin()->string();
    if (top == ".fseventsd") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      digest[relative.string()] = "dir";
      continue;
    }
    const std::string content = readFile(it->path());
    digest[relative.string()] =
        std::to_string(content.size()) + ":" + std::to_string(std::hash<std::string>{}(content));
  }
  return digest;
}

// Content that differs at every position, so a cut-off or zero-filled file never passes as whole.
std::string pattern(std::size_t seed, std::size_t bytes) {
  std::string content(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>('!' + (seed * 13 + i * 7 + i / 4096) % 90);
  return content;
}

std::string unescapedMountField(const std::string& field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      path += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

std::vector<std::string> mountsAt(const std::string& prefix) {
  std::vector<std::string> found;
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mountinfo, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    fields >> id >> parent >> device >> root >> mountPoint;
    const std::string path = unescapedMountField(mountPoint);
    if (path == prefix || path.rfind(prefix + "/", 0) == 0) found.push_back(path);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return found;
}

std::uint64_t bytesBelow(const fs::path& root) {
  std::uint64_t total = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored)) total += it->file_size(ignored);
  }
  return total;
}

// Every live process whose argument vector mentions `text` somewhere.
std::vector<pid_t> processesMentioning(const std::string& text) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    const auto arguments = platform::readCommandLine(pid);
    const auto stat = platform::readProcessStat(pid);
    if (!arguments || (stat && stat->state == 'Z')) continue;
    for (const auto& argument : *arguments) {
      if (argument.find(text) != std::string::npos) {
        pids.push_back(pid);
        break;
      }
    }
  }
  return pids;
}

// `pid` and every process below it.
std::vector<pid_t> processTree(pid_t pid) {
  std::vector<pid_t> tree{pid};
  for (std::size_t next = 0; next < tree.size(); ++next) {
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto stat = platform::readProcessStat(std::stoi(name));
      if (stat && stat->parent == tree[next]) tree.push_back(std::stoi(name));
    }
  }
  return tree;
}

class RestoreKill : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    if (!RCloneRunner::defaultExecutable()) GTEST_SKIP() << "needs rclone";
    char pattern[] = "/tmp/h3-restore-kill-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home");
    folder_ = root_ / "Work";
  }

  void TearDown() override {
    if (root_.empty()) return;
    for (const pid_t pid : processesMentioning(root_.string())) ::kill(pid, SIGKILL);
    for (const std::string& path : mountsAt(root_.string())) ::umount2(path.c_str(), MNT_DETACH);
    EXPECT_TRUE(mountsAt(root_.string()).empty());
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::map<std::string, std::string> environment() const {
    return {{"HOME", (root_ / "home").string()},
            {"PATH", "/usr/bin:/bin"},
            {"XDG_CONFIG_HOME", (root_ / "home" / ".config").string()},
            {"TOLVANE_APP_SUPPORT_DIR", (root_ / "data").string()},
            {"TOLVANE_HELPER_SOCKET", (root_ / "no-helper.sock").string()},
            {"CLI_TESTING", "1"}};
  }

  ProcessOutput tool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), ::tolvane::test::toolProgram());
    return runProcess(arguments, environment(), root_);
  }

  [[nodiscard]] fs::path container() const {
    for (const auto& entry : fs::directory_iterator(root_ / "data" / "sync")) {
      if (entry.path().extension() == ".noindex") return entry.path();
    }
    return {};
  }

  [[nodiscard]] bool mounted() const { return !mountsAt(folder_.string()).empty() &&
                                              mountsAt(folder_.string()).back() == folder_.string(); }

  // About 12 MiB in 100 files over three levels, restored at 10 MiB/s: a fill of a second or so.
  // A volume "Kill" over it, saved and unmounted: folder and snapshot hold the tree.
  void savedVolume() {
    for (std::size_t i = 0; i < 100; ++i) {
      const std::size_t bytes = i % 10 == 0 ? 1024 * 1024 : 24 * 1024 + i * 97;
      const fs::path file = folder_ / ("d" + std::to_string(i % 3)) / ("e" + std::to_string(i % 5)) /
                            ("f" + std::to_string(i) + ".bin");
      writeFile(file, pattern(i, bytes));
      total_ += bytes;
    }
    fs::create_directories(folder_ / "empty");
    expected_ = digestOf(folder_);
    const ProcessOutput created = tool({"create", folder_.string(), "--size", "128MB", "--name", "Kill"});
    ASSERT_EQ(created.status, 0) << created.err;
    const ProcessOutput first = tool({"unmount", folder_.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    snapshot_ = container() / "snapshot";
    ASSERT_EQ(digestOf(snapshot_), expected_);
  }

  fs::path root_;
  fs::path folder_;
  fs::path snapshot_;
  std::uint64_t total_ = 0;
  Digest expected_;
};

struct Moment {
  std::string name;
  // Whether the kill is due, given the container and the bytes in the volume so far.
  std::function<bool(const fs::path& container, bool mounted, std::uint64_t bytes, std::uint64_t total)> due;
};

TEST_F(RestoreKill, AMountKilledAnywhereInItsRestoreNeverCostsTheSnapshotOrTheFolderAFile) {
  savedVolume();
  if (HasFatalFailure()) return;
  const std::uint64_t total = total_;
  Digest& expected = expected_;
  const fs::path snapshot = snapshot_;

  const auto atFraction = [](double fraction) {
    return [fraction](const fs::path&, bool isMounted, std::uint64_t bytes, std::uint64_t all) {
      return isMounted && static_cast<double>(bytes) >= fraction * static_cast<double>(all);
    };
  };
  const std::vector<Moment> moments = {
      {.name = "fill marked",
       .due = [](const fs::path& c, bool, std::uint64_t, std::uint64_t) {
         return fs::exists(c / "fill-pending.json");
       }},
      {.name = "tmpfs mounted",
       .due = [](const fs::path&, bool isMounted, std::uint64_t, std::uint64_t) { return isMounted; }},
      {.name = "a fifth filled", .due = atFraction(0.2)},
      {.name = "half filled", .due = atFraction(0.5)},
      {.name = "four fifths filled", .due = atFraction(0.8)},
      {.name = "all bytes in", .due = atFraction(1.0)},
  };

  int kills = 0;
  int incomplete = 0;
  int written = 0;
  // Two runs per moment; over the twelve, each way of killing meets each fate of the tmpfs three
  // times, at moments spread over the restore.
  for (std::size_t m = 0; m < moments.size(); ++m) {
    const Moment& moment = moments[m];
    for (std::size_t run = 0; run < 2; ++run) {
      const std::size_t combination = (2 * m + run) % 4;
      const bool withChildren = (combination & 1) != 0;
      {
        const bool tmpfsSurvives = (combination & 2) == 0;
        SCOPED_TRACE(moment.name + (withChildren ? ", tool and children killed" : ", tool alone killed") +
                     (tmpfsSurvives ? ", tmpfs left" : ", tmpfs gone"));
        auto environment = this->environment();
        environment["RCLONE_BWLIMIT"] = "10M";
        InteractiveTool mount({::tolvane::test::toolProgram(), "mount", folder_.string()}, environment, root_);
        ASSERT_GT(mount.pid(), 0);
        const fs::path where = container();
        bool killed = false;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
          int status = 0;
          if (::waitpid(mount.pid(), &status, WNOHANG) == mount.pid()) break;
          const bool isMounted = mounted();
          if (moment.due(where, isMounted, isMounted ? bytesBelow(folder_) : 0, total)) {
            const auto victims = withChildren ? processTree(mount.pid()) : std::vector<pid_t>{mount.pid()};
            for (const pid_t pid : victims) ::kill(pid, SIGKILL);
            killed = true;
            break;
          }
          std::this_thread::sleep_for(1ms);
        }
        mount.wait();
        kills += killed ? 1 : 0;
        if (fs::exists(where / "fill-pending.json")) ++incomplete;

        if (mounted()) {
          if (tmpfsSurvives) {
            // The user writes into the half-filled volume before mounting again.
            const std::string name = "meanwhile-" + std::to_string(++written) + ".txt";
            writeFile(folder_ / name, "written while half filled");
            expected[name] = digestOf(folder_)[name];
          } else {
            ASSERT_EQ(::umount2(folder_.c_str(), MNT_DETACH), 0);
          }
        }

        const ProcessOutput again = tool({"mount", folder_.string()});
        // A mount that got as far as recording itself before the kill (or was not killed at all)
        // ended, for the next one, without an unmount of ours: it mounts and warns of that.
        ASSERT_TRUE(again.status == 0 ||
                    again.err.find("was unmounted while Tolvane was not running") != std::string::npos)
            << again.err;
        ASSERT_TRUE(mounted());
        EXPECT_EQ(digestOf(folder_), expected) << "the volume after mounting again";
        EXPECT_FALSE(fs::exists(where / "fill-pending.json"));

        const ProcessOutput unmounted = tool({"unmount", folder_.string()});
        ASSERT_EQ(unmounted.status, 0) << unmounted.err;
        EXPECT_EQ(unmounted.out, "Unmounted \"Kill\" (saved)\n");
        ASSERT_FALSE(mounted());
        EXPECT_EQ(digestOf(folder_), expected) << "the folder";
        EXPECT_EQ(digestOf(snapshot), expected) << "the snapshot";
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  // Only the last moment may come too late; most kills cut a fill off.
  EXPECT_GE(kills, 10);
  EXPECT_GE(incomplete, 6);
}

// A skip-save unmount of a volume whose restore was cut off: the saved copy stays as it is, the tool
// says so, and the folder holds that saved copy with no marker left, so what the user then writes
// into the plain folder (a changed file, a new one) is what the next mount takes.
TEST_F(RestoreKill, ASkipSaveUnmountOfAHalfRestoredVolumeLeavesTheSavedCopyAndSaysSo) {
  savedVolume();
  if (HasFatalFailure()) return;
  auto environment = this->environment();
  environment["RCLONE_BWLIMIT"] = "10M";
  {
    InteractiveTool mount({::tolvane::test::toolProgram(), "mount", folder_.string()}, environment, root_);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline && !(mounted() && bytesBelow(folder_) >= total_ / 2)) {
      std::this_thread::sleep_for(1ms);
    }
    for (const pid_t pid : processTree(mount.pid())) ::kill(pid, SIGKILL);
    mount.wait();
  }
  ASSERT_TRUE(mounted());
  ASSERT_TRUE(fs::exists(container() / "fill-pending.json"));
  ASSERT_NE(digestOf(folder_), expected_) << "the kill came after the fill";

  const ProcessOutput skipped = tool({"unmount", folder_.string(), "--skip-save"});
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_EQ(skipped.out,
            "Unmounted \"Kill\" (not saved: its restore had not completed, so the saved copy was left as it is)\n");
  EXPECT_FALSE(mounted());
  EXPECT_EQ(digestOf(snapshot_), expected_);
  EXPECT_EQ(digestOf(folder_), expected_);
  for (const char* marker : {"fill-pending.json", "restore-pending.json", "save-pending.json"}) {
    EXPECT_FALSE(fs::exists(container() / marker)) << marker;
  }

  writeFile(folder_ / "d0" / "e0" / "f0.bin", "changed in the folder");
  writeFile(folder_ / "new.txt", "new in the folder");
  const Digest edited = digestOf(folder_);
  const ProcessOutput again = tool({"mount", folder_.string()});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(digestOf(folder_), edited);
  const ProcessOutput unmounted = tool({"unmount", folder_.string()});
  EXPECT_EQ(unmounted.status, 0) << unmounted.err;
  EXPECT_EQ(digestOf(snapshot_), edited);
  EXPECT_EQ(digestOf(folder_), edited);
}

}  // namespace
}  // namespace tolvane::test
