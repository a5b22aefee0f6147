// A local user against the root daemon: each test is a way a user once reached beyond their own
// folders (or the machine's memory) through it, run against the real daemon as a throwaway
// unprivileged user.
#include "support/GuardDaemonFixture.h"

#include "core/errors/PathValidationError.h"
#include "core/model/BuildSettings.h"
#include "core/model/SizeLimits.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "helper/HelperService.h"
#include "helper_protocol/MountPathRules.h"
#include "platform/FileSystemIdentity.h"
#include "platform/MountPointProbe.h"
#include "platform/RootOnlyFolder.h"
#include "support/ParkedChild.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

namespace tolvane::test {
namespace {

// A user made for one test with useradd (no home, a group of its own, optionally more groups) and
// removed again with userdel.
class ThrowawayUser {
 public:
  explicit ThrowawayUser(const std::string& extraGroups = {}) {
    static std::atomic<int> counter{0};
    name_ = "h1r" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
    std::string command = "/usr/sbin/useradd -M -U -s /usr/sbin/nologin";
    if (!extraGroups.empty()) command += " -G " + extraGroups;
    command += " " + name_ + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    if (const passwd* entry = ::getpwnam(name_.c_str())) {
      uid_ = entry->pw_uid;
      gid_ = entry->pw_gid;
      made_ = true;
    }
  }
  ~ThrowawayUser() {
    if (made_) std::system(("/usr/sbin/userdel " + name_ + " >/dev/null 2>&1").c_str());
  }
  ThrowawayUser(const ThrowawayUser&) = delete;
  ThrowawayUser& operator=(const ThrowawayUser&) = delete;

  [[nodiscard]] bool made() const { return made_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] uid_t uid() const { return uid_; }
  [[nodiscard]] gid_t gid() const { return gid_; }

