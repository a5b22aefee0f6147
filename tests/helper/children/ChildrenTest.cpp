/*
 * Runs the helper's child-side pieces against real processes, files and locks. The reader tests
 * write a shell script, let PrivilegeDroppedVolumeReader run it as its child, and compare the
 * result with the expected list or none. The claim tests plant lock files in a folder of their own
 * and ask readUserClaimState about them. The privilege tests fork before an irreversible drop, so
 * the test process keeps its own ids, and bring the result back as an exit status.
 */
#include "helper/PrivilegeDrop.h"
#include "helper/PrivilegeDroppedVolumeReader.h"
#include "helper/ReadChild.h"
#include "helper/UserClaimState.h"
#include "ChildrenTestSupport.h"

#include "observability/Log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tolvane::helper {
namespace {

namespace fs = std::filesystem;

std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.path() + "/" + name;
  // The stream is a temporary and closes at the end of this statement: the body is then written
  // out, and no open writer is left to make the exec fail with ETXTBSY.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// A child that is meant to finish gets all the time a loaded machine may need (the reader returns
// as soon as it ends); only the tests of the timeout itself pass a short one.
PrivilegeDroppedVolumeReader readerFor(std::optional<std::string> executable,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(60),
                                       std::chrono::milliseconds grace = std::chrono::milliseconds(300)) {
  PrivilegeDroppedVolumeReader::Settings settings;
  settings.executable = std::move(executable);
  settings.timeout = timeout;
  settings.grace = grace;
  return PrivilegeDroppedVolumeReader(settings);
}

const ConsoleUser kUser{"someone", 501, 20, "/home/someone"};

TEST(VolumeReader, ScriptedChildren) {
  TempDir dir;
  const Volume volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, "/home/someone/Work", std::string("Work"),
                      VolumeOptions{}, std::nullopt, Timestamp{std::chrono::milliseconds(1'700'000'000'123)});
  std::ofstream(dir.path() + "/payload") << encodeVolumeList({volume});
  struct Case {
    std::string name;
    std::string body;
    // An empty vector and std::nullopt are different results: "[]" with status 0 is a user without
    // volumes, the same "[]" with status 2 is no answer at all.
    std::optional<std::vector<Volume>> expected;
  };
  const std::vector<Case> cases = {
      {.name = "a list", .body = "cat '" + dir.path() + "/payload'", .expected = std::vector<Volume>{volume}},
      {.name = "an empty list", .body = "printf '[]'", .expected = std::vector<Volume>{}},
      {.name = "garbage", .body = "printf 'not json'", .expected = std::nullopt},
      {.name = "an object, not a list", .body = "printf '{}'", .expected = std::nullopt},
      {.name = "a list that is not of volumes", .body = "printf '[1]'", .expected = std::nullopt},
      {.name = "a list but a failed status", .body = "printf '[]'; exit 2", .expected = std::nullopt},
      {.name = "the privilege drop failed", .body = "exit 78", .expected = std::nullopt},
      {.name = "killed", .body = "kill -9 $$", .expected = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readerFor(script(dir, "child", c.body)).readVolumes(kUser), c.expected);
  }
}

TEST(VolumeReader, TheChildGetsTheUsersEnvironmentAndNoDescriptorOfTheDaemon) {
  TempDir dir;
  // Without O_CLOEXEC the descriptor would survive an exec, so it stays out of the child only if
  // the reader sees to that.
  const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);  // not close-on-exec on purpose
  ASSERT_GE(held, 0);
  const std::string out = dir.path() + "/seen";
  // The braces send the environment line and the targets of the shell's own descriptors ($$ is the
  // shell) to the file. The "[]" comes after that redirection has ended, so it reaches the reader
  // as a valid list.
  const auto child = script(dir, "child",
                            "{ echo \"$TOLVANE_HELPER_MODE $TOLVANE_HELPER_UID $TOLVANE_APP_SUPPORT_DIR $HOME\"; "
                            "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done; } > '" + out + "'; printf '[]'");
  EXPECT_EQ(readerFor(child).readVolumes(kUser), std::vector<Volume>{});
  ::close(held);
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "external-unmount-read 501 /home/someone/.local/share/Tolvane /home/someone");
  // The shell's stdout was open on the result file, so no targets at all would mean that the
  // listing failed and the count below proves nothing.
  std::vector<std::string> targets;
  for (std::string target; std::getline(in, target);) targets.push_back(target);
  EXPECT_FALSE(targets.empty());
  // The daemon's open folder did not reach the child.
  EXPECT_EQ(std::count(targets.begin(), targets.end(), dir.path()), 0) << ::testing::PrintToString(targets);
}

