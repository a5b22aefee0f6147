// A save of large files killed at several moments, by killing rclone and by killing the whole
// process that runs the save: the next mount restores only whole files, old or new, and nothing
// that was saved before is lost.
#include "util/OperationCancelled.h"
#include "WorkflowsRealFixture.h"
#include "platform/ProcFs.h"
#include "support/ChangingFileWriters.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::TmpfsMounts;
using test::Tree;
using test::treeOf;
using test::writeFile;
using test::writeTree;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1 << 20;

// Content that differs at every position, so a cut-off or zero-filled file never passes as whole.
std::string pattern(char seed, std::size_t bytes) {
  std::string content(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>(seed + (i * 7 + i / 4096) % 61);
  return content;
}

const Tree& oldVersion() {
  static const Tree tree{{"big1.bin", pattern('A', 8 * kMiB)}, {"big2.bin", pattern('B', 4 * kMiB)},
                         {"big3.bin", pattern('C', 4 * kMiB)},  {"small.txt", "version 1"},
                         {"dir/", ""},                           {"dir/keep.txt", "kept"}};
  return tree;
}
// big1 replaced by a larger file, big2 deleted, big3 unchanged, new.bin added, small.txt changed.
const Tree& newVersion() {
  static const Tree tree{{"big1.bin", pattern('a', 12 * kMiB)}, {"big3.bin", pattern('C', 4 * kMiB)},
                         {"new.bin", pattern('N', 8 * kMiB)},  {"small.txt", "version 2"},
                         {"dir/", ""},                           {"dir/keep.txt", "kept"}};
  return tree;
}

// Size and hash per file: what the assertions compare (and print) instead of megabytes of bytes.
std::map<std::string, std::string> digest(const Tree& tree) {
  std::map<std::string, std::string> digests;
  for (const auto& [name, content] : tree) {
    digests[name] = std::to_string(content.size()) + ":" + std::to_string(std::hash<std::string>{}(content));
  }
  return digests;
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

std::uint64_t totalBytes(const Tree& tree) {
  std::uint64_t total = 0;
  for (const auto& entry : tree) total += entry.second.size();
  return total;
}

// Processes whose argument vector holds `argument` (the rclone runs of this test name its paths).
std::vector<pid_t> processesNaming(const std::string& argument) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto arguments = platform::readCommandLine(pid);
    if (!arguments) continue;
    const auto stat = platform::readProcessStat(pid);
    if (stat && stat->state == 'Z') continue;
    if (std::find(arguments->begin(), arguments->end(), argument) != arguments->end()) pids.push_back(pid);
  }
  return pids;
}

// Sets an rclone option through its environment for as long as it lives: the bandwidth limit makes
// the save last about a second, long enough to be killed in the middle.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnvironment() { ::unsetenv(name_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
};
constexpr const char* kBandwidthLimit = "16M";

class SaveKill : public test::WorkflowsReal {
 protected:
  // The folder and the snapshot hold the old version, the mounted volume the new one.
  void prepare() {
    mounts_.unmountIfMounted(mountPath_);
    fs::remove_all(container_);
    fs::remove_all(mountPath_);
    writeTree(mountPath_, oldVersion());
    remountWorkflow().execute(volume(), mountAction(), unmountAction());
    ASSERT_EQ(digest(treeOf(snapshot_)), digest(oldVersion()));
    fs::remove(mountPath_ / "big2.bin");
    for (const auto& [name, content] : newVersion()) {
      if (!name.ends_with("/")) writeFile(mountPath_ / name, content);
    }
    ASSERT_EQ(digest(treeOf(mountPath_)), digest(newVersion()));
    (void)verbs();
  }

  [[nodiscard]] std::string backupDir() const { return SnapshotJournal(snapshot_).backupDir().string(); }
  // Bytes of the new version written into the snapshot so far (replaced files wait in the journal).
  [[nodiscard]] std::uint64_t newBytesSaved() const {
    const auto present = bytesBelow(snapshot_) + bytesBelow(SnapshotJournal(snapshot_).journalDir());
    const auto before = totalBytes(oldVersion());
    return present > before ? present - before : 0;
  }

  // The machine lost the volume; the next mount restores what was saved.
  Tree nextMount() {
    mounts_.unmountIfMounted(mountPath_);
    remountWorkflow().execute(volume(), mountAction(), unmountAction());
    auto restored = treeOf(mountPath_);
    EXPECT_TRUE(processesNaming(backupDir()).empty()) << "a transfer into the snapshot is still running";
    mounts_.unmount(mountPath_);
    return restored;
  }