 private:
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool made_ = false;
};

// A file system that never answers, as a hung NFS or FUSE server: a FUSE mount whose server never
// replies, so every lookup below it blocks until the connection is aborted.
class HangingFileSystem {
 public:
  explicit HangingFileSystem(const std::string& at) : path_(at) {
    fs::create_directories(at);
    fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    const std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
    mounted_ = ::mount("h1hang", at.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~HangingFileSystem() { release(); }
  HangingFileSystem(const HangingFileSystem&) = delete;
  HangingFileSystem& operator=(const HangingFileSystem&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }
  // Aborts the connection (every blocked lookup fails) and detaches the mount.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool mounted_ = false;
};

class RootHoles : public GuardDaemonFixture {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    user_ = std::make_unique<ThrowawayUser>();
    ASSERT_TRUE(user_->made()) << "useradd failed";
    ownerUid_ = user_->uid();
    ownerGid_ = user_->gid();
    GuardDaemonFixture::SetUp();
  }
  void TearDown() override {
    GuardDaemonFixture::TearDown();
    // Folders a wrongly granted request made outside the test's folder (unmounted by now).
    for (const auto& folder : outsideFolders_) ::rmdir(folder.c_str());
    user_.reset();
  }

  // A request of the user to the plain test daemon.
  std::optional<nlohmann::json> asUser(const nlohmann::json& request) const {
    return exchangeAs(ownerUid_, ownerGid_, request);
  }
  std::string asUserDo(const std::function<std::string()>& body) const { return runAs(ownerUid_, ownerGid_, body); }

  // A tmpfs of root's that no user request may ever reach.
  std::string rootVolume(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    fs::create_directories(path);
    EXPECT_EQ(std::system(("/usr/bin/mount -t tmpfs -o size=1m,mode=0700 tolvane '" + path + "'").c_str()), 0);
    return path;
  }

  std::unique_ptr<ThrowawayUser> user_;
  std::vector<std::string> outsideFolders_;
};

// The user swaps their mount point with a symbolic link to root's volume, from a user and mount
// namespace of their own made before the volume was mounted (there the folder is a plain one and
// may be renamed), while asking the daemon to unmount it again and again. The daemon unmounts the
// mount it opened and checked, so only the user's own volume ever goes.
TEST_F(RootHoles, AnUnmountRacedWithASwappedMountPointNeverUnmountsAnotherMount) {
  const std::string victim = rootVolume("victim");
  const auto victimId = mountAt(victim)->mountId;
  const std::string volume = ownerFolder("home/vol");
  const std::string link = home_ + "/link";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), ownerUid_, ownerGid_), 0);

  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t swapper = ::fork();
  if (swapper == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    char byte = 0;
    if (::setgroups(0, nullptr) != 0 || ::setgid(ownerGid_) != 0 || ::setuid(ownerUid_) != 0 ||
        ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      ::_exit(2);
    }
    // Nothing the daemon mounts later reaches this namespace.
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(go[0], &byte, 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (std::chrono::steady_clock::now() < end) {
      ::renameat2(AT_FDCWD, volume.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the user could not make a namespace of their own";
  ::close(ready[0]);

  ASSERT_EQ(asUser(mountRequest(volume)), mountSuccess(volume));
  (void)!::write(go[1], &byte, 1);
  ::close(go[1]);
  int unmounted = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end && MountTable::entryWithId(victimId)) {
    const auto reply = asUser(unmountRequest(volume));
    if (reply && (*reply)["code"] == 0 && !mountAt(volume) && !mountAt(link)) {
      ++unmounted;
      // Mounted again once the folder (not the link) is at the name.
      for (int attempt = 0; attempt < 50; ++attempt) {
        const auto again = asUser(mountRequest(volume));
        if (again && (*again)["code"] == 0) break;
      }
    }
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_TRUE(MountTable::entryWithId(victimId)) << "root's volume was unmounted through the user's request";
  EXPECT_TRUE(MountPointProbe::isMountPoint(victim));
  EXPECT_GT(unmounted, 0) << "the race never got going";
}

// The user moves the folder holding their volume aside, puts a link to a system folder in its
// place, and the volume is detached from outside. (A user cannot detach the daemon's mount from a
// user namespace of their own: the detach is made here by root, as any outside detach would be.)
// The daemon puts a volume back only through the folders it held since the mount: here nothing
// goes back, and the content is saved from the detached volume.
TEST_F(RootHoles, AVolumeIsNeverPutBackThroughAFolderSwappedForALink) {
  const std::string place = ownerFolder("home/place");
  volumePath_ = place + "/Volume";
  registerVolume();
  ASSERT_GT(startGuardDaemon(), 0);
  mountWithNote("saved, not put back");
  const std::string system = dir_ + "/system";
  fs::create_directories(system + "/Volume");

  ASSERT_EQ(asUserDo([&]() -> std::string {
              if (::rename(place.c_str(), (home_ + "/moved").c_str()) != 0) return std::strerror(errno);
              if (::symlink(system.c_str(), place.c_str()) != 0) return std::strerror(errno);
              return "swapped";
            }),
            "swapped");
  const auto lazy = runUmount({"-l", home_ + "/moved/Volume"});
  ASSERT_EQ(lazy.status, 0) << lazy.output;
  ASSERT_TRUE(waitFor([&] { return logged("external-unmount-save: job exited"); })) << daemonLog();

  EXPECT_FALSE(mountAt(system + "/Volume")) << "the user's volume was mounted in a system folder";
  EXPECT_FALSE(MountPointProbe::isMountPoint(system + "/Volume"));
  EXPECT_TRUE(logged("guard: cannot put " + volumePath_ + " back")) << daemonLog();
  EXPECT_TRUE(logged("external unmount: " + volumePath_ + " could not be put back on its path")) << daemonLog();
  EXPECT_EQ(saved("note.txt"), std::vector<std::string>{"saved, not put back"});
}

// When the folder is where it was, the volume goes back onto it: through the held folder, as the
// same mount point, and guarded again from the descriptor it went back with.
TEST_F(RootHoles, AVolumeGoesBackOntoItsOwnFolderAndIsGuardedAgain) {
  registerVolume();
  ASSERT_GT(startGuardDaemon(), 0);
  mountWithNote("put back");
  const auto first = mountAt(volumePath_)->mountId;
  ASSERT_EQ(runUmount({"-l", volumePath_}).status, 0);
  ASSERT_TRUE(waitFor([&] { return logged("dissenting from the unmount of " + volumePath_); })) << daemonLog();
  ASSERT_TRUE(waitFor([&] { return MountPointProbe::isMountPoint(volumePath_); })) << daemonLog();
  EXPECT_EQ(readFile(volumePath_ + "/note.txt"), "put back");
  const auto again = mountAt(volumePath_);
  ASSERT_TRUE(again);
  EXPECT_NE(again->mountId, first);
  // Guarded again: a plain outside unmount is busy (unless the save job already took it).
  const auto plain = runUmount({volumePath_});
  if (plain.status != 0) {
    EXPECT_NE(plain.output.find("target is busy"), std::string::npos) << plain.output;
  }
  ASSERT_TRUE(waitFor([&] { return logged("external-unmount-save: job exited"); })) << daemonLog();
}

TEST_F(RootHoles, ControlCharactersInPathsAndNulInNamesAreRefusedBeforeAnyRule) {
  const std::string shmName = "h1-" + std::to_string(::getpid());
  const std::string throughNul = std::string("/dev") + '\0' + "/shm/" + shmName;
  outsidePaths_ = {"/dev/shm/" + shmName};
  outsideFolders_ = outsidePaths_;
  const std::string named = ownerFolder("home/named");
  struct Case {
    std::string path;
    std::string name;
    std::string message;
  };
  const std::vector<Case> mounts = {
      {.path = throughNul, .name = "V", .message = MountPathRules::controlCharacterMessage(throughNul)},
      {.path = home_ + "/a\nb", .name = "V", .message = MountPathRules::controlCharacterMessage(home_ + "/a\nb")},
      {.path = home_ + "/tab\there",
       .name = "V",
       .message = MountPathRules::controlCharacterMessage(home_ + "/tab\there")},
      {.path = home_ + "/del\x7f", .name = "V", .message = MountPathRules::controlCharacterMessage(home_ + "/del\x7f")},
      {.path = named, .name = std::string("V") + '\0' + "x", .message = MountPathRules::volumeNameNulMessage(named)},
  };
  for (const auto& c : mounts) {
    nlohmann::json request = mountRequest(c.path);
    request["request"]["volumeName"] = c.name;
    EXPECT_EQ(asUser(request), mountFailure(1, c.message)) << MountPathRules::printable(c.path);
  }
  EXPECT_EQ(MountPathRules::controlCharacterMessage(throughNul),
            "Cannot mount Tolvane at /dev\\x00/shm/" + shmName + ". The path contains a control character.");
  EXPECT_FALSE(mountAt("/dev/shm/" + shmName));
  EXPECT_FALSE(fs::exists("/dev/shm/" + shmName));
  EXPECT_FALSE(MountPointProbe::isMountPoint(named));

  // An unmount through a NUL names some other mount to the system calls.
  const std::string own = ownerFolder("home/own");
  ASSERT_EQ(asUser(mountRequest(own)), mountSuccess(own));
  const std::string ownThroughNul = own + '\0' + "/ignored";
  EXPECT_EQ(asUser(unmountRequest(ownThroughNul)),
            codeReply(1, MountPathRules::unmountControlCharacterMessage(ownThroughNul)));
  EXPECT_TRUE(MountPointProbe::isMountPoint(own));
}

// The bound is the tool's: 75% of physical memory. The kernel would read 2^44 MB as no limit.
TEST_F(RootHoles, SizesAboveTheMachinesBoundAreRefused) {
  const std::int64_t maximum = SizeLimits::maximumSizeMB(SizeLimits::physicalMemoryBytes());
  const std::string path = ownerFolder("home/sized");
  const auto refusal = [&](std::int64_t size) {
    return mountFailure(1, "Cannot mount Tolvane at " + path + ". The size must be at most " + std::to_string(maximum) +
                               " MB, 75% of physical RAM (asked for " + std::to_string(size) + " MB).");
  };
  for (const std::int64_t size :
       {maximum + 1, std::int64_t{1} << 44, (std::int64_t{1} << 44) + 16, std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::max() / 1024}) {
    EXPECT_EQ(asUser(mountRequest(path, size)), refusal(size)) << size;
    EXPECT_FALSE(mountAt(path)) << size;
  }
  EXPECT_EQ(asUser(mountRequest(path, maximum)), mountSuccess(path));
  const auto entry = mountAt(path);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->superOption("size"), std::to_string(maximum * 1024) + "k");
  EXPECT_EQ(asUser(unmountRequest(path)), codeReply(0, std::nullopt));
}

// A detach takes the volumes inside with it, which the guard would then put back by their paths:
// a volume that holds another is refused until the inner one is unmounted.
TEST_F(RootHoles, AVolumeHoldingAnotherIsUnmountedOnlyAfterIt) {
  const std::string outer = ownerFolder("home/outer");
  const std::string inner = outer + "/inner";
  ASSERT_EQ(asUser(mountRequest(outer)), mountSuccess(outer));
  ASSERT_EQ(asUser(mountRequest(inner)), mountSuccess(inner));
  EXPECT_EQ(asUser(unmountRequest(outer)), codeReply(1, MountPathRules::unmountHoldsOthersMessage(outer, inner)));
  EXPECT_TRUE(MountPointProbe::isMountPoint(outer));
  EXPECT_TRUE(MountPointProbe::isMountPoint(inner));
  EXPECT_EQ(asUser(unmountRequest(inner)), codeReply(0, std::nullopt));
  EXPECT_EQ(asUser(unmountRequest(outer)), codeReply(0, std::nullopt));
  EXPECT_FALSE(MountPointProbe::isMountPoint(outer));
  EXPECT_EQ(std::string(readFile(dir_ + "/daemon.log")).find("was unmounted from outside"), std::string::npos);
}

TEST_F(RootHoles, OnlyAnAdministratorInstallsTheLauncher) {
  const nlohmann::json install = {{"operation", "installCommandLineLauncher"}};
  EXPECT_EQ(asUser(install), codeReply(1, std::string(helper::kLauncherAdministratorsOnly)));
  EXPECT_FALSE(fs::exists(dir_ + "/bin/tolvane"));
  // A member of the sudo group passes the check (what the installer then says does not matter).
  const ThrowawayUser admin("sudo");
  ASSERT_TRUE(admin.made());
  const gid_t sudoGroup = ::getgrnam("sudo")->gr_gid;
  const std::string reply = runAs(admin.uid(), admin.gid(),
                                  [&]() -> std::string {
                                    const auto answer = exchange(install);
                                    return answer ? answer->dump() : "<no reply>";
                                  },
                                  {admin.gid(), sudoGroup});
  EXPECT_EQ(reply.find(helper::kLauncherAdministratorsOnly), std::string::npos) << reply;
  const auto asRoot = exchange(install);
  ASSERT_TRUE(asRoot);
  EXPECT_NE((*asRoot)["message"], std::string(helper::kLauncherAdministratorsOnly));
}

// The options of a mount as user space reads them: mountinfo's, with libmount's utab merged in (--mtab).
std::string userSpaceOptions(const std::string& mountPoint) {
  FILE* pipe = ::popen(("/usr/bin/findmnt --mtab -n -o OPTIONS --mountpoint '" + mountPoint + "' 2>&1").c_str(), "r");
  if (!pipe) return "<findmnt failed>";
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  ::pclose(pipe);
  return text;
}

// The daemon mounts onto a held folder (mount --no-mtab), so it records the hide option for file
// managers itself, under the real mount point, and forgets it with the unmount.
TEST_F(RootHoles, AHiddenVolumeCarriesTheHideOptionInItsUserSpaceOptions) {
  const std::string hidden = ownerFolder("home/hidden");
  const std::string shown = ownerFolder("home/shown");
  ASSERT_EQ(asUser(mountRequest(hidden, 16, true)), mountSuccess(hidden));
  ASSERT_EQ(asUser(mountRequest(shown, 16, false)), mountSuccess(shown));
  EXPECT_NE(userSpaceOptions(hidden).find("x-gvfs-hide"), std::string::npos) << userSpaceOptions(hidden);
  EXPECT_EQ(userSpaceOptions(shown).find("x-gvfs-hide"), std::string::npos) << userSpaceOptions(shown);
  EXPECT_EQ(asUser(unmountRequest(hidden)), codeReply(0, std::nullopt));
  EXPECT_EQ(readFile("/run/mount/utab").find(hidden), std::string::npos) << readFile("/run/mount/utab");
  // A folder mounted again without the option is not hidden by what was recorded before, also when
  // the hidden volume went by an outside unmount.
  ASSERT_EQ(asUser(mountRequest(hidden, 16, false)), mountSuccess(hidden));
  EXPECT_EQ(userSpaceOptions(hidden).find("x-gvfs-hide"), std::string::npos) << userSpaceOptions(hidden);
  ASSERT_EQ(asUser(mountRequest(shown + "/inner", 16, true)), mountSuccess(shown + "/inner"));
  ASSERT_EQ(runUmount({"-l", shown}).status, 0);
  ASSERT_TRUE(waitFor([&] { return readFile("/run/mount/utab").find(shown + "/inner") == std::string::npos; }))
      << readFile("/run/mount/utab");
}

// A volume of root's own carries no "uid=" option (the kernel lists only a non-zero owner); it is
// guarded and hidden like any user's.
TEST_F(RootHoles, ARootCallersVolumeIsGuardedAndHiddenLikeAnyUsers) {
  const std::string path = dir_ + "/root-volume";
  fs::create_directories(path);
  ASSERT_EQ(exchange(mountRequest(path, 16, true)), mountSuccess(path));
  const auto entry = mountAt(path);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->superOption("uid").has_value());
  ASSERT_TRUE(waitFor([&] { return readFile(dir_ + "/daemon.log").find("guarding " + path) != std::string::npos; }))
      << readFile(dir_ + "/daemon.log");
  EXPECT_NE(userSpaceOptions(path).find("x-gvfs-hide"), std::string::npos) << userSpaceOptions(path);
  const auto plain = runUmount({path});
  EXPECT_NE(plain.output.find("target is busy"), std::string::npos) << plain.output;
  EXPECT_EQ(exchange(unmountRequest(path)), codeReply(0, std::nullopt));
}

// The user's list also names a volume on a file system that stopped answering. The volume
// unmounted from outside is registered at its very path: it is decided without a look at where any
// listed path leads, so the hanging one holds nothing up.
TEST_F(RootHoles, AListedPathOnAHangingFileSystemDoesNotHoldUpTheDecisionAboutARegisteredVolume) {
  HangingFileSystem hanging(dir_ + "/hang");
  ASSERT_TRUE(hanging.mounted()) << std::strerror(errno);
  VolumeOptions options;
  options.syncEnabled = true;
  const Volume stuck(Uuid::random(), VolumeSize{16, SizeUnit::MB}, dir_ + "/hang/Remote", std::string("Stuck"),
                     options);
  const Volume volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, volumePath_, std::string("Guarded"), options);
  const std::string data = AppSupportLocator::dataDirectoryForHome(home_);
  ASSERT_EQ(asUserDo([&]() -> std::string {
              fs::create_directories(data);
              SQLite3VolumeRepository::inDirectory(data).save({stuck, volume});
              return "saved";
            }),
            "saved");
  ASSERT_GT(startGuardDaemon(), 0);
  mountWithNote("decided in time");

  ASSERT_EQ(runUmount({"-l", volumePath_}).status, 0);
  EXPECT_TRUE(waitFor([&] { return logged("dissenting from the unmount of " + volumePath_); })) << daemonLog();
  EXPECT_TRUE(waitFor([&] { return MountPointProbe::isMountPoint(volumePath_); })) << daemonLog();
  hanging.release();
  EXPECT_TRUE(waitFor([&] { return logged("external-unmount-save: job exited"); })) << daemonLog();
}

// A volume registered nowhere makes the decision ask where the listed paths lead, as root, since a
// link among them could lead there. The look-up gets a deadline off the watch thread; a path on a
// file system that gives no answer in time could be such a link, so the content is kept.
TEST_F(RootHoles, AnUnregisteredVolumeIsKeptWhenAListedPathCannotBeResolvedInTime) {
  HangingFileSystem hanging(dir_ + "/hang");
  ASSERT_TRUE(hanging.mounted()) << std::strerror(errno);
  const Volume stuck(Uuid::random(), VolumeSize{16, SizeUnit::MB}, dir_ + "/hang/Remote", std::string("Stuck"));
  const std::string data = AppSupportLocator::dataDirectoryForHome(home_);
  ASSERT_EQ(asUserDo([&]() -> std::string {
              fs::create_directories(data);
              SQLite3VolumeRepository::inDirectory(data).save({stuck});
              return "saved";
            }),
            "saved");
  ASSERT_GT(startGuardDaemon(), 0);
  mountWithNote("kept in memory");

  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(runUmount({"-l", volumePath_}).status, 0);
  EXPECT_TRUE(waitFor([&] { return logged("dissenting from the unmount of " + volumePath_); })) << daemonLog();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  EXPECT_TRUE(logged("external unmount: no volume is registered at " + volumePath_ +
                     ", and the registered paths could not be resolved in time to rule out a symbolic link to it "
                     "-- keeping it mounted"))
      << daemonLog();
  EXPECT_TRUE(waitFor([&] { return MountPointProbe::isMountPoint(volumePath_); })) << daemonLog();
  EXPECT_EQ(readFile(volumePath_ + "/note.txt"), "kept in memory");
  hanging.release();
  EXPECT_FALSE(logged("external-unmount-save: spawned")) << daemonLog();
}

// Each volume pins descriptors in the daemon: one user has at most the build's number mounted.
TEST_F(RootHoles, VolumesPerUserAreCapped) {
  const int cap = EnvironmentVariables::HELPER_MAX_VOLUMES_PER_USER;
  for (int i = 0; i < cap; ++i) {
    const std::string path = home_ + "/v" + std::to_string(i);
    ASSERT_EQ(asUser(mountRequest(path, 1)), mountSuccess(path)) << i;
  }
  const std::string extra = home_ + "/extra";
  EXPECT_EQ(asUser(mountRequest(extra, 1)),
            mountFailure(1, "Cannot mount Tolvane at " + extra + ". You already have " + std::to_string(cap) +
                                " volumes mounted, the most one user may have; unmount one first."));
  EXPECT_FALSE(mountAt(extra));
  // One unmounted makes room again.
  ASSERT_EQ(asUser(unmountRequest(home_ + "/v0")), codeReply(0, std::nullopt));
  EXPECT_EQ(asUser(mountRequest(extra, 1)), mountSuccess(extra));
}

// Nothing lets the app refuse an unmount on Linux: while the app holds the claim, the daemon puts
// the volume back and leaves the save to the app.
TEST_F(RootHoles, WhileTheAppHoldsTheClaimTheVolumeIsPutBackWithoutASaveJob) {
  const Volume volume = registerVolume();
  ASSERT_GT(startGuardDaemon(), 0);
  mountWithNote("the app saves this");
  const std::string data = AppSupportLocator::dataDirectoryForHome(home_);
  const uid_t uid = ownerUid_;
  const gid_t gid = ownerGid_;
  test::ParkedChild app([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    static VolumeUnmountClaimStore store(data, ClaimRole::app);
    (void)store.claim(volume.id());
  });

  ASSERT_EQ(runUmount({"-l", volumePath_}).status, 0);
  ASSERT_TRUE(waitFor([&] { return logged("dissenting from the unmount of " + volumePath_); })) << daemonLog();
  EXPECT_TRUE(logged("external unmount: app owns " + volumePath_ + " -- putting it back for the app to save"))
      << daemonLog();
  EXPECT_TRUE(waitFor([&] { return MountPointProbe::isMountPoint(volumePath_); })) << daemonLog();
  EXPECT_EQ(readFile(volumePath_ + "/note.txt"), "the app saves this");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(logged("external-unmount-save: spawned")) << daemonLog();
  EXPECT_TRUE(MountPointProbe::isMountPoint(volumePath_));
}

// The file system mounted at a path, reached without links.
std::optional<platform::FileSystemIdentity> fileSystemAt(const std::string& path) {
  const platform::UniqueFd root(platform::openMountRootWithoutLinks(path));
  if (!root) return std::nullopt;
  return platform::FileSystemIdentity::ofMountRoot(root.get());
}

nlohmann::json unmountNaming(const std::string& path, const platform::FileSystemIdentity& expected) {
  return encodeHelperRequest(HelperRequest::unmount(path, expected));
}

// A folder's owner, mode and entries (with their owners), to tell that nothing touched it.
std::string folderAsItIs(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "gone";
  std::string text = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_ino);
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(path, error)) {
    struct stat inner {};
    ::lstat(item.path().c_str(), &inner);
    names.push_back(item.path().filename().string() + ":" + std::to_string(inner.st_uid));
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) text += " " + name;
  return text;
}