TEST(VolumeReader, ASleepingChildTimesOutAndOneIgnoringSigtermIsKilledAndReaped) {
  TempDir dir;
  const std::string pidFile = dir.path() + "/pid";
  // The first script ends on SIGTERM, the second ignores it and needs SIGKILL. The sleeps are
  // short so that one orphaned by the shell's death is soon gone.
  for (const std::string trap : {"", "trap '' TERM; "}) {
    SCOPED_TRACE(trap.empty() ? "ends on SIGTERM" : "ignores SIGTERM");
    // The timeout runs from the spawn: it leaves a loaded machine the time to start the shell, set
    // its trap and write its pid. A pid left by the case before must not stand in for this one's.
    std::filesystem::remove(pidFile);
    const auto child = script(dir, "child", trap + "echo $$ > '" + pidFile + "'; while :; do sleep 0.05; done");
    EXPECT_EQ(readerFor(child, std::chrono::seconds(2), std::chrono::seconds(1)).readVolumes(kUser), std::nullopt);
    std::ifstream in(pidFile);
    // Stays 0 if no pid was written. That must stop the test, because kill with pid 0 addresses
    // the test's own process group and would succeed.
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    // Reaped: not even a zombie of ours is left.
    EXPECT_NE(::kill(pid, 0), 0);
    // -1 means that no such child is left to wait for; 0 would mean that it still runs, and its
    // pid that it was a zombie until now.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  }
}

TEST(VolumeReader, NoExecutableOrOneThatCannotStartGivesNone) {
  EXPECT_EQ(readerFor(std::nullopt).readVolumes(kUser), std::nullopt);
  EXPECT_EQ(readerFor("/nonexistent/TolvaneHelper").readVolumes(kUser), std::nullopt);
}

TEST(VolumeReader, DatesSurviveTheWireToTheMillisecond) {
  // The 123 and 999 milliseconds would be lost in a format of whole seconds, and the decoded
  // volume would no longer be equal.
  const Volume volume(Uuid::random(), VolumeSize{2, SizeUnit::GB}, "/home/someone/Work", std::nullopt, VolumeOptions{},
                      std::nullopt, Timestamp{std::chrono::milliseconds(1'700'000'000'123)}, Timestamp{std::chrono::milliseconds(1'600'000'000'999)});
  const auto bytes = encodeVolumeList({volume});
  EXPECT_EQ(bytes.find('\n'), std::string::npos);
  EXPECT_EQ(decodeVolumeList(bytes), std::vector<Volume>{volume});
  EXPECT_EQ(encodeVolumeList({}), "[]");
}

// A user folder the tests own, with the lock file of one volume planted in it.
class ClaimStateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = ConsoleUser{"someone", ::getuid(), ::getgid(), dir_.path()};
    locks_ = user_.dataDirectory() + "/locks";
    fs::create_directories(locks_);
    // The file name is the id in lower case. A reader looking for another spelling would find
    // nothing and report free, which the held case catches.
    lock_ = locks_ + "/" + lower(id_.string()) + ".lock";
  }
  static std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  TempDir dir_;
  ConsoleUser user_;
  Uuid id_ = Uuid::random();
  std::string locks_;
  std::string lock_;
};

