#include "support/BuildPaths.h"
#include "support/GuardDaemonFixture.h"
#include "support/ThrowawayUser.h"

#include "helper/MountGuard.h"
#include "helper/PrivilegeDroppedVolumeReader.h"
#include "helper_protocol/ExternalUnmountDissent.h"
#include "platform/MountPointProbe.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace tolvane::test {
namespace {

using OutsideUnmountGuard = GuardDaemonFixture;

// The plain road, for a user's volume and for root's (the app run as root mounts through the helper
// too): a root-owned tmpfs lists no "uid=" option at all.
struct VolumeOwner {
  const char* name;
  uid_t uid;
  gid_t gid;
  std::optional<std::string> uidOption;
};

void PrintTo(const VolumeOwner& owner, std::ostream* out) { *out << owner.name; }

class PlainOutsideUnmount : public GuardDaemonFixture, public ::testing::WithParamInterface<VolumeOwner> {
 public:
  void SetUp() override {
    ownerUid_ = GetParam().uid;
    ownerGid_ = GetParam().gid;
    GuardDaemonFixture::SetUp();
  }
};

INSTANTIATE_TEST_SUITE_P(Owners, PlainOutsideUnmount,
                         ::testing::Values(VolumeOwner{"nobody", kNobody, kNogroup, std::string("65534")},
                                           VolumeOwner{"root", 0, 0, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(PlainOutsideUnmount, PlainUnmountIsBusyAndALazyOneIsUndoneAndSaved) {
  registerVolume();
  // A source descriptor named in the daemon's own environment never reaches a job that saves from
  // the mount path.
  ::setenv("TOLVANE_HELPER_SOURCE_FD", "3", 1);
  const pid_t daemon = startGuardDaemon();
  ::unsetenv("TOLVANE_HELPER_SOURCE_FD");
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(asOwner(mountRequest(volumePath_)), mountSuccess(volumePath_));
  ASSERT_EQ(runAs(ownerUid_, ownerGid_, [&]() -> std::string {
              std::ofstream(volumePath_ + "/note.txt") << "kept in memory";
              return "written";
            }),
            "written");
  ASSERT_TRUE(waitFor([&] { return daemonLog().find("guarding " + volumePath_) != std::string::npos; }));
  // A chmod of the root in RAM: the save job gives it to the folder with the content.
  ASSERT_EQ(::chmod(volumePath_.c_str(), 0750), 0);

  // The guard descriptor makes a plain outside unmount fail.
  const auto plain = runUmount({volumePath_});
  EXPECT_NE(plain.status, 0);
  EXPECT_NE(plain.output.find("target is busy"), std::string::npos) << plain.output;
  EXPECT_TRUE(MountPointProbe::isMountPoint(volumePath_));

  // A lazy one succeeds, is noticed, refused and undone: the folder shows the volume again.
  const auto lazy = runUmount({"-l", volumePath_});
  EXPECT_EQ(lazy.status, 0) << lazy.output;
  ASSERT_TRUE(waitFor([&] { return daemonLog().find("dissenting from the unmount of " + volumePath_) != std::string::npos; }))
      << daemonLog();
  EXPECT_TRUE(waitFor([&] { return MountPointProbe::isMountPoint(volumePath_); }));
  EXPECT_EQ(readFile(volumePath_ + "/note.txt"), "kept in memory");
  const auto entry = mountAt(volumePath_);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->source, "tolvane");
  EXPECT_EQ(entry->superOption("uid"), GetParam().uidOption);
  EXPECT_FALSE(logged("guard: cannot put " + volumePath_ + " back")) << daemonLog();
  // The refusal reaches the journal with the path and the reason.
  EXPECT_TRUE(logged("dissenting from the unmount of " + volumePath_ +
                     ": Tolvane is saving the volume's contents to disk."))
      << daemonLog();

  // A save job saves it to the snapshot and then has the daemon unmount it.
  EXPECT_TRUE(waitFor([&] { return daemonLog().find("external-unmount-save: spawned job pid") != std::string::npos; }))
      << daemonLog();
  ASSERT_TRUE(waitFor([&] { return daemonLog().find("external-unmount-save: job exited") != std::string::npos; }))
      << daemonLog();
  EXPECT_NE(daemonLog().find("external-unmount-save: job exited 0 for " + volumePath_), std::string::npos)
      << daemonLog();
  EXPECT_NE(daemonLog().find("Saved and unmounted " + volumePath_), std::string::npos) << daemonLog();
  EXPECT_FALSE(MountPointProbe::isMountPoint(volumePath_));
  std::vector<std::string> saved;
  for (const auto& item : fs::recursive_directory_iterator(AppSupportLocator::dataDirectoryForHome(home_) + "/sync")) {
    if (item.path().filename() == "note.txt" && item.path().parent_path().filename() == "snapshot") {
      saved.push_back(readFile(item.path()));
    }
  }
  EXPECT_EQ(saved, std::vector<std::string>{"kept in memory"});
  // The plain folder got the content and the root's mode back, and the repository the unmount time.
  EXPECT_EQ(readFile(volumePath_ + "/note.txt"), "kept in memory");
  struct stat folder {};
  ASSERT_EQ(::stat(volumePath_.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0750u);
  const auto stored = SQLite3VolumeRepository::inDirectory(AppSupportLocator::dataDirectoryForHome(home_)).load();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].unmountedAt);
}

// move_mount fails (this test instance never puts a volume back): the save job saves from the
// detached mount the daemon hands it, copies the content into the plain folder, and only then does
// the daemon let go of the mount, so nothing of the tmpfs is left.
TEST_F(OutsideUnmountGuard, AVolumeThatCannotBePutBackIsSavedFromItsDetachedMountAndThenLetGo) {
  registerVolume();
  ASSERT_GT(startGuardDaemon({"--fail-put-back"}), 0);
  mountWithNote("written before the outside unmount");
  UnmountWatch watch(volumePath_);

  const auto lazy = runUmount({"-l", volumePath_});
  EXPECT_EQ(lazy.status, 0) << lazy.output;
  ASSERT_TRUE(waitFor([&] { return logged("external-unmount-save: job exited"); })) << daemonLog();
  EXPECT_TRUE(logged("dissenting from the unmount of " + volumePath_ +
                     ": Tolvane is saving the volume's contents to disk."))
      << daemonLog();
  EXPECT_TRUE(logged("external unmount: " + volumePath_ + " could not be put back on its path")) << daemonLog();
  EXPECT_TRUE(logged(", saving from its detached volume")) << daemonLog();
  EXPECT_TRUE(logged("external-unmount-save: job exited 0 for " + volumePath_)) << daemonLog();
  EXPECT_TRUE(logged("Saved " + volumePath_ + " from its detached volume")) << daemonLog();
  EXPECT_FALSE(logged("Saved and unmounted")) << daemonLog();

  EXPECT_EQ(saved("note.txt"), std::vector<std::string>{"written before the outside unmount"});
  EXPECT_EQ(saved("restore-pending.json", ""), std::vector<std::string>{});
  EXPECT_FALSE(MountPointProbe::isMountPoint(volumePath_));
  EXPECT_EQ(readFile(volumePath_ + "/note.txt"), "written before the outside unmount");
  const auto stored = SQLite3VolumeRepository::inDirectory(AppSupportLocator::dataDirectoryForHome(home_)).load();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].unmountedAt);
  // Let go once saved: the detached tmpfs is freed while the daemon runs on.
  EXPECT_TRUE(waitFor([&] { return logged(volumePath_ + " was saved from its detached volume; letting it go"); }))
      << daemonLog();
  EXPECT_TRUE(watch.gone(10'000)) << "the detached tmpfs is still pinned";
  EXPECT_EQ(::kill(daemons_.back(), 0), 0);
}

// A volume that holds nothing (mounted through the helper alone, so its support container has no
// snapshot folder yet) is saved like any other, put back on its path or from its detached mount:
// the save leaves an empty snapshot, and the copy back an empty folder with no marker behind.
class EmptyVolumeOutsideUnmount : public GuardDaemonFixture,
                                  public ::testing::WithParamInterface<std::vector<std::string>> {};

INSTANTIATE_TEST_SUITE_P(Roads, EmptyVolumeOutsideUnmount,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--fail-put-back"}),
                         [](const auto& info) { return info.param.empty() ? "PutBack" : "Detached"; });

TEST_P(EmptyVolumeOutsideUnmount, IsSavedAndItsFolderLeftEmpty) {
  registerVolume();
  ASSERT_GT(startGuardDaemon(GetParam()), 0);
  ASSERT_EQ(asOwner(mountRequest(volumePath_)), mountSuccess(volumePath_));
  ASSERT_TRUE(waitFor([&] { return logged("guarding " + volumePath_); })) << daemonLog();

  EXPECT_EQ(runUmount({"-l", volumePath_}).status, 0);
  ASSERT_TRUE(waitFor([&] { return logged("external-unmount-save: job exited"); })) << daemonLog();
  EXPECT_TRUE(logged("external-unmount-save: job exited 0 for " + volumePath_)) << daemonLog();
  EXPECT_FALSE(logged("Save failed")) << daemonLog();
  EXPECT_TRUE(waitFor([&] { return !MountPointProbe::isMountPoint(volumePath_); })) << daemonLog();
  ASSERT_TRUE(fs::is_directory(volumePath_));
  EXPECT_TRUE(fs::is_empty(volumePath_));
  EXPECT_EQ(saved("restore-pending.json", "").size(), 0u);
  EXPECT_EQ(saved("save-pending.json", "").size(), 0u);
}

// move_mount fails for real: the folder moved away with its parent before the lazy unmount. The job
// saves from the detached mount, but there is no folder to copy the content back into: the saved
// copy and its restore marker stay for the next mount, the job fails, and the daemon keeps the
// detached mount until it ends.
TEST_F(OutsideUnmountGuard, AVolumeWhoseFolderMovedAwayIsSavedFromItsDetachedMountAndKeptUntilTheDaemonEnds) {
  const std::string place = nobodyFolder("place");
  volumePath_ = place + "/Volume";
  registerVolume();
  const pid_t daemon = startGuardDaemon();
  ASSERT_GT(daemon, 0);
  mountWithNote("saved from the detached mount");
  UnmountWatch watch(volumePath_);

  ASSERT_EQ(::rename(place.c_str(), (dir_ + "/moved").c_str()), 0) << std::strerror(errno);
  const auto lazy = runUmount({"-l", dir_ + "/moved/Volume"});
  EXPECT_EQ(lazy.status, 0) << lazy.output;
  ASSERT_TRUE(waitFor([&] { return logged("external-unmount-save: job exited"); })) << daemonLog();
  EXPECT_TRUE(logged("dissenting from the unmount of " + volumePath_ +
                     ": Tolvane is saving the volume's contents to disk."))
      << daemonLog();
  EXPECT_TRUE(logged("guard: cannot put " + volumePath_ + " back: No such file or directory")) << daemonLog();
  EXPECT_TRUE(logged("external-unmount-save: job exited 1 for " + volumePath_)) << daemonLog();
  EXPECT_TRUE(logged("Saved " + volumePath_ + " from its detached volume, but the folder cannot take it back (" +
                     volumePath_ + ": No such file or directory); the next mount restores the saved copy"))
      << daemonLog();
  EXPECT_TRUE(waitFor([&] {
    return logged("external unmount: saving " + volumePath_ +
                  " from its detached volume failed; its content lives on only until the daemon ends");
  })) << daemonLog();

  EXPECT_EQ(saved("note.txt"), std::vector<std::string>{"saved from the detached mount"});
  EXPECT_EQ(saved("restore-pending.json", "").size(), 1u);
  EXPECT_FALSE(fs::exists(volumePath_));
  EXPECT_FALSE(fs::exists(dir_ + "/moved/Volume/note.txt"));
  EXPECT_FALSE(watch.gone(0)) << "the daemon let go of content it could not copy back";

  ASSERT_EQ(::kill(daemon, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(daemon, &status, 0), daemon);
  daemons_.erase(std::find(daemons_.begin(), daemons_.end(), daemon));
  EXPECT_TRUE(logged("stopping: the detached volume of " + volumePath_ + " goes with the daemon and may be unsaved"))
      << daemonLog();
  EXPECT_TRUE(watch.gone(10'000)) << "the detached tmpfs outlived the daemon";
}

TEST_F(OutsideUnmountGuard, AServiceStopSavesTheVolumeThroughASaveJobBeforeTheDaemonEnds) {
  registerVolume();
  const pid_t daemon = startGuardDaemon();
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(asOwner(mountRequest(volumePath_)), mountSuccess(volumePath_));
  ASSERT_EQ(runAs(kNobody, kNogroup, [&]() -> std::string {
              std::ofstream(volumePath_ + "/note.txt") << "saved at shutdown";
              return "written";
            }),
            "written");
  ASSERT_TRUE(waitFor([&] { return daemonLog().find("guarding " + volumePath_) != std::string::npos; }));

  ASSERT_EQ(::kill(daemon, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(daemon, &status, 0), daemon);
  daemons_.erase(std::find(daemons_.begin(), daemons_.end(), daemon));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The job unmounted back through the stopping daemon, which served only it.
  EXPECT_NE(daemonLog().find("Saved and unmounted " + volumePath_), std::string::npos) << daemonLog();
  EXPECT_FALSE(MountPointProbe::isMountPoint(volumePath_));
  EXPECT_EQ(readFile(volumePath_ + "/note.txt"), "saved at shutdown");
  EXPECT_EQ(daemonLog().find("is left mounted"), std::string::npos) << daemonLog();
}

// The save job runs as the volume's user, yet it has connection slots of its own: a user who holds
// all of theirs cannot keep the stop save from unmounting back through the daemon.
TEST_F(OutsideUnmountGuard, TheStopSaveIsServedWhileItsUserHoldsAllItsConnections) {
  registerVolume();
  const pid_t daemon = startGuardDaemon();
  ASSERT_GT(daemon, 0);
  mountWithNote("saved past a crowd");

  int report[2];
  int release[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(report[0]);
    ::close(release[1]);
    std::string line = "<could not drop privileges>";
    if (::setgroups(0, nullptr) == 0 && ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0) {
      // Eight slow connections, each with one byte of a frame, and a ninth to learn they are all held.
      std::vector<int> held;
      for (int i = 0; i < 8; ++i) {
        held.push_back(connectTo(guardSocket_));
        ::send(held.back(), "\0", 1, MSG_NOSIGNAL);
      }
      const int extra = connectTo(guardSocket_);
      try {
        line = readHelperFrame(extra, std::chrono::steady_clock::now() + std::chrono::seconds(3)).dump();
      } catch (const std::exception& error) {
        line = std::string("<") + error.what() + ">";
      }
    }
    line += "\n";
    [[maybe_unused]] const auto written = ::write(report[1], line.data(), line.size());
    char byte;
    [[maybe_unused]] const auto read = ::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(release[0]);
  std::string line;
  char byte;
  while (::read(report[0], &byte, 1) == 1 && byte != '\n') line += byte;
  ::close(report[0]);
  EXPECT_EQ(line, (nlohmann::json{{"mountedPath", nullptr},
                                  {"code", 1},
                                  {"message", "The helper is busy; try again shortly."},
                                  {"granted", false}})
                      .dump());

  ASSERT_EQ(::kill(daemon, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(daemon, &status, 0), daemon);
  daemons_.erase(std::find(daemons_.begin(), daemons_.end(), daemon));
  ::close(release[1]);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(daemonLog().find("Saved and unmounted " + volumePath_), std::string::npos) << daemonLog();
  EXPECT_FALSE(MountPointProbe::isMountPoint(volumePath_));
  EXPECT_EQ(readFile(volumePath_ + "/note.txt"), "saved past a crowd");
}

TEST_F(OutsideUnmountGuard, DaemonsOwnUnmountLeavesNothingPinned) {
  registerVolume();
  ASSERT_GT(startGuardDaemon(), 0);
  ASSERT_EQ(asOwner(mountRequest(volumePath_)), mountSuccess(volumePath_));
  ASSERT_TRUE(waitFor([&] { return daemonLog().find("guarding " + volumePath_) != std::string::npos; }));
  const auto id = mountAt(volumePath_)->mountId;
  UnmountWatch watch(volumePath_);

  EXPECT_EQ(asOwner(unmountRequest(volumePath_)), codeReply(0, std::nullopt));
  EXPECT_FALSE(MountPointProbe::isMountPoint(volumePath_));
  // Plainly unmounted, not detached with a guard still holding it; no clone lives on either.
  EXPECT_EQ(daemonLog().find("detaching it lazily"), std::string::npos) << daemonLog();
  // The file system ended with the reply: no guard, clone or detached copy keeps it alive.
  EXPECT_TRUE(watch.gone(0)) << daemonLog();
  // The kernel hands a freed mount id to the next mount at once, which may be another test's
  // volume by now: only a mount of this test's folder under that id would be ours.
  const auto sameId = MountTable::entryWithId(id);
  EXPECT_FALSE(sameId && sameId->mountPoint.rfind(dir_ + "/", 0) == 0) << sameId->mountPoint;
  EXPECT_EQ(daemonLog().find("was unmounted from outside"), std::string::npos) << daemonLog();
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(daemons_.back()) + "/fd")) {
    std::error_code ignored;
    const auto target = fs::read_symlink(fd.path(), ignored);
    EXPECT_NE(target.string().rfind(volumePath_, 0), 0u) << target;
  }
}

TEST_F(OutsideUnmountGuard, VolumesOfOursAreGuardedAgainWhenTheDaemonStarts) {
  fs::create_directory(volumePath_);
  ::chown(volumePath_.c_str(), kNobody, kNogroup);
  ASSERT_EQ(std::system(("/usr/bin/mount -t tmpfs -o size=4m,mode=0700,uid=65534,gid=65534 tolvane '" + volumePath_ + "'").c_str()), 0);
  // Not guarded: a plain unmount would work now.
  ASSERT_GT(startGuardDaemon(), 0);
  ASSERT_TRUE(waitFor([&] { return daemonLog().find("guarding " + volumePath_) != std::string::npos; })) << daemonLog();
  const auto plain = runUmount({volumePath_});
  EXPECT_NE(plain.output.find("target is busy"), std::string::npos) << plain.output;
}

// A file system that never answers, as a hung NFS or FUSE server: FUSE on a device nobody reads.
// Every look-up below it waits until the device is closed (`answerAgain`).
class StalledFileSystem {
 public:
  explicit StalledFileSystem(std::string at) : at_(std::move(at)), fd_(::open("/dev/fuse", O_RDWR | O_CLOEXEC)) {
    if (fd_ < 0) return;
    const std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    mounted_ = ::mount("stalled", at_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~StalledFileSystem() { answerAgain(); }
  StalledFileSystem(const StalledFileSystem&) = delete;
  StalledFileSystem& operator=(const StalledFileSystem&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }
  // Closing the device fails every waiting look-up; then the mount goes.
  void answerAgain() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

 private:
  std::string at_;
  int fd_;
  bool mounted_ = false;
};

// A volume of ours found at the start below a folder whose file system does not answer: reaching
// it waits for the look-up deadline, not for the file system, and the daemon serves meanwhile.
TEST_F(OutsideUnmountGuard, AVolumeBehindAFileSystemThatDoesNotAnswerDoesNotHoldUpTheStart) {
  const std::string outer = ownerFolder("outer");
  const std::string volume = ownerFolder("outer/inner/Volume");
  ::chown((outer + "/inner").c_str(), ownerUid_, ownerGid_);
  ASSERT_EQ(std::system(("/usr/bin/mount -t tmpfs -o size=4m,mode=0700,uid=65534,gid=65534 tolvane '" + volume + "'").c_str()), 0);
  StalledFileSystem stalled(outer);
  if (!stalled.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here: " << std::strerror(errno);

  const auto started = std::chrono::steady_clock::now();
  ASSERT_GT(startGuardDaemon(), 0);
  // A ping is served only once the start is done.
  const int fd = connectTo(guardSocket_);
  ASSERT_GE(fd, 0);
  std::optional<nlohmann::json> reply;
  try {
    writeHelperFrame(fd, {{"operation", "ping"}}, started + std::chrono::seconds(15));
    reply = readHelperFrame(fd, started + std::chrono::seconds(15));
  } catch (const HelperFrameError& error) {
    ADD_FAILURE() << "no answer: " << error.what();
  }
  ::close(fd);
  EXPECT_EQ(reply, nlohmann::json::object());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(logged("guard: cannot reach " + volume + " in time; it is not guarded")) << daemonLog();
  stalled.answerAgain();
}

TEST_F(OutsideUnmountGuard, AVolumeWhoseSavingIsOffMayBeUnmountedFromOutside) {
  registerVolume(false);
  ASSERT_GT(startGuardDaemon(), 0);
  ASSERT_EQ(asOwner(mountRequest(volumePath_)), mountSuccess(volumePath_));
  ASSERT_TRUE(waitFor([&] { return daemonLog().find("guarding " + volumePath_) != std::string::npos; }));
  EXPECT_EQ(runUmount({"-l", volumePath_}).status, 0);
  ASSERT_TRUE(waitFor([&] { return daemonLog().find("was unmounted from outside") != std::string::npos; }));
  // The decision (reading the list through the read child) approves: the volume stays gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(MountPointProbe::isMountPoint(volumePath_)) << daemonLog();
  EXPECT_EQ(daemonLog().find("dissenting from the unmount of"), std::string::npos) << daemonLog();
}

// A volume whose owner has no user account (a uid without a password entry) has no repository to
// read and no one to save for: the outside unmount goes through, and the journal says why in the
// words of this system.
class OwnerWithoutAccount : public GuardDaemonFixture {
 public:
  static constexpr uid_t kUnknown = 4242;
  void SetUp() override {
    if (::getpwuid(kUnknown) != nullptr) GTEST_SKIP() << "uid " << kUnknown << " has an account here";
    ownerUid_ = kUnknown;
    ownerGid_ = kUnknown;
    GuardDaemonFixture::SetUp();
  }
};

TEST_F(OwnerWithoutAccount, AnOutsideUnmountIsApprovedAndTheJournalSaysWhy) {
  ASSERT_GT(startGuardDaemon(), 0);
  ASSERT_EQ(asOwner(mountRequest(volumePath_)), mountSuccess(volumePath_));
  ASSERT_TRUE(waitFor([&] { return logged("guarding " + volumePath_); })) << daemonLog();
  EXPECT_EQ(runUmount({"-l", volumePath_}).status, 0);
  const std::string line =
      "external unmount: the volume's owner has no user account with a home folder -- approving " + volumePath_;
  ASSERT_TRUE(waitFor([&] { return logged(line); })) << daemonLog();
  EXPECT_FALSE(logged("console user")) << daemonLog();
  EXPECT_FALSE(MountPointProbe::isMountPoint(volumePath_)) << daemonLog();
}

// Root's volume over a folder another user owns: one that root (a real root login, not the tool
// under sudo) could once make, or one whose place was handed to that user after the mount. The
// volume's root in RAM belongs to that user, whose list does not hold the volume: root's does. An
// outside unmount and the daemon's stop still save it, as root, into root's snapshot, and leave it
// there: the folder is the other user's to change.
class RootVolumeOverAnotherUsersFolder : public GuardDaemonFixture {
 public:
  void SetUp() override {
    setUpForRoot();
    if (IsSkipped() || HasFatalFailure()) return;
    folderOwner_.emplace("rv", dir_ + "/alice");
    ASSERT_TRUE(folderOwner_->created()) << folderOwner_->error();
    const uid_t aliceUid = folderOwner_->uid();
    const gid_t aliceGid = folderOwner_->gid();
    volumePath_ = dir_ + "/alice/Work";
    fs::create_directories(volumePath_);
    registerVolume();
    ASSERT_GT(startGuardDaemon(), 0);
    mountRootsVolumeThenHandOver({dir_ + "/alice"}, aliceUid, aliceGid, "written in RAM");
    struct stat root {};
    ASSERT_EQ(::stat(volumePath_.c_str(), &root), 0);
    ASSERT_EQ(root.st_uid, aliceUid);
  }
  void TearDown() override {
    GuardDaemonFixture::TearDown();
    folderOwner_.reset();
  }

  // Saved by a job as root into root's snapshot and unmounted; not copied back into the folder,
  // which the log says, naming where the content is.
  void expectSavedAsRoot() const {
    EXPECT_TRUE(logged("Saved and unmounted " + volumePath_)) << daemonLog();
    EXPECT_TRUE(logged("Saved " + volumePath_ + " but did not copy it back: Your latest changes were saved to the "
                       "volume's snapshot in " + AppSupportLocator::dataDirectoryForHome(home_)))
        << daemonLog();
    EXPECT_TRUE(logged("not copied back into \"" + volumePath_ + "\": \"" + dir_ +
                       "/alice\" belongs to another user, and root copies nothing into a place another user can change"))
        << daemonLog();
    // How to get it in by hand, not how to make a volume there.
    EXPECT_TRUE(logged("/snapshot\" -c . | sudo -u " + folderOwner_->name() + " tar -C \"" + volumePath_ + "\" -xp)."))
        << daemonLog();
    EXPECT_FALSE(logged("tolvane create")) << daemonLog();
    EXPECT_FALSE(MountPointProbe::isMountPoint(volumePath_));
    EXPECT_FALSE(fs::exists(volumePath_ + "/note.txt"));
    EXPECT_EQ(saved("note.txt"), std::vector<std::string>{"written in RAM"});
  }

  std::optional<ThrowawayUser> folderOwner_;
};

TEST_F(RootVolumeOverAnotherUsersFolder, AnOutsideUnmountIsRefusedAndTheVolumeSaved) {
  ASSERT_EQ(runUmount({"-l", volumePath_}).status, 0);
  ASSERT_TRUE(waitFor([&] { return logged("external-unmount-save: job exited"); })) << daemonLog();
  EXPECT_TRUE(logged("dissenting from the unmount of " + volumePath_)) << daemonLog();
  EXPECT_TRUE(logged("external-unmount-save: job exited 0 for " + volumePath_)) << daemonLog();
  expectSavedAsRoot();
}

TEST_F(RootVolumeOverAnotherUsersFolder, TheDaemonsStopSavesTheVolume) {
  const pid_t daemon = daemons_.back();
  ASSERT_EQ(::kill(daemon, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(daemon, &status, 0), daemon);
  daemons_.pop_back();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(logged("is left mounted")) << daemonLog();
  expectSavedAsRoot();
}

// The folder's owner points a link of their own at root's volume and registers it in their own
// list with saving off, to have an outside unmount of root's volume approved as one of theirs. The
// daemon goes by what it mounted and for whom, never by where paths lead now: root's content is
// saved in root's name, into root's snapshot.
class FolderOwnersLinkToRootsVolume : public RootVolumeOverAnotherUsersFolder {
 public:
  // A volume in the folder owner's own list, written as them, at `path`, with saving off.
  void registerAsFolderOwner(const std::string& path) const {
    const passwd* account = ::getpwnam(folderOwner_->name().c_str());
    ASSERT_NE(account, nullptr);
    VolumeOptions savingOff;
    savingOff.syncEnabled = false;
    const Volume volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, path, std::string("Mine"), savingOff);
    const std::string data = AppSupportLocator::dataDirectoryForHome(folderOwner_->home().string());
    ASSERT_EQ(runAs(account->pw_uid, account->pw_gid,
                    [&]() -> std::string {
                      fs::create_directories(data);
                      SQLite3VolumeRepository::inDirectory(data).save({volume});
                      return "saved";
                    }),
              "saved");
  }

  // A link the folder owner makes in their home, leading to root's volume.
  std::string linkToVolume() const {
    const std::string link = folderOwner_->home().string() + "/Link";
    const auto made = folderOwner_->run({"/usr/bin/ln", "-s", volumePath_, link});
    EXPECT_EQ(made.status, 0) << made.err;
    return link;
  }

  // A daemon started anew finds the volume in the mount table: it knows not who asked for it.
  void restartDaemon() {
    const pid_t daemon = daemons_.back();
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    ASSERT_EQ(::waitpid(daemon, nullptr, 0), daemon);
    daemons_.pop_back();
    const auto from = daemonLog().size();
    ASSERT_GT(startGuardDaemon(), 0);
    ASSERT_TRUE(waitFor([&] { return loggedSince(from, "guarding " + volumePath_); })) << daemonLog();
  }

  bool loggedSince(std::size_t from, const std::string& line) const {
    const auto log = daemonLog();
    return log.size() > from && log.find(line, from) != std::string::npos;
  }

  // An outside unmount the daemon refuses without saving: the volume is back, guarded, untouched,
  // and the refusal says so rather than that it is being saved.
  void expectKeptMounted(const std::string& reason) const {
    const auto from = daemonLog().size();
    ASSERT_EQ(runUmount({"-l", volumePath_}).status, 0);
    ASSERT_TRUE(waitFor([&] { return loggedSince(from, reason); })) << daemonLog();
    ASSERT_TRUE(waitFor([&] { return loggedSince(from, "guarding " + volumePath_); })) << daemonLog();
    EXPECT_TRUE(MountPointProbe::isMountPoint(volumePath_));
    EXPECT_EQ(readFile(volumePath_ + "/note.txt"), "written in RAM");
    EXPECT_FALSE(loggedSince(from, "external-unmount-save: spawned job")) << daemonLog();
    EXPECT_TRUE(loggedSince(from, "dissenting from the unmount of " + volumePath_ +
                                      ": Tolvane kept the volume mounted and saved nothing. Unmount it with Tolvane "
                                      "to save it, or copy out what you want to keep first."))
        << daemonLog();
    EXPECT_FALSE(loggedSince(from, "saving the volume's contents")) << daemonLog();
  }

  // An outside unmount saved by a job as root, into root's snapshot.
  void expectSavedIntoRootsSnapshot() const {
    ASSERT_EQ(runUmount({"-l", volumePath_}).status, 0);
    ASSERT_TRUE(waitFor([&] { return logged("external-unmount-save: job exited"); })) << daemonLog();
    EXPECT_TRUE(logged("external-unmount-save: job exited 0 for " + volumePath_)) << daemonLog();
    EXPECT_TRUE(logged("Saved and unmounted " + volumePath_)) << daemonLog();
    EXPECT_EQ(saved("note.txt"), std::vector<std::string>{"written in RAM"});
  }
};

// Root asked for the mount: only root's list speaks for it.
TEST_F(FolderOwnersLinkToRootsVolume, DoesNotPassForTheVolumeRootMounted) {
  registerAsFolderOwner(linkToVolume());
  expectSavedIntoRootsSnapshot();
}

// A volume put back is still the one root asked for: the folder owner's entry at the very path
// does not speak for it the second time either.
TEST_F(FolderOwnersLinkToRootsVolume, AVolumePutBackIsStillTheOneRootAskedFor) {
  registerAsFolderOwner(volumePath_);
  const std::string rootsLink = home_ + "/Link";
  ASSERT_EQ(::symlink(volumePath_.c_str(), rootsLink.c_str()), 0);
  SQLite3VolumeRepository::inDirectory(AppSupportLocator::dataDirectoryForHome(home_))
      .save({Volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, rootsLink, std::string("Guarded"))});
  expectKeptMounted("external unmount: no volume is registered at " + volumePath_ + ", but " + rootsLink +
                    " leads there through a symbolic link -- keeping it mounted");

  registerVolume();
  expectSavedIntoRootsSnapshot();
}

// The daemon's stop saves what it would save at an outside unmount; a volume it only keeps is
// neither saved nor said to be: it stays mounted as it is.
TEST_F(FolderOwnersLinkToRootsVolume, TheDaemonsStopDoesNotSayItSavesAVolumeItOnlyKeeps) {
  registerAsFolderOwner(volumePath_);
  const std::string rootsLink = home_ + "/Link";
  ASSERT_EQ(::symlink(volumePath_.c_str(), rootsLink.c_str()), 0);
  SQLite3VolumeRepository::inDirectory(AppSupportLocator::dataDirectoryForHome(home_))
      .save({Volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, rootsLink, std::string("Guarded"))});
  const pid_t daemon = daemons_.back();
  ASSERT_EQ(::kill(daemon, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(daemon, &status, 0), daemon);
  daemons_.pop_back();
  EXPECT_TRUE(logged("external unmount: no volume is registered at " + volumePath_ + ", but " + rootsLink +
                     " leads there through a symbolic link -- keeping it mounted"))
      << daemonLog();
  EXPECT_FALSE(logged("stopping: saving " + volumePath_)) << daemonLog();
  EXPECT_TRUE(logged("stopping: nothing saves " + volumePath_ +
                     " before the daemon ends; it stays mounted with its content in memory"))
      << daemonLog();
  EXPECT_FALSE(logged("external-unmount-save: spawned job")) << daemonLog();
  EXPECT_TRUE(MountPointProbe::isMountPoint(volumePath_));
  EXPECT_EQ(readFile(volumePath_ + "/note.txt"), "written in RAM");
}

// Who asked is unknown after a restart: the owner's list and root's are both read, and only a
// volume registered at exactly the mounted path is the volume. The same path in both lists, or a
// link to it where none is registered at it, keeps the content; the link beside root's own entry
// is no volume at all.
TEST_F(FolderOwnersLinkToRootsVolume, DoesNotPassForItAfterTheDaemonsRestartEither) {
  restartDaemon();
  registerAsFolderOwner(volumePath_);
  expectKeptMounted("external unmount: " + volumePath_ +
                    " matches more than one registered volume -- keeping it mounted");

  const std::string link = linkToVolume();
  registerAsFolderOwner(link);
  SQLite3VolumeRepository::inDirectory(AppSupportLocator::dataDirectoryForHome(home_)).save({});
  expectKeptMounted("external unmount: no volume is registered at " + volumePath_ + ", but " + link +
                    " leads there through a symbolic link -- keeping it mounted");

  registerVolume();
  expectSavedIntoRootsSnapshot();
}

// The kernel hands a freed mount id to the next mount. A volume the guard lets go of (its saving is
// off, so an outside unmount goes through) frees its id; a second volume, mounted until it gets
// that very id, is guarded as itself: a plain unmount is busy, a lazy one is refused and undone,
// and nothing is done in the name of the first volume.
TEST_F(OutsideUnmountGuard, AVolumeThatGetsTheFreedIdOfAnotherIsGuardedAsItself) {
  const std::string first = ownerFolder("First");
  const std::string second = volumePath_;
  VolumeOptions savingOff;
  savingOff.syncEnabled = false;
  VolumeOptions savingOn;
  savingOn.syncEnabled = true;
  const std::vector<Volume> volumes{
      Volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, first, std::string("First"), savingOff),
      Volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, second, std::string("Second"), savingOn)};
  const std::string data = AppSupportLocator::dataDirectoryForHome(home_);
  ASSERT_EQ(runAs(ownerUid_, ownerGid_, [&]() -> std::string {
              fs::create_directories(data);
              SQLite3VolumeRepository::inDirectory(data).save(volumes);
              return "saved";
            }),
            "saved");
  ASSERT_GT(startGuardDaemon(), 0);
  const auto count = [&](const std::string& line) {
    const std::string log = daemonLog();
    std::size_t n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };

  // Mount, detach, mount again until the id comes back (other mounts on the machine may take it).
  bool reused = false;
  for (std::size_t attempt = 1; attempt <= 50 && !reused; ++attempt) {
    ASSERT_EQ(asOwner(mountRequest(first)), mountSuccess(first));
    ASSERT_TRUE(waitFor([&] { return count("guarding " + first) == attempt; })) << daemonLog();
    const auto freedId = mountAt(first)->mountId;
    {
      UnmountWatch watch(first);
      ASSERT_EQ(runUmount({"-l", first}).status, 0);
      // Let through and let go: the file system ends, and with it the id.
      ASSERT_TRUE(watch.gone(10'000)) << daemonLog();
    }
    ASSERT_EQ(asOwner(mountRequest(second)), mountSuccess(second));
    reused = mountAt(second)->mountId == freedId;
    if (!reused) {
      ASSERT_EQ(asOwner(unmountRequest(second)), codeReply(0, std::nullopt));
    }
  }
  if (!reused) GTEST_SKIP() << "no freed mount id came back in 50 tries: other mounts took them";
  ASSERT_TRUE(waitFor([&] { return logged("guarding " + second); })) << daemonLog();
  ASSERT_EQ(runAs(ownerUid_, ownerGid_, [&]() -> std::string {
              std::ofstream(second + "/note.txt") << "in the second volume";
              return "written";
            }),
            "written");

  const auto plain = runUmount({second});
  EXPECT_NE(plain.output.find("target is busy"), std::string::npos) << plain.output;
  EXPECT_EQ(runUmount({"-l", second}).status, 0);
  ASSERT_TRUE(waitFor([&] { return logged("dissenting from the unmount of " + second); })) << daemonLog();
  EXPECT_TRUE(waitFor([&] { return MountPointProbe::isMountPoint(second); })) << daemonLog();
  EXPECT_FALSE(logged("dissenting from the unmount of " + first)) << daemonLog();
  // The save job the refusal started saves and unmounts the second volume.
  EXPECT_TRUE(waitFor([&] { return logged("external-unmount-save: job exited 0 for " + second); })) << daemonLog();
  EXPECT_EQ(saved("note.txt"), std::vector<std::string>{"in the second volume"});
}

// A mount's key outlives its id in the table: once detached, it is gone by its unique id and by the
// stand-in alike, and a table line that carries its id for another file system is not it.
TEST(MountKeyTest, TellsADetachedMountFromWhateverCarriesItsIdNow) {
  char folderTemplate[] = "/tmp/tolvane-mount-key-XXXXXX";
  ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
  const std::string folder = folderTemplate;
  ASSERT_EQ(::mount("tolvane", folder.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  platform::UniqueFd root(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);
  const auto key = helper::MountKey::of(root.get());
  ASSERT_TRUE(key);
  auto standIn = *key;
  standIn.uniqueId.reset();
  EXPECT_TRUE(key->isAttached(MountTable::current()));
  EXPECT_TRUE(standIn.isAttached(MountTable::current()));
  EXPECT_TRUE(key->sameMount(*helper::MountKey::of(root.get())));

  ASSERT_EQ(::umount2(folder.c_str(), MNT_DETACH), 0);
  EXPECT_FALSE(key->isAttached(MountTable::current()));
  EXPECT_FALSE(standIn.isAttached(MountTable::current()));
  // The same id on another file system, in a table read by a process that missed the detach.
  MountEntry other;
  other.mountId = key->mountId;
  other.device = key->device + 1;
  EXPECT_FALSE(standIn.isAttached({other}));
  other.device = key->device;
  EXPECT_TRUE(standIn.isAttached({other}));
  root.reset();
  ::rmdir(folder.c_str());
}

// The guard of this process over real tmpfs volumes, each refused unmount put back by the guard
// itself: a volume goes back onto its folder whoever owns the two (root's volume lists no "uid="
// option; root may mount on a folder of someone else), and only onto the very folder it covered.
TEST(MountGuardPutBack, AVolumeGoesBackOnlyOntoTheFolderItCovered) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  char folderTemplate[] = "/tmp/tolvane-put-back-XXXXXX";
  ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
  const std::string dir = folderTemplate;
  ::chmod(dir.c_str(), 0755);
  constexpr uid_t kSomeoneElse = 12345;
  struct Case {
    const char* name;
    std::optional<uid_t> volumeOwner;  // none: root's volume
    uid_t folderOwner;
    // Done while the volume is detached, before the guard puts it back (parent, folder, a spare).
    std::function<void(const std::string&, const std::string&, const std::string&)> meanwhile;
    bool putBack;
  };
  const auto nothing = [](const std::string&, const std::string&, const std::string&) {};
  const std::vector<Case> cases = {
      {"root's volume on root's folder", std::nullopt, 0, nothing, true},
      {"a user's volume on their folder", kNobody, kNobody, nothing, true},
      {"root's volume on a user's folder", std::nullopt, kNobody, nothing, true},
      {"the folder moved aside and a new one made in its place", kNobody, kNobody,
       [&](const std::string&, const std::string& folder, const std::string& spare) {
         ::rename(folder.c_str(), (spare + "-aside").c_str());
         ::mkdir(folder.c_str(), 0755);
         ::chown(folder.c_str(), kNobody, kNogroup);
       },
       false},
      {"the folder given to someone else", std::nullopt, 0,
       [&](const std::string&, const std::string& folder, const std::string&) {
         ::chown(folder.c_str(), kSomeoneElse, kSomeoneElse);
       },
       false},
      {"a link to another folder in its place", kNobody, kNobody,
       [&](const std::string&, const std::string& folder, const std::string& spare) {
         ::rename(folder.c_str(), (spare + "-aside").c_str());
         ::symlink(spare.c_str(), folder.c_str());
       },
       false},
      {"the folder holding it moved aside", kNobody, kNobody,
       [&](const std::string& parent, const std::string&, const std::string& spare) {
         ::rename(parent.c_str(), (spare + "-moved").c_str());
       },
       false},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string parent = dir + "/place" + std::to_string(++number);
    const std::string folder = parent + "/Volume";
    const std::string spare = dir + "/spare" + std::to_string(number);
    fs::create_directories(folder);
    fs::create_directories(spare);
    ::chown(folder.c_str(), c.folderOwner, c.folderOwner);
    std::string options = "size=1m,mode=0700";
    if (c.volumeOwner) options += ",uid=" + std::to_string(*c.volumeOwner) + ",gid=" + std::to_string(*c.volumeOwner);
    platform::UniqueFd held(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::mount("tolvane", folder.c_str(), "tmpfs", 0, options.c_str()), 0) << std::strerror(errno);
    std::ofstream(folder + "/note.txt") << "put back";
    std::atomic<int> outcome{-1};
    {
      helper::MountGuard guard;
      platform::UniqueFd root(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(guard.guard(std::move(root), std::move(held), folder, std::nullopt));
      guard.startWatching({.decide =
                               [&](const helper::GuardedMount&) {
                                 c.meanwhile(parent, folder, spare);
                                 return std::optional<std::string_view>(kDissentText);
                               },
                           .afterDissent = [&](const helper::GuardedMount&, bool back) { outcome = back ? 1 : 0; },
                           .reattach = {}});
      ASSERT_EQ(::umount2(folder.c_str(), MNT_DETACH), 0) << std::strerror(errno);
      ASSERT_TRUE(HelperDaemonFixture::waitFor([&] { return outcome >= 0; }));
      EXPECT_EQ(outcome == 1, c.putBack);
      EXPECT_EQ(MountPointProbe::isMountPoint(folder), c.putBack);
      if (c.putBack) {
        EXPECT_EQ(readFile(folder + "/note.txt"), "put back");
      }
      EXPECT_FALSE(HelperDaemonFixture::mountAt(spare)) << "the volume went where it never was";
      EXPECT_EQ(guard.detachedPaths().size(), c.putBack ? 0u : 1u);
    }
    HelperDaemonFixture::detachMountsUnder(dir);
  }
  HelperDaemonFixture::detachMountsUnder(dir);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace tolvane::test

namespace tolvane::test {
namespace {

// The read child itself, started as the daemon starts it, on a real repository in a temp home.
class ReadChild : public HelperDaemonFixture {};

TEST_F(ReadChild, ReadsTheUsersRepositoryAsTheUser) {
  const std::string home = nobodyFolder("home");
  const std::string data = AppSupportLocator::dataDirectoryForHome(home);
  const Volume volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, home + "/Work", std::string("Work"), VolumeOptions{},
                      std::nullopt, Timestamp{std::chrono::milliseconds(1'700'000'000'123)});
  helper::PrivilegeDroppedVolumeReader::Settings settings;
  settings.executable = ::tolvane::test::helperProgram();
  helper::PrivilegeDroppedVolumeReader reader(settings);
  const helper::ConsoleUser nobody{"nobody", kNobody, kNogroup, home};

  // A data directory that is a file: the repository cannot be opened and the child fails (status 2).
  fs::create_directories(fs::path(data).parent_path());
  std::ofstream(data) << "not a folder";
  EXPECT_EQ(reader.readVolumes(nobody), std::nullopt);
  fs::remove(data);
  std::system(("chown -R 65534:65534 '" + home + "'").c_str());

  ASSERT_EQ(runAs(kNobody, kNogroup, [&]() -> std::string {
              fs::create_directories(data);
              SQLite3VolumeRepository::inDirectory(data).save({});
              return "saved";
            }),
            "saved");
  EXPECT_EQ(reader.readVolumes(nobody), std::vector<Volume>{});
  ASSERT_EQ(runAs(kNobody, kNogroup, [&]() -> std::string {
              SQLite3VolumeRepository::inDirectory(data).save({volume});
              return "saved";
            }),
            "saved");
  EXPECT_EQ(reader.readVolumes(nobody), std::vector<Volume>{volume});
  // A repository only root could read is not read: the child is the user.
  ::chmod(data.c_str(), 0700);
  ::chown(data.c_str(), 0, 0);
  EXPECT_EQ(reader.readVolumes(nobody), std::nullopt);
}

}  // namespace
}  // namespace tolvane::test