// Root's volume in a folder handed to a user later: the user moves the way to the volume aside and
// puts a link in its place to a folder holding another tmpfs of the same name, one of the system's
// (a stand-in for /dev/shm) or another volume of root's. Root's unmount of the path is refused like
// anyone's, and every mount stays; so is a way back through "..", which the user's renames can
// point elsewhere too.
TEST_F(RootHoles, RootsUnmountThroughALinkIsRefusedAndEveryMountStays) {
  struct Case {
    std::string name;
    std::string source;
  };
  for (const Case& c : {Case{"shm", "tmpfs"}, Case{"roots", "tolvane"}}) {
    SCOPED_TRACE(c.name);
    const std::string handed = dir_ + "/handed-" + c.name;
    const std::string way = handed + "/way";
    const std::string volume = way + "/vol";
    fs::create_directories(volume);
    ASSERT_EQ(exchange(mountRequest(volume)), mountSuccess(volume));
    ASSERT_EQ(::chown(handed.c_str(), ownerUid_, ownerGid_), 0);
    const auto ours = mountAt(volume)->mountId;
    const std::string other = dir_ + "/other-" + c.name;
    fs::create_directories(other + "/vol");
    ASSERT_EQ(std::system(("/usr/bin/mount -t tmpfs -o size=1m " + c.source + " '" + other + "/vol'").c_str()), 0);
    const auto theirs = mountAt(other + "/vol")->mountId;

    ASSERT_EQ(asUserDo([&]() -> std::string {
                if (::rename(way.c_str(), (way + "-away").c_str()) != 0) return std::strerror(errno);
                if (::symlink(other.c_str(), way.c_str()) != 0) return std::strerror(errno);
                return "swapped";
              }),
              "swapped");
    EXPECT_EQ(exchange(unmountRequest(volume)), codeReply(1, MountPathRules::unmountSymbolicLinkMessage(volume)));
    const std::string back = way + "-away/vol/../vol";
    EXPECT_EQ(exchange(unmountRequest(back)), codeReply(1, MountPathRules::parentComponentMessage(back)));
    EXPECT_TRUE(MountTable::entryWithId(ours)) << "root's volume went";
    EXPECT_TRUE(MountTable::entryWithId(theirs)) << "the mount the link leads to went";
    EXPECT_TRUE(MountPointProbe::isMountPoint(other + "/vol"));
  }
}

