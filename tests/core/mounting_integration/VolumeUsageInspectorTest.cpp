#include "core/mounting/SystemProcessRunner.h"
#include "core/mounting/VolumeUsageInspector.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A tmpfs mounted under a fresh temp dir for one test, with the processes that hold it; every
// holder is killed and the mount removed in teardown, also when the test fails.
class LsofOnTmpfs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    if (!fs::exists(VolumeUsageInspector::kLsofPath)) GTEST_SKIP() << "lsof is not installed";
    mountPoint_ = base_ / "volume";
    fs::create_directories(mountPoint_);
    ASSERT_EQ(::mount("tolvane", mountPoint_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0700"), 0);
    mounted_ = true;
  }

  void TearDown() override {
    for (const pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (ownFd_ >= 0) ::close(ownFd_);
    if (mounted_ && ::umount2(mountPoint_.c_str(), 0) != 0) ::umount2(mountPoint_.c_str(), MNT_DETACH);
  }

  // Forks a holder that runs `setUp` and then waits; returns once `setUp` has run.
  template <typename SetUp>
  pid_t holder(SetUp setUp) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      if (!setUp()) ::_exit(1);
      const char byte = 'r';
      [[maybe_unused]] const auto written = ::write(ready[1], &byte, 1);
      while (true) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    children_.push_back(pid);
    return pid;
  }

  // Starts `program` with its working directory inside the mount; returns once it runs there.
  pid_t runInside(const fs::path& program) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(mountPoint_.c_str()) != 0) ::_exit(1);
      ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    children_.push_back(pid);
    const auto exe = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < 500 && fs::read_symlink(exe) != program; ++i) std::this_thread::sleep_for(10ms);
    return pid;
  }

  test::TempDir temp_{"tolvane-lsof"};
  fs::path base_ = temp_.path();
  fs::path mountPoint_;
  bool mounted_ = false;
  std::vector<pid_t> children_;
  int ownFd_ = -1;
};

TEST_F(LsofOnTmpfs, FindsWorkingDirectoriesAndOpenFilesAndLeavesOutOwnAndIgnoredProcesses) {
  fs::create_directories(mountPoint_ / "sub");
  std::ofstream(mountPoint_ / "notes.txt") << "hello";
  const std::string oddName = std::string("bad\xFF") + "name";
  std::ofstream(mountPoint_ / oddName) << "x";

  const pid_t inCwd = holder([&] { return ::chdir((mountPoint_ / "sub").c_str()) == 0; });
  const pid_t withFile = holder([&] { return ::open((mountPoint_ / "notes.txt").c_str(), O_RDONLY) >= 0; });
  const pid_t withOddName = holder([&] { return ::open((mountPoint_ / oddName).c_str(), O_RDONLY) >= 0; });
  // This test process holds a file too, and is left out as the caller.
  ownFd_ = ::open((mountPoint_ / "notes.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(ownFd_, 0);
  // A desktop indexer: its 20-character name reaches lsof cut to 15.
  fs::copy_file("/usr/bin/sleep", base_ / "baloo_file_extractor");
  const pid_t indexer = runInside(base_ / "baloo_file_extractor");

  const VolumeUsageInspector inspector(std::make_shared<SystemProcessRunner>(), ::getpid());
  const auto processes = inspector.processesUsing(mountPoint_.string());

  const auto find = [&](pid_t pid) {
    return std::find_if(processes.begin(), processes.end(), [pid](const VolumeProcess& p) { return p.pid == pid; });
  };
  EXPECT_EQ(find(::getpid()), processes.end());
  EXPECT_EQ(find(indexer), processes.end());

  ASSERT_NE(find(inCwd), processes.end());
  EXPECT_EQ(find(inCwd)->workingDirectories, std::vector<std::string>{(mountPoint_ / "sub").string()});
  EXPECT_TRUE(find(inCwd)->openFiles.empty());
  EXPECT_FALSE(find(inCwd)->command.empty());

  ASSERT_NE(find(withFile), processes.end());
  EXPECT_EQ(find(withFile)->openFiles, std::vector<std::string>{(mountPoint_ / "notes.txt").string()});
  EXPECT_EQ(find(withFile)->workingDirectories, std::vector<std::string>{});

  // However lsof spells the odd name (escaped or raw), the holder is there with one open file.
  ASSERT_NE(find(withOddName), processes.end());
  ASSERT_EQ(find(withOddName)->openFiles.size(), 1u);
  EXPECT_TRUE(find(withOddName)->openFiles[0].starts_with((mountPoint_ / "bad").string()));
  EXPECT_EQ(processes.size(), 3u);
}

TEST_F(LsofOnTmpfs, NothingHoldingTheVolumeGivesAnEmptyList) {
  const VolumeUsageInspector inspector(std::make_shared<SystemProcessRunner>(), ::getpid());
  EXPECT_TRUE(inspector.processesUsing(mountPoint_.string()).empty());
}

}  // namespace
}  // namespace tolvane
