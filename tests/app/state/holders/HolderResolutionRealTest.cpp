// Holders of a real tmpfs found by the real lsof and quit with real signals through the pidfds held
// since they were found: "sleep" children with their working directory in the volume or a file
// of it open.
#include "app/state/SystemRunningAppHandle.h"
#include "app/state/VolumeHolderResolver.h"
#include "async/ManualExecutor.h"
#include "support/Holder.h"
#include "support/doubles/VirtualTime.h"

#include <gtest/gtest.h>

#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Holder;

// Gives each test its own small tmpfs with one file in it, and processes that keep it busy. A test
// calls hold() to occupy the volume, poll() to see who does, and then quits what was found.
class HoldersOfARealVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/holders-volume-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    mount_ = root_ / "Work";
    fs::create_directory(mount_);
    ASSERT_EQ(::mount("holders-test", mount_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0700"), 0)
        << std::strerror(errno);
    // Set only after the mount worked. TearDown also runs after a failed or skipped SetUp and must
    // then not unmount anything.
    mounted_ = true;
    std::ofstream(notes()) << "kept open\n";
  }

  void TearDown() override {
    // The holders go first, because a working directory or an open file in the volume makes a
    // plain unmount fail as busy.
    holders_.clear();
    // Detaching is the fallback for a volume that is still busy. It takes the mount out of the
    // tree at once, so that the folder below it can be removed.
    if (mounted_ && ::umount2(mount_.c_str(), 0) != 0) ::umount2(mount_.c_str(), MNT_DETACH);
    if (!root_.empty()) fs::remove_all(root_);
  }

  // The returned reference stays valid when more holders are added, since the vector moves the
  // pointers and not the objects. It ends with holders_.clear().
  Holder& hold(bool openFile, bool ignoreTerm = false) {
    holders_.push_back(std::make_unique<Holder>(openFile ? notes() : mount_, openFile, ignoreTerm));
    return *holders_.back();
  }
  [[nodiscard]] fs::path notes() const { return mount_ / "notes.txt"; }

  std::vector<ResolvedHolder> poll() {
    auto task = test::startOn(executor_, [this] { return resolver_.holdersOf(mount_.string()); });
    return task.result();
  }
  // The task refers to the holders parameter, which lives until result() has returned. What comes
  // back is the list of those still alive after at most five seconds.
  std::vector<ResolvedHolder> forceQuit(std::vector<ResolvedHolder> holders) {
    auto task = test::startOn(executor_, [&] { return resolver_.forceQuit(holders, 5s); });
    return task.result();
  }

  fs::path root_;
  fs::path mount_;
  bool mounted_ = false;
  std::vector<std::unique_ptr<Holder>> holders_;
  async::ManualExecutor executor_;
  const VolumeHolderResolver resolver_;
};

std::vector<std::string> idsOf(const std::vector<ResolvedHolder>& holders) {
  std::vector<std::string> ids;
  for (const auto& holder : holders) ids.push_back(holder.id);
  return ids;
}

TEST_F(HoldersOfARealVolume, QuitSendsTermAndTheNextPollFindsNobody) {
  Holder& inDirectory = hold(false);
  Holder& withFile = hold(true);
  const auto holders = poll();
  ASSERT_EQ(holders.size(), 2u) << ::testing::PrintToString(idsOf(holders));
  // Looked up by id, so the test does not depend on the order of the holders. The pointers lead
  // into holders, which must outlive the map.
  std::map<std::string, const ResolvedHolder*> byId;
  for (const auto& holder : holders) byId[holder.id] = &holder;
  const auto* directoryHolder = byId["pid:" + std::to_string(inDirectory.pid())];
  const auto* fileHolder = byId["pid:" + std::to_string(withFile.pid())];
  // Indexing the map with an id that was not found gives a null pointer, which is caught here
  // before it is used.
  ASSERT_TRUE(directoryHolder && fileHolder);
  // Not in any application unit here: plain processes named by their command.
  EXPECT_EQ(directoryHolder->displayName, "sleep");
  EXPECT_EQ(directoryHolder->processType.kind, ProcessType::Kind::process);
  EXPECT_TRUE(directoryHolder->hasWorkingDirectory);
  // The two kinds of holding are kept apart: an open file is listed by its full path and does not
  // count as a working directory.
  EXPECT_EQ(fileHolder->openFiles, std::vector<std::string>{notes().string()});
  EXPECT_FALSE(fileHolder->hasWorkingDirectory);
  EXPECT_EQ(fileHolder->heldProcesses.size(), 1u);

  resolver_.quit(holders);
  // Both ends are confirmed before the next poll, which would otherwise still find a process on
  // its way out.
  EXPECT_EQ(inDirectory.endedBySignal(), SIGTERM);
  EXPECT_EQ(withFile.endedBySignal(), SIGTERM);
  EXPECT_TRUE(poll().empty());
}