// An unmount that names the file system it expects unmounts that one only: not another volume of
// ours at the path, nor the one mounted there again since; and while it is mounted elsewhere, a
// path without a mount is no success either. One that names none goes on as before.
TEST_F(RootHoles, AnUnmountNamingAFileSystemUnmountsOnlyThatOne) {
  const std::string a = dir_ + "/a";
  const std::string b = dir_ + "/b";
  fs::create_directories(a);
  fs::create_directories(b);
  ASSERT_EQ(exchange(mountRequest(a)), mountSuccess(a));
  ASSERT_EQ(exchange(mountRequest(b)), mountSuccess(b));
  const auto first = fileSystemAt(a);
  const auto atB = fileSystemAt(b);
  ASSERT_TRUE(first && atB);
  const auto refused = [](const std::string& path) {
    return codeReply(1, MountPathRules::unmountOtherFileSystemMessage(path));
  };

  EXPECT_EQ(exchange(unmountNaming(a, *atB)), refused(a));
  EXPECT_TRUE(MountPointProbe::isMountPoint(a));
  EXPECT_TRUE(MountPointProbe::isMountPoint(b));

  ASSERT_EQ(exchange(unmountRequest(a)), codeReply(0, std::nullopt));
  ASSERT_EQ(exchange(mountRequest(a)), mountSuccess(a));
  EXPECT_EQ(exchange(unmountNaming(a, *first)), refused(a));
  EXPECT_TRUE(MountPointProbe::isMountPoint(a));

  const auto again = fileSystemAt(a);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->sameFileSystem(*first));
  EXPECT_EQ(exchange(unmountNaming(a, *again)), codeReply(0, std::nullopt));
  EXPECT_FALSE(MountPointProbe::isMountPoint(a));
  // Nothing there, and the file system named is gone: done, as an unmount of nothing always is.
  EXPECT_EQ(exchange(unmountNaming(a, *again)), codeReply(0, std::nullopt));
  // Nothing there, while the file system named is mounted elsewhere.
  EXPECT_EQ(exchange(unmountNaming(a, *atB)), refused(a));
  EXPECT_EQ(exchange(unmountNaming(dir_ + "/missing", *atB)), refused(dir_ + "/missing"));
  EXPECT_TRUE(MountPointProbe::isMountPoint(b));
  EXPECT_EQ(exchange(unmountRequest(b)), codeReply(0, std::nullopt));
  EXPECT_FALSE(MountPointProbe::isMountPoint(b));

  // A user's request names one too.
  const std::string own = ownerFolder("home/own");
  const std::string second = ownerFolder("home/second");
  ASSERT_EQ(asUser(mountRequest(own)), mountSuccess(own));
  ASSERT_EQ(asUser(mountRequest(second)), mountSuccess(second));
  EXPECT_EQ(asUser(unmountNaming(own, *fileSystemAt(second))), refused(own));
  EXPECT_TRUE(MountPointProbe::isMountPoint(own));
  EXPECT_EQ(asUser(unmountNaming(own, *fileSystemAt(own))), codeReply(0, std::nullopt));
  EXPECT_FALSE(MountPointProbe::isMountPoint(own));
}