  // Every restored file is a whole old or new version, and nothing both versions have is missing.
  static void expectWholeVersions(const Tree& restored) {
    const auto got = digest(restored);
    const auto old = digest(oldVersion());
    const auto fresh = digest(newVersion());
    for (const auto& [name, value] : got) {
      const bool isOld = old.contains(name) && old.at(name) == value;
      const bool isNew = fresh.contains(name) && fresh.at(name) == value;
      EXPECT_TRUE(isOld || isNew) << name << " is neither version: " << value;
    }
    for (const auto& [name, value] : old) {
      if (fresh.contains(name)) {
        EXPECT_TRUE(got.contains(name)) << name << " was lost";
      }
    }
  }
};

TEST_F(SaveKill, KillingRcloneAtAnyMomentOfTheSaveLeavesTheOldSnapshotWhole) {
  int kills = 0;
  for (const std::uint64_t killAfter : {std::uint64_t{0}, 2 * kMiB, 10 * kMiB, 18 * kMiB}) {
    SCOPED_TRACE("killed after " + std::to_string(killAfter) + " bytes");
    prepare();
    std::atomic<bool> done = false;
    std::atomic<bool> killed = false;
    std::thread killer([&] {
      while (!done) {
        const auto pids = processesNaming(backupDir());
        if (!pids.empty() && newBytesSaved() >= killAfter) {
          for (const pid_t pid : pids) ::kill(pid, SIGKILL);
          killed = true;
          return;
        }
        std::this_thread::sleep_for(1ms);
      }
    });
    bool failed = false;
    {
      const ScopedEnvironment limit("RCLONE_BWLIMIT", kBandwidthLimit);
      try {
        saveWorkflow().execute(volume(), unmountAction());
      } catch (const SyncError&) {
        failed = true;
      }
    }
    done = true;
    killer.join();
    ASSERT_EQ(failed, killed.load()) << "a kill must fail the save, and only a kill";
    if (!failed) {
      // rclone finished before the kill came: the new version is saved.
      EXPECT_EQ(digest(treeOf(snapshot_)), digest(newVersion()));
      continue;
    }
    ++kills;
    // The failed save rolled the snapshot back at once.
    EXPECT_EQ(digest(treeOf(snapshot_)), digest(oldVersion()));
    EXPECT_FALSE(fs::exists(SnapshotJournal(snapshot_).journalDir()));
    EXPECT_EQ(marker(SyncContainerLayout::kSavePendingFile), "failed");
    const auto restored = nextMount();
    expectWholeVersions(restored);
    EXPECT_EQ(digest(restored), digest(oldVersion()));
  }
  // Only the last moment may come too late.
  EXPECT_GE(kills, 3);
}

class WholeProcessKill : public SaveKill {
 protected:
  // Runs the save in a child process and kills that process (not rclone) once `due` says so.
  // Returns whether the child was killed before it finished.
  bool saveKilledWhen(const std::function<bool()>& due) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("RCLONE_BWLIMIT", kBandwidthLimit, 1);
      int status = 0;
      try {
        saveWorkflow().execute(volume(), [](const Volume& v) {
          if (::umount2(v.mountPath().c_str(), 0) != 0) throw std::runtime_error("umount failed");
        });
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) return false;
      if (due()) break;
      std::this_thread::sleep_for(1ms);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status);
  }

  // An rclone left behind by the killed process that is not writing into the snapshot (the copy
  // back into the folder) ends on its own at its next output line; waits for that.
  // The bound is generous: on a loaded machine the stray may be starved for seconds. Its absence
  // must hold over several looks: a process that has just been started can miss one look (its
  // argument vector reads empty while it is still being set up).
  void awaitStrays(const std::string& argument) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    int emptyLooks = 0;
    while (emptyLooks < 5 && std::chrono::steady_clock::now() < deadline) {
      emptyLooks = processesNaming(argument).empty() ? emptyLooks + 1 : 0;
      std::this_thread::sleep_for(10ms);
    }
    for (const pid_t pid : processesNaming(argument)) {
      const auto stat = platform::readProcessStat(pid);
      ADD_FAILURE() << "rclone " << pid << " outlived the process that started it (state "
                    << (stat ? std::string(1, stat->state) : std::string("?")) << ")";
      ::kill(pid, SIGKILL);
    }
  }
};