TEST_F(ClaimStateFixture, MissingUnheldAndHeldLockFiles) {
  EXPECT_EQ(readUserClaimState(user_, id_), ClaimState::free());
  // The text alone claims nothing: without a flock on the file, the record of cli 4242 counts as
  // free.
  std::ofstream(lock_) << "cli 4242\n";
  EXPECT_EQ(readUserClaimState(user_, id_), ClaimState::free());
  // Held by another process (a child holding the flock).
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // An flock belongs to the open file description, so the child opens the file itself; the
    // reader's later open is a separate one and meets the lock.
    const int fd = ::open(lock_.c_str(), O_RDWR);
    ::flock(fd, LOCK_EX);
    [[maybe_unused]] auto w = ::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  // The byte is sent after the flock call, so the state is not read too early. The 4242 expected
  // next comes from the file's text, not from the holder's real pid.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(readUserClaimState(user_, id_), ClaimState::heldByOther({ClaimRole::cli, 4242}));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(ClaimStateFixture, PlantedLinksFifosAndFoldersNeitherRedirectNorHang) {
  // Nobody locks this file, so a reader that followed the link would report free instead of an
  // unknown holder.
  std::ofstream(dir_.path() + "/elsewhere") << "app 1\n";
  struct Plant {
    std::string name;
    std::function<void()> make;
  };
  // A plain read-only open of a fifo waits for a writer, and none comes here. In the last case the
  // lock file itself is ordinary and only the folder above it is a link.
  const std::vector<Plant> plants = {
      {.name = "symlink to a file", .make = [&] { fs::create_symlink(dir_.path() + "/elsewhere", lock_); }},
      {.name = "fifo", .make = [&] { ASSERT_EQ(::mkfifo(lock_.c_str(), 0600), 0); }},
      {.name = "folder", .make = [&] { fs::create_directory(lock_); }},
      {.name = "locks folder is a symlink",
       .make =
           [&] {
             fs::remove_all(locks_);
             fs::create_directory(dir_.path() + "/otherlocks");
             std::ofstream(dir_.path() + "/otherlocks/" + lower(id_.string()) + ".lock") << "app 1\n";
             fs::create_directory_symlink(dir_.path() + "/otherlocks", locks_);
           }},
  };
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.name);
    std::error_code ignored;
    // The lock entry goes first because fs::remove takes a folder only when it is empty. Each
    // plant then starts from a real, empty locks folder.
    fs::remove_all(lock_, ignored);
    fs::remove(locks_, ignored);
    fs::create_directories(locks_, ignored);
    plant.make();
    // Refused as held by someone unknown: never read as the app's claim, never blocked on.
    EXPECT_EQ(readUserClaimState(user_, id_), ClaimState::heldByOther({}));
    fs::remove_all(lock_, ignored);
    fs::remove(locks_, ignored);
  }
}

TEST(PrivilegeDrop, AlreadyTheUserChangesNothing) {
  // The home does not exist, so a drop that tried to enter it could not succeed here.
  const ConsoleUser self{"whoever", ::geteuid(), ::getegid(), "/nonexistent-home"};
  const auto before = fs::current_path();
  EXPECT_TRUE(dropPrivileges(self));
  EXPECT_EQ(fs::current_path(), before);
}

TEST(PrivilegeDrop, InAForkedChildRootCannotBeRegained) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping privileges needs root";
  TempDir home;
  ::chown(home.path().c_str(), 65534, 65534);
  // Each failed check has its own exit status, 10 to 15, because a gtest assertion in the child
  // would not reach the parent's result.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!dropPrivileges({"nobody", 65534, 65534, home.path()})) ::_exit(10);
    if (::getuid() != 65534 || ::geteuid() != 65534 || ::getgid() != 65534 || ::getegid() != 65534) ::_exit(11);
    // These calls would succeed if root were still the saved user or group id.
    if (::setuid(0) == 0 || ::seteuid(0) == 0 || ::setgid(0) == 0) ::_exit(12);
    if (fs::current_path() != home.path()) ::_exit(13);
    if (::open("/etc/shadow", O_RDONLY) >= 0) ::_exit(14);
    // A second drop to another user is refused: not root any more.
    if (dropPrivileges({"root", 0, 0, "/root"})) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PrivilegeDrop, ANonRootProcessCannotBecomeAnotherUser) {
  // A root run first gives up root by hand, group before user, since setgid needs the privilege
  // that setuid takes away. Status 9 means that this preparation failed, 1 that the drop was
  // granted, 0 that it was refused.
  if (::geteuid() == 0) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
      ::_exit(dropPrivileges({"daemon", 1, 1, "/"}) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return;
  }
  EXPECT_FALSE(dropPrivileges({"root", 0, 0, "/root"}));
}

}  // namespace
}  // namespace tolvane::helper