// Root mounts only where no one else can change the folder, the way to it or what it holds: each
// missing folder made by root on the folder it holds, each one checked as it is held. A user's
// folder at the name (made first, in a sticky folder), a link or a user's folder on the way, a
// user's file inside, a folder others may write to: each is refused in the words root's own check
// uses, nothing is mounted and the user's things stay as they were.
TEST_F(RootHoles, RootsMountGoesOnlyWhereNoOneElseCanChangeThePlace) {
  using platform::ForeignControl;
  using Kind = ForeignControl::Kind;
  const std::string sticky = dir_ + "/sticky";
  fs::create_directories(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const std::string target = dir_ + "/target";
  fs::create_directories(target);
  const std::string roots = dir_ + "/roots";
  fs::create_directories(roots);
  const std::string open = dir_ + "/open";
  fs::create_directories(open);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(asUserDo([&]() -> std::string {
              if (::mkdir((sticky + "/taken").c_str(), 0755) != 0) return std::strerror(errno);
              std::ofstream(sticky + "/taken/theirs.txt") << "the user's";
              if (::symlink(target.c_str(), (sticky + "/link").c_str()) != 0) return std::strerror(errno);
              return "made";
            }),
            "made");
  std::ofstream(roots + "/theirs.txt") << "given away";
  ASSERT_EQ(::chown((roots + "/theirs.txt").c_str(), ownerUid_, ownerGid_), 0);

  const auto control = [&](Kind kind, const std::string& path, bool inside, bool users) {
    ForeignControl found;
    found.kind = kind;
    found.path = path;
    found.inside = inside;
    if (users) {
      found.owner = ownerUid_;
      found.ownerName = user_->name();
    }
    return found;
  };
  struct Case {
    std::string name;
    std::string path;
    ForeignControl control;
    std::string untouched;  // a folder of the user's that must stay as it was
  };
  const std::vector<Case> cases = {
      {"a user's folder at the name", sticky + "/taken", control(Kind::otherOwner, sticky + "/taken", false, true),
       sticky + "/taken"},
      {"a user's link on the way", sticky + "/link/vol", control(Kind::symbolicLink, sticky + "/link", false, false),
       target},
      {"a user's folder on the way", home_ + "/made/vol", control(Kind::otherOwner, home_, false, true), home_},
      {"a user's file inside", roots, control(Kind::otherOwner, roots + "/theirs.txt", true, true), roots},
      {"a folder others may write to", open, control(Kind::writableByOthers, open, false, false), open},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = folderAsItIs(c.untouched);
    EXPECT_EQ(exchange(mountRequest(c.path)),
              mountFailure(1, PathValidationError::notRootsAlone(c.path, c.control).errorDescription()));
    EXPECT_FALSE(mountAt(c.path));
    EXPECT_FALSE(MountPointProbe::isMountPoint(c.path));
    EXPECT_EQ(folderAsItIs(c.untouched), before);
  }
  EXPECT_FALSE(fs::exists(target + "/vol"));
  EXPECT_FALSE(fs::exists(home_ + "/made"));

  // A missing way in the sticky folder is made by root, and root's volume goes over root's folder.
  const std::string made = sticky + "/new/inner";
  ASSERT_EQ(exchange(mountRequest(made)), mountSuccess(made));
  struct stat st {};
  ASSERT_EQ(::lstat((sticky + "/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_TRUE(mountAt(made));
  EXPECT_FALSE(mountAt(made)->superOption("uid").has_value());
  EXPECT_EQ(exchange(unmountRequest(made)), codeReply(0, std::nullopt));
  ASSERT_EQ(::lstat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// The user keeps making and removing a folder of theirs at the name, as fast as they can, and keeps
// it a moment now and then, while root asks for a mount there: root's mount, when it goes through,
// is over a folder root made.
TEST_F(RootHoles, RootsMountNeverGoesOverAFolderAUserKeepsMakingAtItsName) {
  const std::string sticky = dir_ + "/race";
  fs::create_directories(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const std::string path = sticky + "/name";
  const pid_t racer = ::fork();
  ASSERT_GE(racer, 0);
  if (racer == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(ownerGid_) != 0 || ::setuid(ownerUid_) != 0) ::_exit(2);
    for (;;) {
      const auto churn = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      while (std::chrono::steady_clock::now() < churn) {
        ::mkdir(path.c_str(), 0755);
        ::rmdir(path.c_str());
      }
      // Long enough for a mount to go over it.
      ::mkdir(path.c_str(), 0755);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::rmdir(path.c_str());
    }
  }
  // Stopped whatever way the test ends.
  struct Racer {
    pid_t pid;
    void stop() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
    ~Racer() { stop(); }
  } running{racer};
  const std::string refusalStart = "Cannot mount Tolvane at \"" + path + "\": ";
  int mounted = 0;
  int refused = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    SCOPED_TRACE(attempt);
    const auto reply = exchange(mountRequest(path, 1));
    ASSERT_TRUE(reply);
    if ((*reply)["code"] != 0) {
      ++refused;
      EXPECT_EQ((*reply)["message"].get<std::string>().rfind(refusalStart, 0), 0u) << *reply;
      EXPECT_FALSE(mountAt(path));
      continue;
    }
    ++mounted;
    const auto entry = mountAt(path);
    ASSERT_TRUE(entry);
    // The root of the volume takes its owner from the folder it covers.
    EXPECT_FALSE(entry->superOption("uid").has_value()) << "mounted over the user's folder";
    EXPECT_EQ(exchange(unmountRequest(path)), codeReply(0, std::nullopt));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the folder under root's volume was the user's";
    ::rmdir(path.c_str());
  }
  running.stop();
  EXPECT_GT(refused, 0) << "the user's folder was never in the way";
  EXPECT_GT(mounted, 0) << "the name was never free";
}

}  // namespace
}  // namespace tolvane::test