TEST_F(HoldersOfARealVolume, AHolderDeafToQuitEndsByForceQuitWithNoSurvivor) {
  Holder& deaf = hold(true, true);
  const auto holders = poll();
  ASSERT_EQ(idsOf(holders), std::vector<std::string>{"pid:" + std::to_string(deaf.pid())});
  resolver_.quit(holders);
  // Gives the signal time to work; a check right away would also pass for a process that is just
  // about to end.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(deaf.alive());
  // Still found, and under the same id, so an ignored quit does not change how the holder is
  // identified.
  EXPECT_EQ(idsOf(poll()), idsOf(holders));

  // The wait ends when the process does: its pidfd turns readable while it is still an unreaped
  // zombie of this test.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(forceQuit(holders).empty());
  // The limit given to forceQuit is five seconds. Staying below four shows that it returned
  // because the process ended and not because the time ran out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(deaf.endedBySignal(), SIGKILL);
  EXPECT_TRUE(poll().empty());
}

// Starts "sleep" as a process with exactly the identifier `pid` (clone3 with set_tid, root only);
// -1 with errno when the kernel refuses.
pid_t sleepWithPid(pid_t pid) {
  clone_args arguments{};
  arguments.exit_signal = SIGCHLD;
  // The kernel reads an array of wanted identifiers, here the single value in pid, so the address
  // must stay valid during the call.
  arguments.set_tid = reinterpret_cast<std::uint64_t>(&pid);
  arguments.set_tid_size = 1;
  // No sharing flags and no stack are set, so the child goes on from here with its own copy of the
  // memory, as after fork.
  const long child = ::syscall(SYS_clone3, &arguments, sizeof arguments);
  if (child == 0) {
    // Leaves the inherited working directory, so the new process does not occupy a folder. _exit
    // is used because the child must not run the test program's exit handlers or flush its
    // buffers.
    if (::chdir("/") != 0) ::_exit(126);
    ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return static_cast<pid_t>(child);
}

TEST_F(HoldersOfARealVolume, AHolderThatEndedAndWasReapedBeforeQuitGetsNothingNorDoesItsPidsNextOwner) {
  // A pointer, since the holder is destroyed halfway through the test. After that only the copied
  // pid may be used.
  auto* holder = &hold(true);
  const pid_t pid = holder->pid();
  const auto holders = poll();
  ASSERT_EQ(idsOf(holders), std::vector<std::string>{"pid:" + std::to_string(pid)});
  ::kill(pid, SIGKILL);
  ASSERT_EQ(holder->endedBySignal(), SIGKILL);  // reaped: the number is free again
  holders_.clear();

  // A new process under the same number, as the kernel may hand it out at any time.
  const pid_t successor = sleepWithPid(pid);
  // The number may be taken again or the kernel may not allow choosing it. The test then still
  // covers quitting a process that has ended.
  if (successor < 0) {
    GTEST_LOG_(INFO) << "cannot choose a pid here (" << std::strerror(errno) << "); checking the ended one only";
  } else {
    ASSERT_EQ(successor, pid);
  }
  // The holders still refer to the ended process through its pidfd. Signalling by number, as with
  // kill(pid), would hit the successor instead.
  resolver_.quit(holders);
  EXPECT_TRUE(forceQuit(holders).empty());
  if (successor > 0) {
    std::this_thread::sleep_for(200ms);
    int status = 0;
    // With WNOHANG, 0 means that the child is still running. Had it been killed, waitpid would
    // return its pid.
    EXPECT_EQ(::waitpid(successor, &status, WNOHANG), 0) << "the pid's new owner was signalled";
    ::kill(successor, SIGKILL);
    ::waitpid(successor, nullptr, 0);
  }
}

TEST_F(HoldersOfARealVolume, AnApplicationHandleSignalsEveryProcessOfItsUnitHeldWhenFound) {
  Holder& obeying = hold(false);
  Holder& deaf = hold(true, true);
  std::vector<platform::HeldProcessRef> unit;
  for (const pid_t pid : {obeying.pid(), deaf.pid()}) {
    // Opened while both processes are known to be alive, which ties each entry to that process and
    // not just to its number.
    auto held = platform::HeldProcess::open(pid);
    ASSERT_TRUE(held);
    unit.push_back(std::make_shared<const platform::HeldProcess>(std::move(*held)));
  }
  const SystemRunningAppHandle handle("Editor", "org.example.Editor", unit);
  // Both processes get the signal, but only obeying ends by it; the other ignores it, which the
  // check after the pause confirms.
  handle.terminate();
  EXPECT_EQ(obeying.endedBySignal(), SIGTERM);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(deaf.alive());
  // obeying has ended by now, so this call meets a unit with one dead member and must still reach
  // the living one.
  handle.forceTerminate();
  EXPECT_EQ(deaf.endedBySignal(), SIGKILL);
}

}  // namespace
}  // namespace tolvane::app