TEST_F(WholeProcessKill, DuringTheUploadTheNextMountStopsTheStrayTransferAndRollsBack) {
  int kills = 0;
  for (const std::uint64_t killAfter : {std::uint64_t{0}, 6 * kMiB, 15 * kMiB}) {
    SCOPED_TRACE("killed after " + std::to_string(killAfter) + " bytes");
    prepare();
    const bool killed =
        saveKilledWhen([&] { return !processesNaming(backupDir()).empty() && newBytesSaved() >= killAfter; });
    if (!killed) {
      EXPECT_EQ(digest(treeOf(snapshot_)), digest(newVersion()));
      continue;
    }
    ++kills;
    EXPECT_EQ(marker(SyncContainerLayout::kSavePendingFile), "present");
    EXPECT_EQ(marker(SyncContainerLayout::kRestorePendingFile), "present");
    const auto restored = nextMount();
    expectWholeVersions(restored);
    EXPECT_EQ(digest(restored), digest(oldVersion()));
    EXPECT_EQ(digest(treeOf(snapshot_)), digest(oldVersion()));
  }
  EXPECT_GE(kills, 2);
}

TEST_F(WholeProcessKill, DuringTheCopyBackTheNextMountRestoresTheSavedVersion) {
  int kills = 0;
  for (const auto delay : {0ms, 300ms}) {
    SCOPED_TRACE("killed " + std::to_string(delay.count()) + " ms into the copy back");
    prepare();
    const std::string folderArgument = mountPath_.string() + "/";
    std::optional<std::chrono::steady_clock::time_point> found;
    const bool killed = saveKilledWhen([&] {
      // The upload names the folder too, as its source; the copy back starts once it is unmounted.
      if (!found && !TmpfsMounts::isMountPoint(mountPath_) && !processesNaming(folderArgument).empty()) {
        found = std::chrono::steady_clock::now();
      }
      return found && std::chrono::steady_clock::now() >= *found + delay;
    });
    awaitStrays(folderArgument);
    if (!killed) continue;
    ++kills;
    // The save itself had finished: the snapshot holds the new version, the folder is behind, and
    // the copy back is on record.
    EXPECT_EQ(digest(treeOf(snapshot_)), digest(newVersion()));
    EXPECT_EQ(marker(SyncContainerLayout::kRestorePendingFile), "present");
    EXPECT_TRUE(PendingSyncs(volume(), {}, container_).copyBackPending());
    // The next mount finishes the copy back as a mirror: what the volume deleted (big2.bin) stays
    // deleted, in the volume and in the folder.
    const auto restored = nextMount();
    EXPECT_EQ(digest(restored), digest(newVersion()));
    EXPECT_EQ(digest(treeOf(mountPath_)), digest(newVersion()));
    EXPECT_EQ(markers(), "save=absent restore=absent");
  }
  EXPECT_GE(kills, 1);
}

// A program rewrites big1.bin without a pause all through the save, so once rclone's passes are
// done the save looks for a moment in which the file stays still, then puts its earlier version
// back. The process killed then, at once or a while into that look, leaves the journal open: the
// next mount rolls the snapshot back to the earlier save, whole.
TEST_F(WholeProcessKill, WhileAChangedFileIsLookedAtAgainTheNextMountRollsBack) {
  int kills = 0;
  for (const auto delay : {0ms, 300ms}) {
    SCOPED_TRACE("killed " + std::to_string(delay.count()) + " ms after the last pass");
    prepare();
    test::Rewriter rewriter(mountPath_ / "big1.bin", pattern('a', 12 * kMiB), pattern('b', 12 * kMiB));
    bool secondPass = false;
    std::optional<std::chrono::steady_clock::time_point> passesDone;
    const bool killed = saveKilledWhen([&] {
      const bool running = !processesNaming("--local-no-check-updated").empty();
      if (running) secondPass = true;
      if (secondPass && !running && !passesDone) passesDone = std::chrono::steady_clock::now();
      return passesDone && std::chrono::steady_clock::now() >= *passesDone + delay;
    });
    rewriter.stop();
    if (!killed) continue;
    ++kills;
    EXPECT_TRUE(SnapshotJournal(snapshot_).isOpen());
    const auto restored = nextMount();
    EXPECT_EQ(digest(restored), digest(oldVersion()));
    EXPECT_EQ(digest(treeOf(snapshot_)), digest(oldVersion()));
  }
  EXPECT_GE(kills, 1);
}

}  // namespace
}  // namespace tolvane
